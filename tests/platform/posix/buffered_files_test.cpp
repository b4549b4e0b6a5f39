// Tests of the POSIX file layer (platform/posix/files.cpp) over real files.
//
// The layer serves reads from a cache and holds writes back in a window, yet
// every call must report what the plain read/write/lseek calls on the
// descriptor reported, and leave the same bytes in the file. Most tests here
// therefore run one script of calls twice, on two copies of a file: through
// the layer, and through `Plain`, the plain calls done one by one, and compare
// every result and the files' final bytes. The one allowed difference, a
// failed write reported as late as `flush`, has tests of its own.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "tests/platform/posix/plain_calls.h"
#include "tests/support/same_bytes.h"

namespace {

using korvanel::os::Handle;
using korvanel::os::Origin;
using korvanel::posix_test::Plain;
namespace os = korvanel::os;

using Bytes = std::vector<uint8_t>;

// --- Files ---------------------------------------------------------------------

class TempDir {
 public:
  TempDir() {
    char name[] = "/tmp/korvanel-posix-XXXXXX";
    path_ = mkdtemp(name) != nullptr ? name : "";
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  bool ok() const { return !path_.empty(); }

 private:
  std::string path_;
};

Bytes random_bytes(size_t count, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes bytes(count);
  for (uint8_t& byte : bytes) byte = uint8_t(random());
  return bytes;
}

void write_file(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// --- Scripts -------------------------------------------------------------------

enum class Kind {
  seek,         // origin, value = distance
  read,         // value = count
  write,        // value = count, bytes from the script's data
  flush,
  record_read,  // read_into_record_buffer, value = count
  record_fill,  // fill_record_buffer, value = count, fill byte from the data
  record_write, // write_from_record_buffer, value = count
  truncate,     // value = the length to cut the file to
};

struct Op {
  Kind kind;
  int64_t value = 0;
  Origin origin = Origin::start;
};

Op seek(Origin origin, int64_t distance) { return {Kind::seek, distance, origin}; }
Op at(int64_t position) { return seek(Origin::start, position); }
Op read(int64_t count) { return {Kind::read, count}; }
Op write(int64_t count) { return {Kind::write, count}; }
Op flush() { return {Kind::flush}; }
Op record_read(int64_t count) { return {Kind::record_read, count}; }
Op record_fill(int64_t count) { return {Kind::record_fill, count}; }
Op record_write(int64_t count) { return {Kind::record_write, count}; }
Op truncate(int64_t length) { return {Kind::truncate, length}; }

// Runs `ops` through the layer on `layer_path` and through the plain calls on
// `plain_path` (two copies of one file), expecting the same result from each
// call; then closes both and expects the same bytes in both files.
void run_script(const std::vector<Op>& ops, const std::string& layer_path,
                const std::string& plain_path, os::Access access, uint32_t seed) {
  Handle handle = os::no_handle;
  ASSERT_TRUE(os::open_existing(layer_path.c_str(), access, handle));
  Plain plain;
  plain.fd = open(plain_path.c_str(), access == os::Access::read_write ? O_RDWR : O_RDONLY);
  ASSERT_GE(plain.fd, 0);

  // The layer's record buffer holds whatever earlier tests left there; both
  // start from zeros.
  os::fill_record_buffer(0, 65535);
  std::mt19937 random(seed);
  Bytes data(65536);
  Bytes got_layer(65536);
  Bytes got_plain(65536);
  for (size_t i = 0; i < ops.size(); ++i) {
    const Op& op = ops[i];
    SCOPED_TRACE("call " + std::to_string(i));
    for (uint8_t& byte : data) byte = uint8_t(random());
    const uint16_t count = uint16_t(op.value);
    uint16_t done_layer = 0xBEEF;
    uint16_t done_plain = 0xBEEF;
    switch (op.kind) {
      case Kind::seek: {
        uint32_t at_layer = 0;
        uint32_t at_plain = 0;
        const bool ok_plain = plain.seek(op.origin, int32_t(op.value), at_plain);
        ASSERT_EQ(os::seek(handle, op.origin, int32_t(op.value), at_layer), ok_plain);
        if (ok_plain) {
          EXPECT_EQ(at_layer, at_plain);
        }
        break;
      }
      case Kind::read: {
        const bool ok_plain = plain.read(got_plain.data(), count, done_plain);
        ASSERT_EQ(os::read(handle, got_layer.data(), count, done_layer), ok_plain);
        ASSERT_EQ(done_layer, done_plain);
        EXPECT_TRUE(std::equal(got_layer.begin(), got_layer.begin() + done_layer,
                               got_plain.begin()));
        break;
      }
      case Kind::write: {
        const bool ok_plain = plain.write(data.data(), count, done_plain);
        const bool ok_layer = os::write(handle, data.data(), count, done_layer);
        // Only writes that succeed plainly are compared call by call: a failing
        // one may be reported later (see the tests of failing writes below).
        if (ok_plain) {
          EXPECT_TRUE(ok_layer);
          EXPECT_EQ(done_layer, done_plain);
        }
        break;
      }
      case Kind::flush:
        EXPECT_TRUE(os::flush(handle));
        break;
      case Kind::record_read: {
        const bool ok_plain = plain.read(plain.record_buffer, count, done_plain);
        ASSERT_EQ(os::read_into_record_buffer(handle, count, done_layer), ok_plain);
        ASSERT_EQ(done_layer, done_plain);
        break;
      }
      case Kind::record_fill:
        for (uint16_t k = 0; k < count; ++k) plain.record_buffer[k] = data[0];
        os::fill_record_buffer(data[0], count);
        break;
      case Kind::record_write: {
        const bool ok_plain = plain.write(plain.record_buffer, count, done_plain);
        ASSERT_EQ(os::write_from_record_buffer(handle, count, done_layer), ok_plain);
        ASSERT_EQ(done_layer, done_plain);
        break;
      }
      case Kind::truncate:
        ASSERT_EQ(os::truncate(handle, uint32_t(op.value)), plain.truncate(uint32_t(op.value)));
        break;
    }
  }
  os::close(handle);
  close(plain.fd);
  EXPECT_SAME_BYTES(read_file(layer_path), read_file(plain_path));
}

struct Script {
  const char* label;
  size_t file_size;
  std::vector<Op> ops;
  os::Access access = os::Access::read_write;
};

constexpr int64_t k64 = 65536;

class Scripts : public testing::TestWithParam<Script> {};

TEST_P(Scripts, SameResultsAndBytesAsThePlainCalls) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const Bytes original = random_bytes(GetParam().file_size, 7);
  write_file(dir / "layer.bin", original);
  write_file(dir / "plain.bin", original);
  run_script(GetParam().ops, dir / "layer.bin", dir / "plain.bin", GetParam().access, 11);
}

// Positions worth a script: the cache's and the window's 64 KiB edges, the
// file's end, and before its start.
INSTANTIATE_TEST_SUITE_P(
    Layer, Scripts,
    testing::Values(
        Script{"reads_crossing_the_cache_end",
               200000,
               {at(k64 - 10), read(3), read(20), at(10), read(k64 - 30), read(40),
                at(2 * k64 - 1), read(2), read(40000), read(65535), read(65535)},
               os::Access::read_only},
        Script{"seeks_within_and_outside_the_cache",
               300000,
               {at(100), read(3), seek(Origin::current, 10), read(2), seek(Origin::current, -50),
                read(5), seek(Origin::current, k64), read(3), seek(Origin::current, -k64 - 8),
                read(3), seek(Origin::end, -104), read(104), read(1), at(150000), read(3),
                seek(Origin::current, 5000), read(3), at(0), read(5)},
               os::Access::read_only},
        Script{"seeks_before_the_start",
               5000,
               {at(-5), read(10), seek(Origin::current, 0), read(3), seek(Origin::current, -3),
                read(3), seek(Origin::end, -5001), read(8), seek(Origin::current, -7000),
                seek(Origin::current, 7), read(4), at(0), read(5),
                seek(Origin::current, -6), read(2), at(20), read(2)},
               os::Access::read_only},
        Script{"reads_past_the_end",
               1000,
               {at(990), read(30), read(5), at(5000), read(10), seek(Origin::current, -4500),
                read(600), seek(Origin::end, 100), read(1)},
               os::Access::read_only},
        Script{"writes_that_extend_the_file",
               3000,
               {seek(Origin::end, 0), write(10), at(3500), write(20), seek(Origin::end, 0),
                at(6000), write(5), at(200000), write(7), at(0), read(3), at(3005), read(600),
                seek(Origin::end, -3), read(3)}},
        Script{"writes_far_past_the_end_then_reads_of_the_gap",
               100,
               {at(60000), write(30), at(1000), read(500), at(59990), read(60), at(k64 + 40),
                write(3), seek(Origin::end, 0), at(k64 + 10), read(100)}},
        Script{"overlapping_records",
               100000,
               {at(1000), write(30), at(1010), write(5), at(990), write(15), at(1005), write(40),
                at(1000), write(1), at(980), read(100), at(1000), write(64), at(1020), write(2),
                at(990), read(100)}},
        Script{"records_across_the_window_end",
               300000,
               {at(0), write(10), at(k64 - 5), write(10), at(k64 + 20), write(3), at(2 * k64 - 2),
                write(4), at(k64 - 20), write(30), at(3 * k64), write(65535), at(3 * k64 + 100),
                write(9), at(k64 - 50), read(100)}},
        Script{"gaps_between_records",
               200000,
               {at(100), write(3), at(5000), write(8), at(40000), write(2), at(30000), write(1),
                at(4000), read(2000), at(70000), write(5), at(70100), write(6), at(70003), write(2),
                flush(), at(69990), read(200)}},
        Script{"writes_of_nothing",
               500,
               {at(800), write(0), seek(Origin::end, 0), at(400), write(0), at(10), write(0),
                at(450), write(10), at(900), write(0), seek(Origin::end, 0)}},
        Script{"long_writes_go_around_the_window",
               200000,
               {at(5), write(10), at(100), write(20000), at(50), write(100), at(30000),
                write(65535), at(29990), write(20), at(0), read(40000), at(120000), write(16384),
                at(120000 - 4), write(8), at(130000), read(300)}},
        Script{"the_record_buffer",
               200000,
               {at(1000), record_read(30), at(150000), record_write(30), at(70000),
                record_read(65535), at(2000), record_write(65535), record_fill(40), at(10),
                record_write(40), record_fill(65535), at(180000), record_write(65535),
                at(150000), read(40), at(10), read(50), at(5), record_read(3), record_write(3),
                at(190000), record_read(64), at(20), record_write(64), at(199990),
                record_read(64), at(30), record_write(10)}},
        // The maker's output: writes in order from the file's start, across
        // the window's end part way through a write, and once with a long
        // rest that goes straight to the file.
        Script{"writes_in_order_across_window_ends",
               0,
               [] {
                 std::vector<Op> ops = {at(0)};
                 for (int i = 0; i < 140; ++i) ops.push_back(write(1000));
                 for (int i = 0; i < 4; ++i) ops.push_back(write(16000));
                 ops.insert(ops.end(), {write(20000), write(1000), at(0), read(40000),
                                        seek(Origin::end, 0), write(3)});
                 return ops;
               }()},
        Script{"the_patcher_s_pattern",
               100000,
               {seek(Origin::end, -104), read(104), seek(Origin::end, -2000), read(5),
                read(3), read(2), seek(Origin::current, 40), read(3), read(2), read(3), at(1900),
                read(3), read(2), record_read(40), read(3), read(2), read(3), record_fill(20),
                at(1800), record_write(40)}},
        // A cut after writes still held back and reads still cached: the held
        // writes reach the file first, then the cut; reads and a seek to the
        // end see the file's new length, and a gap written past it is zeros.
        Script{"cuts_among_held_writes_and_cached_reads",
               100000,
               {at(10), read(3), at(90000), write(8), at(95000), write(5), truncate(92000),
                seek(Origin::end, 0), at(91990), read(40), at(5), read(20), truncate(30),
                at(20), read(40), at(60), write(4), seek(Origin::end, 0), at(0), read(100),
                at(50), write(3), truncate(40), truncate(40), seek(Origin::end, 0), at(0),
                read(60)}}),
    [](const testing::TestParamInfo<Script>& p) { return std::string(p.param.label); });

// Long seeded scripts of every kind of call, with positions near the 64 KiB
// edges, the file's end and before its start.
struct Random {
  uint32_t seed;
  size_t file_size;
  os::Access access;
};

// Shown as its fields: the bytes gtest would print hold padding.
void PrintTo(const Random& random, std::ostream* out) {
  *out << "seed " << random.seed << ", " << random.file_size << " bytes";
}

class RandomScripts : public testing::TestWithParam<Random> {};

TEST_P(RandomScripts, SameResultsAndBytesAsThePlainCalls) {
  const Random& param = GetParam();
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const Bytes original = random_bytes(param.file_size, param.seed);
  write_file(dir / "layer.bin", original);
  write_file(dir / "plain.bin", original);

  std::mt19937 random(param.seed);
  auto pick = [&](int64_t below) { return int64_t(random() % uint64_t(below)); };
  const bool writable = param.access == os::Access::read_write;
  std::vector<Op> ops;
  for (int i = 0; i < 3000; ++i) {
    const int64_t size = int64_t(param.file_size);
    const int64_t landmarks[] = {0, k64, 2 * k64, size, size + k64};
    const int64_t near = landmarks[pick(5)] + pick(200) - 100;
    switch (pick(writable ? 10 : 6)) {
      case 0: ops.push_back(at(near)); break;
      case 1: ops.push_back(seek(Origin::current, pick(2 * k64) - k64)); break;
      case 2: ops.push_back(seek(Origin::end, pick(400) - 300)); break;
      case 3: ops.push_back(at(pick(size + 1000))); break;
      case 4: ops.push_back(read(pick(4) == 0 ? pick(65536) : pick(70))); break;
      case 5: ops.push_back(record_read(pick(4) == 0 ? pick(65536) : pick(70))); break;
      case 6: ops.push_back(write(pick(6) == 0 ? pick(65536) : pick(70))); break;
      case 7: ops.push_back(record_write(pick(6) == 0 ? pick(65536) : pick(70))); break;
      case 8: ops.push_back(record_fill(pick(100))); break;
      case 9: ops.push_back(pick(8) == 0 ? flush() : seek(Origin::current, pick(300))); break;
    }
  }
  run_script(ops, dir / "layer.bin", dir / "plain.bin", param.access, param.seed);
}

INSTANTIATE_TEST_SUITE_P(Layer, RandomScripts,
                         testing::Values(Random{1, 1000, os::Access::read_write},
                                         Random{2, 300000, os::Access::read_write},
                                         Random{3, 70000, os::Access::read_write},
                                         Random{4, 300000, os::Access::read_only},
                                         Random{5, 0, os::Access::read_write}),
                         [](const testing::TestParamInfo<Random>& p) {
                           return "seed_" + std::to_string(p.param.seed);
                         });

// --- Two handles on one file ---------------------------------------------------------

// The Patcher's own file opened twice, once as the target (a patch that
// patches itself), or a file reached under two names: what one handle writes,
// the other reads at once, as with the plain calls.
enum class Second { same_name, hard_link, plain_descriptor };

class TwoHandles : public testing::TestWithParam<Second> {};

TEST_P(TwoHandles, EachSeesTheOthersWrites) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const Bytes original = random_bytes(100000, 3);
  write_file(dir / "file.bin", original);
  ASSERT_EQ(link((dir / "file.bin").c_str(), (dir / "link.bin").c_str()), 0);

