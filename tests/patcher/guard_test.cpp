#include "patcher/guard.h"

#include <gtest/gtest.h>

#include "format/crc32.h"

#include "tests/fake/fake_platform.h"
#include "tests/support/guard_builder.h"
#include "tests/support/ips_builder.h"
#include "tests/support/same_bytes.h"

namespace korvanel::patcher {
namespace {

using testing::Bytes;
using testing::plain;
using testing::Record;
using testing::run;

Bytes pattern(size_t size) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t('a' + i % 26);
  return bytes;
}

const Bytes stub = fake::bytes_of("MZ-not-really-a-stub");
const Bytes original = pattern(40);
// Records out of order, overlapping (a later one wins), one that writes the
// byte already there, and one past the original's end with a gap of two
// zeros in front of it: the result is 45 bytes.
const std::vector<Record> records{plain(3, {'a', 'b'}), plain(2, {'X', 'Y', 'Z'}),
                                  run(8, 4, '-'),       plain(20, {original[20], 'k'}),
                                  run(42, 3, 'g'),      run(30, 0, 'e')};
const Bytes result = testing::apply(original, records);

class Guard : public ::testing::Test {
 public:
  void SetUp() override { fake::reset(); }

  // Runs the check of a patch executable with `record_bytes` in front of the
  // stream against `target`, with the `failing_read`th read from then on
  // failing when it is not 0, and checks that it wrote nothing.
  Failure check(const Bytes& record_bytes, const Bytes& target, int failing_read = 0,
                const std::vector<Record>& patch_records = records) {
    fake::reset();
    const Bytes ips = testing::ips_stream(patch_records);
    fake::world().files["PATCH.EXE"] = {
        testing::patch_executable_with_records(stub, record_bytes, ips, "TOOL.EXE", "info"), true};
    fake::world().files["TOOL.EXE"] = {target, true};
    os::Handle own = os::no_handle;
    os::Handle handle = os::no_handle;
    EXPECT_TRUE(os::open_existing("PATCH.EXE", os::Access::read_only, own));
    EXPECT_TRUE(os::open_existing("TOOL.EXE", os::Access::read_write, handle));
    // The own file stands behind the stream's header, where the stream's
    // test leaves it.
    uint32_t position = 0;
    EXPECT_TRUE(os::seek(own, os::Origin::end, -int32_t(ips.size() + 104 - 5), position));
    if (failing_read != 0) fake::inject(fake::Call::read, failing_read);
    const uint32_t stream_back = uint32_t(ips.size() + 104);
    const Failure failure =
        check_guard(own, handle, stream_back + uint32_t(record_bytes.size()), stream_back);
    // Where the own file stands when the patch goes on: the first record.
    if (failure == Failure::none) {
      uint8_t first[3] = {};
      EXPECT_TRUE(os::read_exact(own, first, 3));
      EXPECT_EQ(Bytes(first, first + 3), Bytes(ips.begin() + 5, ips.begin() + 8));
    }
    os::close(own);
    os::close(handle);
    EXPECT_SAME_BYTES(fake::world().files["TOOL.EXE"].bytes, target);
    EXPECT_TRUE(fake::world().write_sizes["TOOL.EXE"].empty());
    return failure;
  }
};

Bytes changed(Bytes bytes, size_t at, uint8_t value) {
  bytes.at(at) = value;
  return bytes;
}

Bytes resized(Bytes bytes, size_t size, uint8_t fill = 0) {
  bytes.resize(size, fill);
  return bytes;
}

TEST_F(Guard, TellsTheOriginalAndTheResultFromOtherFiles) {
  const Bytes guard = testing::guard_record(original, records);
  struct Case {
    const char* what;
    Bytes target;
    Failure expected;
  };
  const Case cases[] = {
      {"the original", original, Failure::none},
      {"the result", result, Failure::already_patched},
      {"one byte no record writes changed", changed(original, 15, '!'), Failure::wrong_file},
      {"one byte longer", resized(original, 41, 'x'), Failure::wrong_file},
      {"cut short", resized(original, 39), Failure::wrong_file},
      {"empty", {}, Failure::wrong_file},
      {"the result one byte longer", resized(result, 46), Failure::wrong_file},
      {"the result with a zero of its gap changed", changed(result, 40, 1), Failure::wrong_file},
      // A byte in a record's range is anything until the record is written.
      {"the original with bytes the records write changed", changed(changed(original, 3, 0), 9, 0),
       Failure::none},
      {"the result with a byte a record writes changed", changed(result, 43, 'h'), Failure::none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(check(guard, c.target), c.expected);
  }
}

// A list of ranges longer than the piece the check reads it in: 1,500
// records two bytes apart, so none merge. A byte no record writes is still
// told apart near the end of the list and behind it.
TEST_F(Guard, ReadsAListOfRangesLongerThanOnePiece) {
  const Bytes big = pattern(3000 * 2 + 100);
  std::vector<Record> many;
  for (uint32_t i = 0; i < 1500; ++i) many.push_back(plain(4 * i, {'#'}));
  const Bytes guard = testing::guard_record(big, many);
  EXPECT_EQ(check(guard, big, 0, many), Failure::none);
  EXPECT_EQ(check(guard, testing::apply(big, many), 0, many), Failure::already_patched);
  EXPECT_EQ(check(guard, changed(big, 4 * 1400 + 1, '!'), 0, many), Failure::wrong_file);
  EXPECT_EQ(check(guard, changed(big, 6050, '!'), 0, many), Failure::wrong_file);
  EXPECT_EQ(check(guard, changed(big, 4 * 1400, '!'), 0, many), Failure::none);
}

// Ranges over more bytes than one block of the CRC's lanes on each side,
// which the 64-bit programs gather before summing: two outside stretches of
// exactly a block, so that a block fills at a stretch's end, then records of
// 1 to 40 bytes 1 to 90 apart, whose stretches block ends and the ends of
// the check's reads cut in two. A changed byte is told apart wherever it
// stands: a wrong file outside every range, anything at all inside one.
TEST_F(Guard, TellsBytesApartAcrossManyGatheredBlocks) {
  constexpr uint32_t block = format::crc32_block_size;
  const Bytes big = pattern(5 * block + 3000);
  std::vector<Record> dense{plain(block, {'#'}), plain(2 * block + 1, {'#'})};
  uint32_t state = 7;
  for (uint32_t at = 2 * block + 100; at + 50 < big.size();) {
    state = state * 1103515245u + 12345u;
    const uint32_t length = 1 + (state >> 16) % 40;
    dense.push_back(plain(at, Bytes(length, uint8_t(state >> 8))));
    at += length + 1 + (state >> 24) % 90;
  }
  const Bytes guard = testing::guard_record(big, dense);
  const Bytes patched = testing::apply(big, dense);
  ASSERT_EQ(patched.size(), big.size());
  EXPECT_EQ(check(guard, big, 0, dense), Failure::none);
  EXPECT_EQ(check(guard, patched, 0, dense), Failure::already_patched);

  const std::vector<bool> written = testing::written_positions(dense);
  std::vector<size_t> places{0,         block - 1,         block + 1, 2 * block,
                             2 * block + 2, scan_buffer_size - 1, scan_buffer_size,
                             big.size() - 1};
  for (size_t at = 3 * block; at < big.size(); at += 997) places.push_back(at);
  for (size_t at : places) {
    const bool inside = at < written.size() && written[at];
    SCOPED_TRACE(::testing::Message() << "byte " << at << (inside ? " inside" : " outside"));
    const Failure expected = inside ? Failure::none : Failure::wrong_file;
    EXPECT_EQ(check(guard, changed(big, at, uint8_t(big[at] ^ 0xFF)), 0, dense), expected);
    EXPECT_EQ(check(guard, changed(patched, at, uint8_t(patched[at] ^ 0xFF)), 0, dense), expected);
  }
}

// A result thousands of bytes longer than the original: the gap behind a
// short target is summed as zeros in many pieces, and a byte in it that is
// not zero, where no record writes, is still told apart.
TEST_F(Guard, SumsALongGapAsZeros) {
  const std::vector<Record> far{plain(5, {'#'}), plain(3000, {'x'})};
  const Bytes guard = testing::guard_record(original, far);
  const Bytes grown = testing::apply(original, far);
  ASSERT_EQ(grown.size(), 3001u);
  EXPECT_EQ(check(guard, original, 0, far), Failure::none);
  EXPECT_EQ(check(guard, resized(original, 1700), 0, far), Failure::none);
  EXPECT_EQ(check(guard, grown, 0, far), Failure::already_patched);
  EXPECT_EQ(check(guard, changed(resized(original, 1700), 1699, 1), 0, far), Failure::wrong_file);
  EXPECT_EQ(check(guard, changed(grown, 2999, 1), 0, far), Failure::wrong_file);
}

// Records that write nothing leave a guard without ranges: every byte lies
// outside, and the original is its own result.
TEST_F(Guard, WithoutRangesEveryByteIsOutside) {
  const std::vector<Record> empty_run{run(30, 0, 'e')};
  const Bytes guard = testing::guard_record(original, empty_run);
  EXPECT_EQ(check(guard, original, 0, empty_run), Failure::already_patched);
  EXPECT_EQ(check(guard, changed(original, 30, '!'), 0, empty_run), Failure::wrong_file);
  EXPECT_EQ(check(guard, resized(original, 39), 0, empty_run), Failure::wrong_file);
}

// Every state a run leaves when it stops: the growth's zeros written in part,
// then each record written or not, the one under way written in part.
TEST_F(Guard, AcceptsEveryStateAnInterruptedRunLeaves) {
  const Bytes guard = testing::guard_record(original, records);
  std::vector<Bytes> states;
  for (size_t length = original.size(); length <= result.size(); ++length) {
    states.push_back(resized(original, length));
  }
  Bytes state = resized(original, result.size());
  for (const Record& r : records) {
    const Bytes data = r.data.empty() ? Bytes(r.run_length, r.fill) : r.data;
    for (size_t part = 1; part <= data.size(); ++part) {
      state[r.offset + part - 1] = data[part - 1];
      states.push_back(state);
    }
  }
  ASSERT_EQ(states.back(), result);
  for (size_t i = 0; i < states.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(check(guard, states[i]), states[i] == result ? Failure::already_patched : Failure::none);
  }
}

TEST_F(Guard, DamagedRecordsAreAnInvalidPatchAndUnknownKindsAreSkipped) {
  const Bytes guard = testing::guard_record(original, records);
  const Bytes other_kind = testing::kvrd_record(7, 3, fake::bytes_of("later"));
  const Bytes body = testing::guard_body(original, records);
  auto join = [](Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Case {
    const char* what;
    Bytes records;
    Bytes target;
    Failure expected;
  };
  const Case cases[] = {
      {"no record: as unguarded", {}, pattern(3), Failure::none},
      {"a record of an unknown kind alone", other_kind, pattern(3), Failure::none},
      {"an unknown kind, then the guard", join(other_kind, guard), pattern(3), Failure::wrong_file},
      {"the guard, then an unknown kind", join(guard, other_kind), result,
       Failure::already_patched},
      {"a CRC that does not match", changed(guard, 30, guard[30] ^ 1), original,
       Failure::invalid_patch},
      {"the CRC itself damaged", changed(guard, guard.size() - 1, guard.back() ^ 0x80), original,
       Failure::invalid_patch},
      {"an unknown kind with a damaged CRC", join(changed(other_kind, 13, 'X'), guard), original,
       Failure::invalid_patch},
      {"a guard of another version", testing::kvrd_record(1, 2, body), original,
       Failure::invalid_patch},
      {"a guard with half a range", testing::kvrd_record(1, 1, resized(body, body.size() - 4)),
       original, Failure::invalid_patch},
      {"a guard shorter than its fields", testing::kvrd_record(1, 1, resized(body, 20)), original,
       Failure::invalid_patch},
      {"the magic misspelled", changed(guard, 3, 'X'), original, Failure::invalid_patch},
      {"a length past the stream's start", join(guard, Bytes(3, 0)), original,
       Failure::invalid_patch},
      {"a length shorter than a frame", changed(guard, 8, 15), original, Failure::invalid_patch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(check(c.records, c.target), c.expected);
  }
}

TEST_F(Guard, TargetThatCannotBeReadIsNotChecked) {
  const Bytes guard = testing::guard_record(original, records);
  // The own file's reads: the guard's header, its body with its CRC, its
  // fields; then the target's first.
  EXPECT_EQ(check(guard, original, 4), Failure::read);
}

}  // namespace
}  // namespace korvanel::patcher
