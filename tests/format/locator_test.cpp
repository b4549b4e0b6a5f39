#include "format/locator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/ips_builder.h"
#include "tests/support/memory_reader.h"

namespace korvanel::format {
namespace {

using testing::Bytes;
using testing::plain;

using BytesReader = testing::MemoryReader;

// locate_patch over `file`, whose read number `fail_read` fails (none when
// 0); the reads it made in `reads`, when given.
template <uint8_t kinds>
Located locate(const Bytes& file, PatchLayout& layout, uint32_t fail_read = 0,
               uint32_t* reads = nullptr) {
  BytesReader reader{file, fail_read};
  uint8_t scratch[header_scratch_size];
  uint8_t trailer[trailer_size];
  const Located located =
      locate_patch<kinds>(reader, uint32_t(file.size()), scratch, trailer, layout);
  if (reads != nullptr) *reads = reader.reads;
  return located;
}

const Bytes stream = testing::ips_stream({plain(0, Bytes(300, 'd'))});

// stub + records + stream + trailer.
Bytes patch_executable(const Bytes& stub, const Bytes& records = {}) {
  Bytes front = stub;
  front.insert(front.end(), records.begin(), records.end());
  return testing::patch_executable(front, stream, "TOOL.EXE", "info");
}

// A 64-bit little-endian ELF file as stub/trim_elf leaves it: its header,
// two program headers, and the segments' data, the last one ending the file.
constexpr uint32_t elf_stub_size = 0x300;
Bytes elf_like_stub() {
  Bytes b(elf_stub_size, 0x90);
  const uint8_t ident[] = {0x7F, 'E', 'L', 'F', 2, 1, 1};
  std::copy(std::begin(ident), std::end(ident), b.begin());
  testing::store_u32_le(b, 0x20, 64);  // e_phoff
  testing::store_u32_le(b, 0x24, 0);
  b[0x36] = 56;  // e_phentsize
  b[0x37] = 0;
  b[0x38] = 2;  // e_phnum
  b[0x39] = 0;
  const uint32_t segments[][2] = {{0, 0x200}, {0x200, elf_stub_size - 0x200}};
  for (uint32_t i = 0; i < 2; ++i) {
    const size_t header = 64 + i * 56;
    testing::store_u32_le(b, header + 8, segments[i][0]);
    testing::store_u32_le(b, header + 12, 0);
    testing::store_u32_le(b, header + 32, segments[i][1]);
    testing::store_u32_le(b, header + 36, 0);
  }
  return b;
}

// What osslsigncode and signtool do: zeros to a multiple of 8, then a table
// of `table_size` bytes that are no zeros, described by the directory entry.
Bytes signed_copy(Bytes file, uint32_t table_size) {
  while (file.size() % 8 != 0) file.push_back(0);
  testing::store_u32_le(file, testing::pe_like_certificate_entry, uint32_t(file.size()));
  testing::store_u32_le(file, testing::pe_like_certificate_entry + 4, table_size);
  for (uint32_t i = 0; i < table_size; ++i) file.push_back(uint8_t(0x31 + i % 200));
  return file;
}

uint32_t number_at(const Bytes& file, size_t at) { return load_u32_le(file.data() + at); }

// What their removal does: the table cut off, its entry zeroed, the padding kept.
Bytes signature_removed(Bytes file) {
  file.resize(number_at(file, testing::pe_like_certificate_entry));
  testing::store_u32_le(file, testing::pe_like_certificate_entry, 0);
  testing::store_u32_le(file, testing::pe_like_certificate_entry + 4, 0);
  return file;
}

struct Expected {
  uint32_t content_end;
  uint32_t padding;
  uint32_t records_start;
  uint32_t records_end;
  bool behind_stub;
};

void expect_layout(const Bytes& file, const PatchLayout& layout, const Expected& e) {
  EXPECT_EQ(layout.content_end, e.content_end);
  EXPECT_EQ(layout.padding, e.padding);
  EXPECT_EQ(layout.trailer, e.content_end - e.padding - trailer_size);
  EXPECT_EQ(layout.stream_size, stream.size());
  ASSERT_TRUE(layout.stream_in_file());
  EXPECT_EQ(layout.stream_start(), layout.trailer - stream.size());
  EXPECT_TRUE(std::equal(stream.begin(), stream.end(), file.begin() + layout.stream_start()));
  EXPECT_EQ(layout.behind_stub, e.behind_stub);
  if (e.behind_stub) {
    EXPECT_EQ(layout.records_start, e.records_start);
    EXPECT_EQ(layout.records_end, e.records_end);
  } else {
    EXPECT_EQ(layout.records_start, layout.records_end) << "records without a stub's end";
  }
}

// Each padding a signing tool leaves (stubs of 0x102 to 0x109 bytes give
// each of the eight), signed, with the signature removed, and
// signed again after the removal: the trailer is the one in front of the
// padding, and the content ends where the signing tool's table begins, or
// began. A trailer whose last bytes are zeros (this ips_size is below
// 16 MiB) is never taken for padding.
TEST(Locator, FindsTheTrailerInFrontOfEveryPaddingSignedOrNot) {
  for (uint32_t k = 0; k < 8; ++k) {
    const Bytes unsigned_file = patch_executable(testing::pe_like_stub(0x100 + 2 + k));
    const uint32_t end = uint32_t(unsigned_file.size());
    const uint32_t padding = (8 - end % 8) % 8;
    const uint32_t stub_end = 0x100 + 2 + k;
    const Bytes removed = signature_removed(signed_copy(unsigned_file, 40));
    ASSERT_EQ(removed.size(), end + padding);
    struct Case {
      const char* what;
      Bytes file;
      Expected expected;
    };
    const Case cases[] = {
        {"unsigned", unsigned_file, {end, 0, stub_end, stub_end, true}},
        {"signed", signed_copy(unsigned_file, 40), {end + padding, padding, stub_end, stub_end, true}},
        {"signature removed", removed, {end + padding, padding, stub_end, stub_end, true}},
        {"removed, signed again", signed_copy(removed, 9000),
         {end + padding, padding, stub_end, stub_end, true}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.what << ", stub of " << stub_end);
      PatchLayout layout;
      ASSERT_EQ(locate<reads_pe>(c.file, layout), Located::found);
      expect_layout(c.file, layout, c.expected);
    }
  }
}

// Records stand between the stub and the stream: the stream is found behind
// them, and their range is the answer's, in front of every padding, behind a
// PE stub and an ELF stub, whose end is that of its segments' file data.
TEST(Locator, FindsTheRecordsBetweenTheStubAndTheStream) {
  const Bytes one = testing::kvrd_record(1, 1, Bytes(20, 'g'));
  Bytes two = one;  // and a second, of no body
  const Bytes second = testing::kvrd_record(7, 2, {});
  two.insert(two.end(), second.begin(), second.end());
  for (const Bytes* records : {&one, static_cast<const Bytes*>(&two)}) {
    const uint32_t length = uint32_t(records->size());
    {
      SCOPED_TRACE(::testing::Message() << "ELF, records of " << length);
      const Bytes file = patch_executable(elf_like_stub(), *records);
      PatchLayout layout;
      ASSERT_EQ(locate<reads_elf>(file, layout), Located::found);
      expect_layout(file, layout,
                    {uint32_t(file.size()), 0, elf_stub_size, elf_stub_size + length, true});
    }
    for (uint32_t k = 0; k < 8; ++k) {
      SCOPED_TRACE(::testing::Message() << "PE, records of " << length << ", stub " << k);
      const uint32_t stub_end = 0x100 + k;
      const Bytes removed =
          signature_removed(signed_copy(patch_executable(testing::pe_like_stub(stub_end), *records), 16));
      const uint32_t padding = uint32_t(removed.size() - stub_end - length - stream.size() - trailer_size);
      PatchLayout layout;
      ASSERT_EQ(locate<reads_pe>(removed, layout), Located::found);
      expect_layout(removed, layout,
                    {uint32_t(removed.size()), padding, stub_end, stub_end + length, true});
    }
  }
}

// Files whose stub's end is unknown, or whose trailer fits no padding, are
// read from their last 104 bytes, as an unsigned file always was: no
// records, and the stream wherever its ips_size puts it. A certificate
// entry that fits no padding leaves an unsigned PE file, whose stream is
// then found behind its stub.
TEST(Locator, ReadsEveryOtherFileAsAnUnsignedOne) {
  const Bytes pe_file = patch_executable(testing::pe_like_stub(0x100));
  const Bytes elf_file = patch_executable(elf_like_stub());
  const uint32_t stream_at = 0x100;
  struct Case {
    const char* what;
    Bytes file;
    size_t at;  // where a 32-bit number is put, when `value` is not 0
    uint32_t value;
    bool behind_stub = false;
  };
  const uint32_t pe = testing::pe_like_header;
  const uint32_t pe_size = uint32_t(pe_file.size());
  const Case cases[] = {
      {"a stream at the file's first byte", testing::patch_executable({}, stream, "T", "i"), 0, 0},
      {"no PE signature", pe_file, pe, 0x4551},
      {"a PE32+ header", pe_file, pe + 24, 0x20B},
      {"e_lfanew past the file's end", pe_file, 0x3C, pe_size},
      {"e_lfanew leaving no room for the headers", pe_file, 0x3C, pe_size - 159},
      {"the sections' end past the file's end", pe_file, 0x38, pe_size + 1},
      {"a stub end behind the stream's start", pe_file, 0x38, stream_at + 1},
      {"a certificate entry fitting no padding: a table from 200 bytes into the stream",
       [&] {
         Bytes f = pe_file;
         testing::store_u32_le(f, testing::pe_like_certificate_entry, stream_at + 200);
         testing::store_u32_le(f, testing::pe_like_certificate_entry + 4, pe_size - stream_at - 200);
         return f;
       }(),
       0, 0, true},
      {"ELF program headers past the file's end", elf_file, 0x20, uint32_t(elf_file.size()) - 100},
      {"an ELF program header table offset of 2^32 or more", elf_file, 0x24, 1},
      {"ELF program headers shorter than 56 bytes", elf_file, 0x36, 40},
      {"an ELF segment past the file's end", elf_file, 64 + 32, uint32_t(elf_file.size()) + 1},
      {"an ELF segment offset of 2^32 or more", elf_file, 64 + 12, 1},
      // 0x400 + 0xFFFFFF00 wraps to 0x300, where the stream begins: a sum
      // left unchecked would put the stub's end there.
      {"an ELF segment whose end wraps past 2^32",
       [&] {
         Bytes f = elf_file;
         testing::store_u32_le(f, 64 + 56 + 8, 0x400);
         testing::store_u32_le(f, 64 + 56 + 32, 0xFFFFFF00u);
         return f;
       }(),
       0, 0},
      {"a 32-bit ELF file", elf_file, 4, 1},
      {"a big-endian ELF file", elf_file, 5, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes file = c.file;
    if (c.value != 0) {
      if (c.at == 4 || c.at == 5) {
        file[c.at] = uint8_t(c.value);
      } else {
        testing::store_u32_le(file, c.at, c.value);
      }
    }
    const uint32_t size = uint32_t(file.size());
    PatchLayout layout;
    ASSERT_EQ((locate<reads_pe | reads_elf>(file, layout)), Located::found);
    expect_layout(file, layout, {size, 0, stream_at, stream_at, c.behind_stub});
  }
}

// A damaged record header ends the records where it stands: a stream that
// is not right there is not found behind the stub, and the file is read from
// its end (where the Patcher then finds the stream it names), behind a PE
// stub (signed, then unsigned) and an ELF stub, by the locator that reads
// its kind alone.
TEST(Locator, RecordsEndAtTheFirstHeaderThatIsNone) {
  const Bytes record = testing::kvrd_record(1, 1, Bytes(20, 'g'));
  const uint32_t stub_end = 0x100 + 3;  // 5 bytes of padding after a signature
  struct Case {
    const char* what;
    size_t at;
    uint32_t value;
  };
  const Case cases[] = {
      {"a misspelled magic", 0, 0x44525648},
      {"a length shorter than a header and a CRC", 8, 15},
      {"a length reaching past the trailer", 8, 1000},
      {"a length of 2^32 - 1", 8, 0xFFFFFFFFu},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes damaged = record;
    testing::store_u32_le(damaged, c.at, c.value);
    const Bytes pe_file = signature_removed(
        signed_copy(patch_executable(testing::pe_like_stub(stub_end), damaged), 16));
    const Bytes elf_file = patch_executable(elf_like_stub(), damaged);
    for (const bool elf : {false, true}) {
      SCOPED_TRACE(elf ? "ELF" : "PE");
      const Bytes& file = elf ? elf_file : pe_file;
      PatchLayout layout;
      ASSERT_EQ(elf ? locate<reads_elf>(file, layout) : locate<reads_pe>(file, layout),
                Located::found);
      EXPECT_FALSE(layout.behind_stub);
      EXPECT_EQ(layout.trailer, file.size() - trailer_size);
      EXPECT_EQ(layout.stream_size, stream.size());
      EXPECT_EQ(layout.records_start, layout.records_end);
      EXPECT_EQ(layout.damaged_records, c.at != 0) << "a record's magic at the stub's end";
    }
  }
}

// Every read the search makes can fail: each ends it as unreadable, none
// is taken for a file of another kind; behind a PE stub and behind an ELF
// stub, with the stream behind the records and, after a damaged record,
// not (the file then read from its end).
TEST(Locator, AFailedReadEndsTheSearch) {
  const Bytes record = testing::kvrd_record(1, 1, {});
  Bytes damaged = record;
  damaged[0] = 'X';
  using Locate = Located (*)(const Bytes&, PatchLayout&, uint32_t, uint32_t*);
  struct Case {
    const char* what;
    Bytes file;
    Locate locate;
    bool behind_stub;
  };
  const Case cases[] = {
      {"PE", signed_copy(patch_executable(testing::pe_like_stub(0x101), record), 16),
       &locate<reads_pe>, true},
      {"ELF", patch_executable(elf_like_stub(), record), &locate<reads_elf>, true},
      {"ELF, a damaged record", patch_executable(elf_like_stub(), damaged), &locate<reads_elf>,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint32_t reads = 0;
    {
      PatchLayout layout;
      ASSERT_EQ(c.locate(c.file, layout, 0, &reads), Located::found);
      ASSERT_EQ(layout.behind_stub, c.behind_stub);
    }
    ASSERT_GE(reads, 4u);  // headers, one record at least, one trailer at least
    for (uint32_t n = 1; n <= reads; ++n) {
      SCOPED_TRACE(::testing::Message() << "read " << n);
      PatchLayout layout;
      EXPECT_EQ(c.locate(c.file, layout, n, nullptr), Located::unreadable);
    }
    PatchLayout layout;
    EXPECT_EQ(c.locate(Bytes(103, 'x'), layout, 0, nullptr), Located::unreadable);
  }
}

// The maker's stub: right behind its image when it fills the room up to the
// content's end or a padding in front of it, signed or with the signature
// removed; else the file's last bytes.
TEST(Locator, FindsTheStubInAMakersOwnFile) {
  constexpr uint32_t stub_length = 64;
  for (uint32_t k = 0; k < 8; ++k) {
    const uint32_t image_end = 0x100 + k;
    Bytes maker = testing::pe_like_stub(image_end);
    maker.insert(maker.end(), stub_length, 0x5A);
    const Bytes removed = signature_removed(signed_copy(maker, 24));
    for (const Bytes* file : {static_cast<const Bytes*>(&maker), &removed}) {
      for (const Bytes& f : {*file, signed_copy(*file, 24)}) {
        SCOPED_TRACE(::testing::Message() << "image of " << image_end << ", " << f.size() << " bytes");
        BytesReader reader{f};
        uint8_t scratch[header_scratch_size];
        FileBounds bounds;
        ASSERT_TRUE(read_bounds<reads_pe>(reader, uint32_t(f.size()), scratch, bounds));
        EXPECT_EQ(stub_start(bounds, uint32_t(f.size()), stub_length), image_end);
      }
    }
  }
  // Neither a PE nor a stub that fits: the last bytes.
  Bytes other(1000, 'q');
  BytesReader reader{other};
  uint8_t scratch[header_scratch_size];
  FileBounds bounds;
  ASSERT_TRUE(read_bounds<reads_pe>(reader, 1000, scratch, bounds));
  EXPECT_EQ(bounds.kind, FileKind::other);
  EXPECT_EQ(stub_start(bounds, 1000, stub_length), 1000 - stub_length);
  Bytes long_maker = testing::pe_like_stub(0x100);
  long_maker.insert(long_maker.end(), stub_length + 8, 0x5A);
  BytesReader long_reader{long_maker};
  ASSERT_TRUE(read_bounds<reads_pe>(long_reader, uint32_t(long_maker.size()), scratch, bounds));
  EXPECT_EQ(bounds.kind, FileKind::pe);
  EXPECT_EQ(stub_start(bounds, uint32_t(long_maker.size()), stub_length),
            long_maker.size() - stub_length);
}

}  // namespace
}  // namespace korvanel::format