  Handle reader = os::no_handle;
  ASSERT_TRUE(os::open_existing((dir / "file.bin").c_str(), os::Access::read_only, reader));
  uint8_t got[8] = {};
  uint16_t done = 0;
  uint32_t position = 0;
  // Fill the reader's cache first.
  ASSERT_TRUE(os::seek(reader, Origin::start, 1000, position));
  ASSERT_TRUE(os::read(reader, got, 4, done));

  Handle writer = os::no_handle;
  int plain_fd = -1;
  switch (GetParam()) {
    case Second::same_name: ASSERT_TRUE(os::open_target((dir / "file.bin").c_str(), os::TargetNaming::dos_name, writer)); break;
    case Second::hard_link: ASSERT_TRUE(os::open_target((dir / "link.bin").c_str(), os::TargetNaming::dos_name, writer)); break;
    case Second::plain_descriptor:
      plain_fd = open((dir / "file.bin").c_str(), O_RDWR);
      ASSERT_GE(plain_fd, 0);
      writer = Handle(plain_fd);
      break;
  }
  const uint8_t first[4] = {0xA1, 0xA2, 0xA3, 0xA4};
  const uint8_t second[4] = {0xB1, 0xB2, 0xB3, 0xB4};
  ASSERT_TRUE(os::seek(writer, Origin::start, 1002, position));
  ASSERT_TRUE(os::write(writer, first, 4, done));
  ASSERT_EQ(done, 4);
  ASSERT_TRUE(os::seek(reader, Origin::start, 1000, position));
  ASSERT_TRUE(os::read(reader, got, 8, done));
  ASSERT_EQ(done, 8);
  EXPECT_EQ(Bytes(got, got + 8), (Bytes{original[1000], original[1001], 0xA1, 0xA2, 0xA3, 0xA4,
                                        original[1006], original[1007]}));
  // Again, now that the reader has read since the other handle opened: what
  // it read then is no longer the file's.
  ASSERT_TRUE(os::seek(writer, Origin::start, 1001, position));
  ASSERT_TRUE(os::write(writer, second, 2, done));
  ASSERT_TRUE(os::seek(reader, Origin::start, 1000, position));
  ASSERT_TRUE(os::read(reader, got, 8, done));
  ASSERT_EQ(done, 8);
  EXPECT_EQ(Bytes(got, got + 8), (Bytes{original[1000], 0xB1, 0xB2, 0xA2, 0xA3, 0xA4,
                                        original[1006], original[1007]}));

