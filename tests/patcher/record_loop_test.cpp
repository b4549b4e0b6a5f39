#include "patcher/record_loop.h"

#include <gtest/gtest.h>

#include "tests/fake/fake_platform.h"
#include "tests/support/ips_builder.h"
#include "tests/support/same_bytes.h"

namespace korvanel::patcher {
namespace {

using testing::Bytes;
using testing::plain;
using testing::Record;
using testing::run;

class RecordLoop : public ::testing::Test {
 protected:
  void SetUp() override { fake::reset(); }

  // Puts `stream` (a whole IPS stream) into the input file with `tail` bytes
  // behind it, opens both files and stands the input at the first record.
  void prepare(const Bytes& stream, const Bytes& target, const Bytes& tail = {}) {
    Bytes input = stream;
    input.insert(input.end(), tail.begin(), tail.end());
    fake::world().files["input"] = {input, false};
    fake::world().files["target"] = {target, true};
    ASSERT_TRUE(os::open_existing("input", os::Access::read_only, input_));
    ASSERT_TRUE(os::open_existing("target", os::Access::read_write, target_));
    uint32_t position = 0;
    ASSERT_TRUE(os::seek(input_, os::Origin::start, 5, position));
    stream_left_ = uint32_t(stream.size() - 5);
  }

  Outcome loop(Pass pass = Pass::apply) {
    return run_record_loop(input_, target_, stream_left_, pass);
  }

  Bytes& target() { return fake::world().files["target"].bytes; }
  const std::vector<uint32_t>& writes() { return fake::world().write_sizes["target"]; }

