// The requests the Patcher makes of the system for its target and its own
// file: the Patcher is run in-process over the logging system-call seam
// (failing_system_calls.h, no call marked) and its log is read back.
//
// - The growth writes its zeros, and no more bytes than the target grows by,
//   in order and in whole 64 KiB pieces of the file, but for its first
//   request (65,535 bytes from the old end), the write that takes the rest up
//   to the next multiple of 64 KiB, and the last piece, up to the new length.
// - The check pass reads of a long record it skips past only what the stream
//   buffer's next request asks for, not the read cache's whole 64 KiB.
// - Both passes read their own file ahead by whole caches that start at a
//   multiple of 64 bytes, wherever the stream and the reads before them
//   stand.
// - A long rewrite of the target is started out to the disk while it goes
//   on, and the sync still comes behind every write.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "harness.h"
#include "patcher/patcher.h"
#include "tests/platform/posix/failing_system_calls.h"
#include "tests/support/same_bytes.h"

namespace e2e {
namespace {

using korvanel::failing::Call;
namespace failing = korvanel::failing;

constexpr int64_t piece = 65536;

// Runs the patch executable `directory`/NEW.EXE in-process, from `directory`.
void run_patcher_in(const std::string& directory) {
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(chdir(directory.c_str()), 0);
  failing::reset();
  korvanel::patcher::run("./NEW.EXE");
  ASSERT_EQ(chdir(previous), 0);
}

// The target as `records` leave `target`.
std::string applied(std::string target, const std::vector<Record>& records) {
  for (const Record& record : records) {
    const std::string data =
        record.data.empty() ? std::string(record.run_length, char(record.fill)) : record.data;
    if (target.size() < record.offset + data.size()) target.resize(record.offset + data.size());
    target.replace(record.offset, data.size(), data);
  }
  return target;
}

// Makes a patch of `records` for TOOL.EXE holding `target`, runs it and
// checks the patched target; the run's log.
std::vector<failing::Entry> patch_and_log(const TempDir& dir, const std::string& target,
                                          const std::vector<Record>& records) {
  write_file(dir / "TOOL.EXE", target);
  make_patch(dir.path(), encode_ips(records), "TOOL.EXE", "Requests");
  run_patcher_in(dir.path());
  EXPECT_NE(failing::console().find(patched_text), std::string::npos) << failing::console();
  EXPECT_SAME_BYTES(read_file(dir / "TOOL.EXE"), applied(target, records));
  return failing::log();
}

bool on(const failing::Entry& entry, Call call, const std::string& file) {
  return entry.call == call && entry.file.find(file) != std::string::npos;
}

// --- The growth ------------------------------------------------------------------

struct Growth {
  const char* label;
  uint32_t old_length;
  uint32_t record_offset;  // a run of 16 bytes there sets the new length
};

void PrintTo(const Growth& row, std::ostream* out) { *out << row.label; }

class Growths : public testing::TestWithParam<Growth> {};

TEST_P(Growths, WriteZerosInWholeAlignedPiecesAndNoMoreThanTheGrowth) {
  const Growth& row = GetParam();
  TempDir dir;
  const std::vector<Record> records = {Record::run(row.record_offset, 16, 'g')};
  const std::vector<failing::Entry> log =
      patch_and_log(dir, pattern(row.old_length, 3), records);
  const int64_t length = row.record_offset + 16;

  // The writes before the growth's sync, which precedes every record.
  std::vector<failing::Entry> growth;
  for (const failing::Entry& entry : log) {
    if (on(entry, Call::fdatasync, "TOOL.EXE")) break;
    if (on(entry, Call::pwrite64, "TOOL.EXE") || on(entry, Call::write, "TOOL.EXE")) {
      growth.push_back(entry);
    }
  }
  ASSERT_FALSE(growth.empty());
  int64_t at = row.old_length;
  for (size_t i = 0; i < growth.size(); ++i) {
    SCOPED_TRACE("write " + std::to_string(i) + " at " + std::to_string(growth[i].at) + " of " +
                 std::to_string(growth[i].count));
    EXPECT_EQ(growth[i].call, Call::pwrite64);
    EXPECT_TRUE(growth[i].zeros);
    // In order, each where the one before it ended.
    EXPECT_EQ(growth[i].at, at);
    at += int64_t(growth[i].count);
    // Behind the first request, each write ends at a multiple of the piece
    // or at the new length, and from the third on each starts at one.
    if (i >= 1 && at != length) {
      EXPECT_EQ(at % piece, 0);
    }
    if (i >= 2) {
      EXPECT_EQ(growth[i].at % piece, 0);
    }
  }
  EXPECT_EQ(at, length);
}

INSTANTIATE_TEST_SUITE_P(
    Patcher, Growths,
    testing::Values(
        // The rest up to a multiple behind the first request is short, or
        // long.
        Growth{"from_just_below_a_multiple", 0x1F000, 0x53000},
        Growth{"from_far_below_a_multiple", 100000, 0x40010},
        Growth{"from_a_multiple", 0x20000, 0x5FFF0},
        Growth{"from_an_empty_target", 0, 0x30008},
        // One write: old end and new length inside one piece.
        Growth{"inside_one_piece", 70000, 80000},
        // Longer than one request, shorter than two.
        Growth{"by_less_than_two_requests", 0x10000, 0x28000},
        // The new length is a multiple: the last piece is whole.
        Growth{"to_a_multiple", 5000, 0x3FFF0}),
    [](const testing::TestParamInfo<Growth>& p) { return std::string(p.param.label); });

// --- The check pass ----------------------------------------------------------------

struct Skips {
  const char* label;
  std::vector<Record> records;
};

void PrintTo(const Skips& row, std::ostream* out) { *out << row.label; }

// Long plain records, `count` of them, each followed by `small` short ones.
std::vector<Record> long_records(int count, int small) {
  std::vector<Record> records;
  for (int i = 0; i < count; ++i) {
    records.push_back(Record::plain(uint32_t(i) * 0x20000, pattern(65535, 100 + i)));
    for (int k = 0; k < small; ++k) {
      records.push_back(Record::plain(uint32_t(i) * 0x20000 + 0x10000 + k * 64, "short"));
    }
  }
  return records;
}

// The log of a run of `records`' patch on a target of 24 pieces of 128 KiB.
std::vector<failing::Entry> log_of_patch(const std::vector<Record>& records, uint32_t seed) {
  TempDir dir;
  return patch_and_log(dir, pattern(0x20000 * 24, seed), records);
}

class CheckPass : public testing::TestWithParam<Skips> {};

TEST_P(CheckPass, ReadsOfALongRecordOnlyWhatTheNextFieldsNeed) {
  const Skips& row = GetParam();
  const std::vector<failing::Entry> log = log_of_patch(row.records, 5);

  // The check pass: the own file's reads from the target's open up to the
  // first transfer on the target (the growth's test of its length).
  uint64_t check_bytes = 0;
  bool target_open = false;
  for (const failing::Entry& entry : log) {
    if (on(entry, Call::openat, "TOOL.EXE")) {
      target_open = true;
    } else if (target_open && (on(entry, Call::pread64, "TOOL.EXE") ||
                               on(entry, Call::pwrite64, "TOOL.EXE"))) {
      break;
    } else if (target_open && on(entry, Call::pread64, "NEW.EXE")) {
      check_bytes += entry.count;
    }
  }
  // What the fields need: the stream but the long records' data; of each
  // long record, one request of the stream buffer behind its data; and at
  // the stream's start, which the trailer's reads run on to, one whole read
  // cache and one request.
  const std::string stream = encode_ips(row.records);
  uint64_t needed = stream.size() + 4096 + 65536;
  for (const Record& record : row.records) {
    if (record.data.size() > 4096) needed += 4096 - record.data.size();
  }
  EXPECT_GT(check_bytes, 0u);
  EXPECT_LE(check_bytes, needed) << "of a stream of " << stream.size() << " bytes";
}

INSTANTIATE_TEST_SUITE_P(
    Patcher, CheckPass,
    testing::Values(Skips{"long_records_one_after_another", long_records(24, 0)},
                    Skips{"long_records_among_short_ones", long_records(24, 40)}),
    [](const testing::TestParamInfo<Skips>& p) { return std::string(p.param.label); });

// --- Whole caches from a line of the file -------------------------------------

// Short records, `count` of them, `size` bytes each, one behind the other.
std::vector<Record> short_records(int count, size_t size) {
  std::vector<Record> records;
  for (int i = 0; i < count; ++i) {
    records.push_back(Record::plain(uint32_t(i) * 97, pattern(size, 200 + i)));
  }
  return records;
}

class WholeCaches : public testing::TestWithParam<Skips> {};

TEST_P(WholeCaches, StartAtAMultipleOf64) {
  int whole = 0;
  for (const failing::Entry& entry : log_of_patch(GetParam().records, 6)) {
    if (!on(entry, Call::pread64, "NEW.EXE") || entry.count != uint64_t(piece)) continue;
    ++whole;
    EXPECT_EQ(entry.at % 64, 0) << "a whole cache read from " << entry.at;
  }
  // The stream is longer than two caches: each pass reads on by whole ones.
  EXPECT_GE(whole, 4);
}

INSTANTIATE_TEST_SUITE_P(
    Patcher, WholeCaches,
    // Streams of 5-byte fields and data of 1 and of 61 bytes put the reads
    // ahead at every offset in a line; long records make the apply pass seek
    // back and read on from where their data ended.
    testing::Values(Skips{"records_of_one_byte", short_records(60000, 1)},
                    Skips{"records_of_61_bytes", short_records(4000, 61)},
                    Skips{"long_records_among_short_ones", long_records(6, 40)}),
    [](const testing::TestParamInfo<Skips>& p) { return std::string(p.param.label); });

// --- Writing out early -----------------------------------------------------------

// A target rewritten over 6 MiB: the kernel is asked to start writing it out
// more than once, the first time while writes are still to come, each behind
// a write and before the sync that ends the run, which still follows the last
// write. A request the system refuses changes nothing of the run.
TEST(Writeback, StartsWhileThePatchGoesOnAndTheSyncStillEndsIt) {
  constexpr int64_t size = 6 * 1024 * 1024;
  std::vector<Record> records;
  for (int64_t at = 0; at < size; at += piece) {
    records.push_back(Record::plain(uint32_t(at), pattern(65535, uint32_t(at / piece))));
  }
  for (const bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "the first request refused" : "every request taken");
    TempDir dir;
    const std::string target = pattern(size, 8);
    write_file(dir / "TOOL.EXE", target);
    make_patch(dir.path(), encode_ips(records), "TOOL.EXE", "Writeback");
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    failing::reset();
    if (refused) failing::arm({Call::start_writeback, "TOOL.EXE", 1, failing::Effect::fail});
    korvanel::patcher::run("./NEW.EXE");
    ASSERT_EQ(chdir(previous), 0);
    EXPECT_NE(failing::console().find(patched_text), std::string::npos) << failing::console();
    EXPECT_SAME_BYTES(read_file(dir / "TOOL.EXE"), applied(target, records));
    EXPECT_TRUE(failing::all_fired());

    const std::vector<failing::Entry>& log = failing::log();
    const int starts = failing::count(log, Call::start_writeback, "TOOL.EXE");
    ASSERT_GE(starts, 2);
    const size_t first_start = failing::position(log, Call::start_writeback, "TOOL.EXE", 1);
    const size_t last_start = failing::position(log, Call::start_writeback, "TOOL.EXE", starts);
    const size_t first_write = failing::position(log, Call::pwrite64, "TOOL.EXE", 1);
    const size_t last_write = failing::position(
        log, Call::pwrite64, "TOOL.EXE", failing::count(log, Call::pwrite64, "TOOL.EXE"));
    const size_t last_sync = failing::position(
        log, Call::fdatasync, "TOOL.EXE", failing::count(log, Call::fdatasync, "TOOL.EXE"));
    EXPECT_LT(first_write, first_start);
    EXPECT_LT(first_start, last_write);
    EXPECT_LT(last_start, last_sync);
    EXPECT_LT(last_write, last_sync);
  }
}

}  // namespace
}  // namespace e2e