  // And the other way: the reader handle writes, the writer reads.
  Handle both = os::no_handle;
  ASSERT_TRUE(os::open_existing((dir / "file.bin").c_str(), os::Access::read_write, both));
  ASSERT_TRUE(os::seek(both, Origin::start, 50000, position));
  ASSERT_TRUE(os::write(both, second, 4, done));
  ASSERT_TRUE(os::seek(writer, Origin::start, 49999, position));
  ASSERT_TRUE(os::read(writer, got, 6, done));
  ASSERT_EQ(done, 6);
  EXPECT_EQ(Bytes(got, got + 6),
            (Bytes{original[49999], 0xB1, 0xB2, 0xB3, 0xB4, original[50004]}));

  EXPECT_TRUE(os::flush(both));
  EXPECT_TRUE(os::flush(writer));
  os::close(both);
  os::close(writer);
  os::close(reader);
  Bytes expected = original;
  std::copy(first, first + 4, expected.begin() + 1002);
  std::copy(second, second + 2, expected.begin() + 1001);
  std::copy(second, second + 4, expected.begin() + 50000);
  EXPECT_SAME_BYTES(read_file(dir / "file.bin"), expected);
}

INSTANTIATE_TEST_SUITE_P(Layer, TwoHandles,
                         testing::Values(Second::same_name, Second::hard_link,
                                         Second::plain_descriptor));

// Whatever is pending is in the file once the handle is closed, flushed or not.
TEST(Close, WritesOutWhatIsPending) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const Bytes original = random_bytes(5000, 9);
  write_file(dir / "file.bin", original);
  Handle handle = os::no_handle;
  ASSERT_TRUE(os::open_target((dir / "file.bin").c_str(), os::TargetNaming::dos_name, handle));
  const Bytes data = random_bytes(300, 10);
  uint32_t position = 0;
  uint16_t done = 0;
  ASSERT_TRUE(os::seek(handle, Origin::start, 4900, position));
  ASSERT_TRUE(os::write(handle, data.data(), uint16_t(data.size()), done));
  os::close(handle);
  Bytes expected = original;
  expected.resize(5200);
  std::copy(data.begin(), data.end(), expected.begin() + 4900);
  EXPECT_SAME_BYTES(read_file(dir / "file.bin"), expected);
}