  os::Handle input_ = os::no_handle;
  os::Handle target_ = os::no_handle;
  uint32_t stream_left_ = 0;
};

TEST_F(RecordLoop, AppliesRecordsAsASimpleApplierDoes) {
  struct Case {
    const char* what;
    std::vector<Record> records;
  };
  const Bytes original = fake::bytes_of("0123456789abcdef");
  const Case cases[] = {
      {"nothing between header and end marker", {}},
      {"plain and run records", {plain(2, {'X', 'Y'}), run(8, 4, '*')}},
      {"a later record overwrites an earlier one", {plain(1, {'A', 'A', 'A', 'A'}), plain(2, {'B'})}},
      {"past the end the target grows, gap zeroed", {plain(20, {'Z'})}},
      {"a run past the end", {run(16, 3, 7)}},
      {"\"EOF\" inside data is data", {plain(0, {'E', 'O', 'F'}), run(4, 0x454F, 'F')}},
      {"a run of 0 changes nothing", {run(3, 0, 'q'), run(40, 0, 'q')}},
      {"the highest offset", {plain(0xFFFFFF, {1})}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    prepare(testing::ips_stream(c.records), original);
    uint32_t tally = 12345;
    EXPECT_EQ(run_record_loop(input_, target_, stream_left_, Pass::apply, tally),
              Outcome::end_reached);
    EXPECT_SAME_BYTES(target(), testing::apply(original, c.records));
    // The apply pass counts the records it wrote: a run of 0 writes nothing.
    size_t written = 0;
    for (const Record& r : c.records) written += (r.data.empty() ? r.run_length : r.data.size()) != 0;
    EXPECT_EQ(tally, written);
  }
}

TEST_F(RecordLoop, LargestRecordsMoveWithOneRequestEach) {
  Bytes data(65535);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7);
  const std::vector<Record> records{plain(1, data), run(70000, 65535, 0xA5)};
  prepare(testing::ips_stream(records), Bytes(10, 0));
  ASSERT_EQ(loop(), Outcome::end_reached);
  EXPECT_SAME_BYTES(target(), testing::apply(Bytes(10, 0), records));
  EXPECT_EQ(writes(), (std::vector<uint32_t>{65535, 65535}));
  const auto& reads = fake::world().read_sizes["input"];
  EXPECT_NE(std::find(reads.begin(), reads.end(), 65535u), reads.end());
}

TEST_F(RecordLoop, RunOfZeroMakesNoWriteRequest) {
  prepare(testing::ips_stream({run(100, 0, 1)}), Bytes(4, 9));
  EXPECT_EQ(loop(), Outcome::end_reached);
  EXPECT_TRUE(writes().empty());
  EXPECT_EQ(target(), Bytes(4, 9));
}

TEST_F(RecordLoop, EndMarkerOffsetCannotBeWritten) {
  // A record aimed at 0x454F46 reads as the end marker: what follows is never applied.
  Bytes stream = testing::ips_stream({plain(0x454F46, {1, 2})});
  prepare(stream, Bytes(2, 0));
  EXPECT_EQ(loop(), Outcome::end_reached);
  EXPECT_EQ(target(), Bytes(2, 0));
}

TEST_F(RecordLoop, NothingBehindTheEndMarkerIsRead) {
  // The stream is read ahead, but never past its end: the requests add up to
  // its bytes from the first record to the end marker, with a trailer-like
  // tail behind them. The second stream is several stream buffers long.
  std::vector<Record> many;
  for (uint32_t i = 0; i < 3000; ++i) {
    if (i % 3 == 0) many.push_back(run(i, uint16_t(i % 50), uint8_t(i)));
    else many.push_back(plain(i, Bytes(i % 7 + 1, uint8_t(i))));
  }
  for (const std::vector<Record>& records : {std::vector<Record>{plain(0, {1})}, many}) {
    for (Pass pass : {Pass::check, Pass::apply}) {
      SCOPED_TRACE(::testing::Message() << records.size() << " records, pass " << int(pass));
      SetUp();
      prepare(testing::ips_stream(records), Bytes(1, 0), Bytes(104, 0xEE));
      const auto& reads = fake::world().read_sizes["input"];
      const size_t reads_before = reads.size();
      EXPECT_EQ(loop(pass), Outcome::end_reached);
      uint64_t asked = 0;
      for (size_t i = reads_before; i < reads.size(); ++i) asked += reads[i];
      EXPECT_EQ(asked, stream_left_);
    }
  }
}

TEST_F(RecordLoop, StreamsThatDoNotCloseOnTheEndMarkerAreInvalid) {
  const Bytes full = testing::ips_stream({plain(1, {'a', 'b', 'c'}), run(5, 300, 'r')});
  // Where each record's bytes end in the stream, header included.
  const size_t record_ends[] = {13, 21};
  // Cut the stream (its trailing "EOF" included) at every length; a tail of
  // trailer-like bytes stands behind it that the loop must not take for records.
  for (size_t cut = 5; cut < full.size(); ++cut) {
    SCOPED_TRACE(cut);
    for (Pass pass : {Pass::check, Pass::apply}) {
      // A run over the whole stream first leaves its bytes in the stream
      // buffer, where a loop that took bytes past the cut would find them.
      SetUp();
      prepare(full, Bytes(3, 0));
      ASSERT_EQ(loop(pass), Outcome::end_reached);

      SetUp();
      const Bytes stream(full.begin(), full.begin() + long(cut));
      prepare(stream, Bytes(3, 0), fake::bytes_of("EOFEOFEOF"));
      EXPECT_EQ(loop(pass), Outcome::invalid_patch);
      // The records before the cut are written, the one it cuts is not.
      size_t whole = 0;
      for (size_t end : record_ends) whole += end <= cut ? 1 : 0;
      EXPECT_EQ(writes().size(), pass == Pass::apply ? whole : 0);
    }
  }
}

TEST_F(RecordLoop, FileThatEndsBeforeTheStreamEndsIsReadToItsEnd) {
  // A trailer's size can put the stream's end past the file's: the records
  // are read as far as the file goes, and must close on the end marker
  // before its end.
  const std::vector<Record> records{plain(1, {'a', 'b', 'c'}), run(5, 3, 'r')};
  const Bytes whole = testing::ips_stream(records);
  struct Case {
    const char* what;
    size_t file_length;  // of the stream's bytes, header included
    Outcome outcome;
  };
  const Case cases[] = {
      {"the file ends behind the end marker", whole.size(), Outcome::end_reached},
      {"the file ends inside the end marker", whole.size() - 1, Outcome::invalid_patch},
      {"the file ends inside the run's fields", whole.size() - 5, Outcome::invalid_patch},
      {"the file ends inside the plain record's data", 11, Outcome::invalid_patch},
  };
  for (const Case& c : cases) {
    for (Pass pass : {Pass::check, Pass::apply}) {
      SCOPED_TRACE(::testing::Message() << c.what << ", pass " << int(pass));
      SetUp();
      prepare(Bytes(whole.begin(), whole.begin() + long(c.file_length)), Bytes(8, 0));
      EXPECT_EQ(run_record_loop(input_, target_, stream_left_ + 100000, pass), c.outcome);
      if (pass == Pass::apply && c.outcome == Outcome::end_reached) {
        EXPECT_SAME_BYTES(target(), testing::apply(Bytes(8, 0), records));
      }
    }
  }
}

TEST_F(RecordLoop, CheckPassTouchesNoTarget) {
  prepare(testing::ips_stream({plain(3, {1, 2}), run(9, 10, 3)}), Bytes(5, 0));
  EXPECT_EQ(loop(Pass::check), Outcome::end_reached);
  EXPECT_TRUE(writes().empty());
  EXPECT_EQ(target(), Bytes(5, 0));
}

TEST_F(RecordLoop, CheckPassFindsTheLengthTheRecordsNeed) {
  struct Case {
    const char* what;
    std::vector<Record> records;
    uint32_t reach;
  };
  const Case cases[] = {
      {"no records", {}, 0},
      {"one plain record", {plain(3, {1, 2})}, 5},
      {"one run", {run(3, 300, 1)}, 303},
      {"the furthest end, not the last record's", {run(50, 10, 1), plain(2, {1})}, 60},
      {"a run of 0 reaches nothing, however far out", {plain(1, {1}), run(0x200000, 0, 1)}, 2},
      {"the furthest end there can be", {run(0xFFFFFF, 0xFFFF, 1)}, 0xFFFFFFu + 0xFFFFu},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    prepare(testing::ips_stream(c.records), Bytes(4, 0));
    uint32_t reach = 12345;
    EXPECT_EQ(run_record_loop(input_, target_, stream_left_, Pass::check, reach),
              Outcome::end_reached);
    EXPECT_EQ(reach, c.reach);
  }
}

// The records are read ahead into the stream buffer. Each case puts a
// second record `before_end` bytes before that buffer's end, so that its
// fields, or its data, end there or run past it; a third record follows.
TEST_F(RecordLoop, RecordsAtTheStreamBuffersEndAreAppliedWhole) {
  struct Kind {
    const char* what;
    Record record;
  };
  const Kind kinds[] = {
      {"a plain record of 1 byte", plain(7000, {0xA1})},
      {"a plain record of 12 bytes", plain(7100, Bytes(12, 0xB2))},
      {"a run", run(7200, 5, 0xC3)},
  };
  const Bytes original(8000, 0x55);
  for (const Kind& kind : kinds) {
    for (uint32_t before_end : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 16u, 17u}) {
      SCOPED_TRACE(::testing::Message() << kind.what << ", " << before_end << " before the end");
      // The first record's offset and size take 5 bytes.
      Bytes first(stream_buffer_size - 5 - before_end);
      for (size_t i = 0; i < first.size(); ++i) first[i] = uint8_t(i * 13);
      const std::vector<Record> records{plain(0, first), kind.record, plain(7300, {1, 2, 3})};
      const Bytes stream = testing::ips_stream(records);

      SetUp();
      prepare(stream, original);
      uint32_t reach = 0;
      EXPECT_EQ(run_record_loop(input_, target_, stream_left_, Pass::check, reach),
                Outcome::end_reached);
      EXPECT_EQ(reach, 7303u);

      SetUp();
      prepare(stream, original);
      EXPECT_EQ(loop(), Outcome::end_reached);
      EXPECT_SAME_BYTES(target(), testing::apply(original, records));
      const uint32_t second_size =
          kind.record.data.empty() ? kind.record.run_length : uint32_t(kind.record.data.size());
      EXPECT_EQ(writes(), (std::vector<uint32_t>{uint32_t(first.size()), second_size, 3}));
    }
  }
}

TEST_F(RecordLoop, StreamsCutAroundTheStreamBuffersEndAreInvalid) {
  // A record whose fields lie across the stream buffer's end, one whose
  // data run past it, and one longer than the buffer, with the stream cut
  // at every length from shortly before that end on.
  const std::vector<Record> records{plain(0, Bytes(stream_buffer_size - 7, 1)), run(10, 20, 2),
                                    plain(40, Bytes(30, 3)),
                                    plain(100, Bytes(stream_buffer_size + 10, 4))};
  const Bytes full = testing::ips_stream(records);
  for (size_t cut = stream_buffer_size - 16; cut < full.size(); ++cut) {
    // Only the cuts around the buffer's end and the last record's end matter.
    if (cut > stream_buffer_size + 64 && cut + 16 < full.size()) continue;
    SCOPED_TRACE(cut);
    for (Pass pass : {Pass::check, Pass::apply}) {
      SetUp();
      prepare(Bytes(full.begin(), full.begin() + long(cut)), Bytes(3, 0),
              fake::bytes_of("EOFEOFEOF"));
      EXPECT_EQ(loop(pass), Outcome::invalid_patch);
    }
  }
}

TEST_F(RecordLoop, FailuresOfTheTargetAreReported) {
  struct Case {
    const char* what;
    fake::Call call;
    int nth;
    fake::Fault fault;
    Outcome outcome;
  };
  const Case cases[] = {
      {"positioning at the second record fails", fake::Call::seek, 2, fake::Fault::fail,
       Outcome::seek_failed},
      {"a write fails", fake::Call::write, 1, fake::Fault::fail, Outcome::write_failed},
      {"a write falls short", fake::Call::write, 2, fake::Fault::short_count, Outcome::write_failed},
      {"the final flush fails", fake::Call::flush, 1, fake::Fault::fail, Outcome::write_failed},
      // The stream is read ahead with one request up to the third record's
      // data, which are longer than the stream buffer and read by
      // themselves; a third request reads on to the end marker.
      {"the read ahead fails", fake::Call::read, 1, fake::Fault::fail, Outcome::invalid_patch},
      {"the read ahead falls short", fake::Call::read, 1, fake::Fault::short_count,
       Outcome::invalid_patch},
      {"a long record's data read falls short", fake::Call::read, 2, fake::Fault::short_count,
       Outcome::invalid_patch},
      {"the read after a long record fails", fake::Call::read, 3, fake::Fault::fail,
       Outcome::invalid_patch},
      {"positioning the patch at a long record's data fails", fake::Call::seek, 4,
       fake::Fault::fail, Outcome::invalid_patch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    prepare(testing::ips_stream({plain(0, {1, 2, 3, 4}), run(2, 6, 9),
                                 plain(8, Bytes(stream_buffer_size + 1, 5))}),
            Bytes(8, 0));
    fake::inject(c.call, c.nth, c.fault);
    EXPECT_EQ(loop(), c.outcome);
  }
}

}  // namespace
}  // namespace korvanel::patcher