// A handle that names no open file (no_handle among them) fails as the plain
// calls fail, whatever the buffers hold at the time.
TEST(Handles, ThatAreNotOpenFailAsThePlainCalls) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  write_file(dir / "file.bin", random_bytes(1000, 12));
  uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  uint16_t done = 0;
  uint32_t position = 0;

  auto expect_plain_failures = [&] {
    for (const Handle handle : {os::no_handle, Handle(4000)}) {
      SCOPED_TRACE(handle);
      Plain plain;
      plain.fd = handle;
      uint8_t got[8] = {};
      uint16_t done_plain = 0;
      uint32_t position_plain = 0;
      for (const uint16_t count : {uint16_t(0), uint16_t(3)}) {
        EXPECT_EQ(os::read(handle, got, count, done), plain.read(got, count, done_plain));
        EXPECT_EQ(done, done_plain);
        EXPECT_EQ(os::write(handle, bytes, count, done), plain.write(bytes, count, done_plain));
        EXPECT_EQ(done, done_plain);
        EXPECT_EQ(os::read_into_record_buffer(handle, count, done),
                  plain.read(plain.record_buffer, count, done_plain));
        EXPECT_EQ(done, done_plain);
        EXPECT_EQ(os::write_from_record_buffer(handle, count, done),
                  plain.write(plain.record_buffer, count, done_plain));
        EXPECT_EQ(done, done_plain);
      }
      EXPECT_EQ(os::seek(handle, Origin::start, 5, position),
                plain.seek(Origin::start, 5, position_plain));
      // Nothing can be synced on it.
      EXPECT_FALSE(os::flush(handle));
    }
  };

  // With nothing open through the layer, then with the cache and the window
  // owned, so that their bookkeeping is live.
  expect_plain_failures();
  Handle reader = os::no_handle;
  Handle writer = os::no_handle;
  ASSERT_TRUE(os::open_existing((dir / "file.bin").c_str(), os::Access::read_only, reader));
  ASSERT_TRUE(os::open_target((dir / "file.bin").c_str(), os::TargetNaming::dos_name, writer));
  ASSERT_TRUE(os::read(reader, bytes, 4, done));
  ASSERT_TRUE(os::write(writer, bytes, 4, done));
  expect_plain_failures();
  os::close(writer);
  os::close(reader);
}

// --- Failing writes --------------------------------------------------------------

// The Patcher's rule: a write that fails is reported by that write call or, at
// the latest, by the flush that ends the writing; never do all the writes and
// the flush report success. Each case writes `writes` records of `size` bytes,
// the first at `first`, each `stride` bytes after the one before, stopping
// at the first write that reports a failure.
enum class Device { read_only_file, full_device, file_size_limit };

struct Failing {
  const char* label;
  Device device;
  int writes;
  uint16_t size;
  int32_t first = 9000;
  int32_t stride = 100;
};

class FailingWrites : public testing::TestWithParam<Failing> {};

TEST_P(FailingWrites, AreReportedByTheFlushAtTheLatest) {
  const Failing& param = GetParam();
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const Bytes original = random_bytes(10000, 4);
  write_file(dir / "file.bin", original);
  write_file(dir / "plain.bin", original);

    // Writes past 10,050 bytes fail with EFBIG (SIGXFSZ ignored) in the last case.
  const rlim_t limit = 10050;
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction saved_action;
  ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &saved_action), 0);

  Handle handle = os::no_handle;
  switch (param.device) {
    case Device::read_only_file:
      ASSERT_TRUE(os::open_existing((dir / "file.bin").c_str(), os::Access::read_only, handle));
      break;
    case Device::full_device:
      ASSERT_TRUE(os::open_existing("/dev/full", os::Access::read_write, handle));
      break;
    case Device::file_size_limit:
      ASSERT_TRUE(os::open_target((dir / "file.bin").c_str(), os::TargetNaming::dos_name, handle));
      break;
  }
  if (param.device == Device::file_size_limit) {
    struct rlimit lowered = saved;
    lowered.rlim_cur = limit;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lowered), 0);
  }

  // The same writes as plain calls, stopped at the first failure, show which
  // bytes the file must hold afterwards.
  Plain plain;
  switch (param.device) {
    case Device::read_only_file: plain.fd = open((dir / "plain.bin").c_str(), O_RDONLY); break;
    case Device::full_device: plain.fd = open("/dev/full", O_RDWR); break;
    case Device::file_size_limit: plain.fd = open((dir / "plain.bin").c_str(), O_RDWR); break;
  }
  ASSERT_GE(plain.fd, 0);
  bool reported = false;
  bool plain_stopped = false;
  for (int i = 0; i < param.writes && !reported; ++i) {
    const Bytes data = random_bytes(param.size, uint32_t(100 + i));
    const int32_t offset = param.first + param.stride * i;
    uint32_t position = 0;
    uint16_t done = 0;
    ASSERT_TRUE(os::seek(handle, Origin::start, offset, position));
    reported = !os::write(handle, data.data(), param.size, done) || done != param.size;
    if (!plain_stopped) {
      ASSERT_TRUE(plain.seek(Origin::start, offset, position));
      plain_stopped = !plain.write(data.data(), param.size, done) || done != param.size;
    }
  }
  if (!reported) reported = !os::flush(handle);
  os::close(handle);
  close(plain.fd);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
  ASSERT_EQ(sigaction(SIGXFSZ, &saved_action, nullptr), 0);

  EXPECT_TRUE(plain_stopped) << "the plain calls did not fail: the case tests nothing";
  EXPECT_TRUE(reported);
  if (param.device != Device::full_device) {
    EXPECT_SAME_BYTES(read_file(dir / "file.bin"), read_file(dir / "plain.bin"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Layer, FailingWrites,
    testing::Values(Failing{"read_only_file_one_short_record", Device::read_only_file, 1, 10},
                    Failing{"read_only_file_many_short_records", Device::read_only_file, 30, 40},
                    Failing{"read_only_file_long_record", Device::read_only_file, 1, 30000},
                    Failing{"full_device_short_records", Device::full_device, 5, 10},
                    Failing{"full_device_long_record", Device::full_device, 1, 40000},
                    Failing{"size_limit_crossed_by_short_records", Device::file_size_limit, 30,
                            60},
                    Failing{"size_limit_crossed_by_a_long_record", Device::file_size_limit, 1,
                            20000},
                    // Records more than a window apart, the first past the
                    // limit: held back, it fails when the next one makes room,
                    // and the last one, below the limit, must not be written.
                    Failing{"size_limit_crossed_by_a_record_held_back", Device::file_size_limit,
                            3, 40, 200000, -95000},
                    // Gathered in the window until it is full, part way through
                    // a write: the write-out fails, and that write reports it.
                    Failing{"size_limit_crossed_by_writes_in_order", Device::file_size_limit, 80,
                            1000, 9000, 1000}),
    [](const testing::TestParamInfo<Failing>& p) { return std::string(p.param.label); });

// Writes in order (the maker's output) are gathered until the window is
// full; when its write-out fails under a file size limit, a write reports it,
// before any flush, and neither a later write that succeeds nor the flush
// turns it into success. The file holds what the plain calls would have left:
// the bytes up to the limit, and the later write.
TEST(FailingWrites, InOrderAreReportedByAWriteAndStayReported) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  write_file(dir / "file.bin", {});
  Handle handle = os::no_handle;
  ASSERT_TRUE(os::open_target((dir / "file.bin").c_str(), os::TargetNaming::dos_name, handle));
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction saved_action;
  ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &saved_action), 0);
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit lowered = saved;
  lowered.rlim_cur = 10050;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lowered), 0);

  const Bytes data = random_bytes(200000, 13);
  bool reported = false;
  uint16_t done = 0;
  for (size_t at = 0; at < data.size() && !reported; at += 1000) {
    reported = !os::write(handle, data.data() + at, 1000, done) || done != 1000;
  }
  const uint8_t later[3] = {7, 8, 9};
  uint32_t position = 0;
  const bool later_written = os::seek(handle, Origin::start, 100, position) &&
                             os::write(handle, later, 3, done) && done == 3;
  const bool flushed = os::flush(handle);
  os::close(handle);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
  ASSERT_EQ(sigaction(SIGXFSZ, &saved_action, nullptr), 0);

  EXPECT_TRUE(reported);
  EXPECT_TRUE(later_written);
  EXPECT_FALSE(flushed);
  Bytes expected(data.begin(), data.begin() + 10050);
  std::copy(later, later + 3, expected.begin() + 100);
  EXPECT_SAME_BYTES(read_file(dir / "file.bin"), expected);
}

// A failure stays reported: a later flush of the same handle does not turn it
// into success. A short write is held back; a long one goes to the file at once.
TEST(FailingWrites, StayReportedByLaterFlushes) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  write_file(dir / "file.bin", random_bytes(1000, 5));
  const Bytes data = random_bytes(30000, 6);
  for (const uint16_t size : {uint16_t(3), uint16_t(data.size())}) {
    SCOPED_TRACE(size);
    Handle handle = os::no_handle;
    ASSERT_TRUE(os::open_existing((dir / "file.bin").c_str(), os::Access::read_only, handle));
    uint16_t done = 0;
    const bool written = os::write(handle, data.data(), size, done) && done == size;
    EXPECT_FALSE(written && os::flush(handle));
    EXPECT_FALSE(os::flush(handle));
    os::close(handle);
  }
}

}  // namespace
