#include "stub/join_dos_and_windows.h"
#include "tests/support/same_bytes.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

namespace korvanel::stub {
namespace {

uint32_t get16(const Bytes& b, size_t at) { return uint32_t(b[at] | b[at + 1] << 8); }
uint32_t get32(const Bytes& b, size_t at) { return get16(b, at) | get16(b, at + 2) << 16; }
void put16(Bytes& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
void put32(Bytes& b, size_t at, uint32_t v) {
  put16(b, at, v & 0xFFFF);
  put16(b, at + 2, v >> 16);
}
Bytes slice(const Bytes& b, size_t at, size_t count) {
  return Bytes(b.begin() + at, b.begin() + at + count);
}

// A tiny DOS program: an MZ header of `paragraphs` paragraphs with a value in
// every field, a marked byte behind the fixed fields, then `image_size` bytes.
Bytes tiny_dos(size_t image_size = 37, uint32_t paragraphs = 2) {
  Bytes b(paragraphs * 16 + image_size, 0);
  b[0] = 'M';
  b[1] = 'Z';
  put16(b, 0x02, uint32_t(b.size() % 512));
  put16(b, 0x04, uint32_t((b.size() + 511) / 512));
  put16(b, 0x08, paragraphs);
  put16(b, 0x0A, 0x1097);  // minimum allocation
  put16(b, 0x0C, 0x2097);  // maximum allocation
  put16(b, 0x0E, 0x0011);  // SS
  put16(b, 0x10, 0x11B0);  // SP
  put16(b, 0x12, 0xBEEF);  // checksum
  put16(b, 0x14, 0x0003);  // IP
  put16(b, 0x16, 0x0002);  // CS
  put16(b, 0x18, 0x001C);  // relocation table
  put16(b, 0x1A, 0x0007);  // overlay number
  b[0x1C] = 0xA5;
  for (size_t i = 0; i < image_size; ++i) b[paragraphs * 16 + i] = uint8_t(i * 7 + 1);
  return b;
}

// A tiny PE32 program laid out by hand: an MZ header with e_lfanew = 0x40,
// headers up to 0x200, .text and .data with file data, .bss without.
constexpr size_t pe = 0x40, coff = pe + 4, optional = coff + 20, table = optional + 0xE0;
constexpr size_t directories = optional + 96;
constexpr size_t old_headers = 0x200, file_alignment = 0x200;
size_t section(size_t i) { return table + 40 * i; }

Bytes tiny_pe() {
  Bytes b(0x600, 0);
  b[0] = 'M';
  b[1] = 'Z';
  put32(b, 0x3C, pe);
  b[pe] = 'P';
  b[pe + 1] = 'E';
  put16(b, coff + 0, 0x14C);  // i386
  put16(b, coff + 2, 3);      // sections
  put16(b, coff + 16, 0xE0);  // optional header size
  put16(b, coff + 18, 0x102);
  put16(b, optional + 0, 0x10B);
  put32(b, optional + 16, 0x1000);  // entry point
  put32(b, optional + 28, 0x400000);
  put32(b, optional + 32, 0x1000);  // SectionAlignment
  put32(b, optional + 36, file_alignment);
  put32(b, optional + 56, 0x4000);  // SizeOfImage
  put32(b, optional + 60, old_headers);
  put32(b, optional + 64, 0x12345678);  // a stale CheckSum
  put16(b, optional + 68, 3);           // console
  put32(b, optional + 92, 16);
  const char* names[] = {".text", ".data", ".bss"};
  const uint32_t raw[][2] = {{0x200, 0x200}, {0x200, 0x400}, {0, 0}};  // size, pointer
  for (size_t i = 0; i < 3; ++i) {
    for (size_t c = 0; names[i][c] != 0; ++c) b[section(i) + c] = uint8_t(names[i][c]);
    put32(b, section(i) + 8, 0x100);
    put32(b, section(i) + 12, uint32_t(0x1000 * (i + 1)));
    put32(b, section(i) + 16, raw[i][0]);
    put32(b, section(i) + 20, raw[i][1]);
  }
  for (size_t i = old_headers; i < b.size(); ++i) b[i] = uint8_t(i * 13 + 5);
  return b;
}

// The file size the MZ page fields declare, and what DOS loads of it.
size_t mz_file_size(const Bytes& b) {
  return get16(b, 4) * 512 - (get16(b, 2) == 0 ? 0 : 512 - get16(b, 2));
}
size_t mz_load_size(const Bytes& b) { return mz_file_size(b) - get16(b, 8) * 16; }

Bytes join(const Bytes& dos, const Bytes& windows) {
  Bytes joined;
  const std::string error = join_dos_and_windows(dos, windows, joined);
  EXPECT_EQ(error, "");
  return joined;
}

TEST(JoinDos, HeaderGrowsToFourParagraphsKeepingEveryField) {
  const Bytes dos = tiny_dos();
  const Bytes joined = join(dos, tiny_pe());
  EXPECT_EQ(get16(joined, 8), 4u);
  EXPECT_EQ(slice(joined, 0, 2), slice(dos, 0, 2));
  EXPECT_EQ(slice(joined, 0x06, 2), slice(dos, 0x06, 2));
  EXPECT_EQ(slice(joined, 0x0A, 0x20 - 0x0A), slice(dos, 0x0A, 0x20 - 0x0A));
  EXPECT_EQ(slice(joined, 0x20, 0x18), Bytes(0x18, 0));
  EXPECT_EQ(slice(joined, 64, 37), slice(dos, 32, 37));
}

TEST(JoinDos, PageFieldsCountExactlyTheDosPart) {
  for (size_t image : {1, 447, 448, 449, 960, 2122}) {
    const Bytes dos = tiny_dos(image);
    const Bytes joined = join(dos, tiny_pe());
    EXPECT_EQ(mz_file_size(joined), 64 + image) << image;
    EXPECT_EQ(mz_load_size(joined), image) << image;
    EXPECT_EQ(slice(joined, 64, image), slice(dos, 32, image)) << image;
  }
}

TEST(JoinDos, LargerHeaderAndItsRelocationsStayInPlace) {
  Bytes dos = tiny_dos(100, 6);
  put16(dos, 0x06, 2);
  put16(dos, 0x18, 0x40);
  put32(dos, 0x40, 0x00000010);
  put32(dos, 0x44, 0x00010020);
  dos[0x5F] = 0x77;
  const Bytes joined = join(dos, tiny_pe());
  EXPECT_EQ(get16(joined, 8), 6u);
  EXPECT_EQ(slice(joined, 0x06, 0x38 - 0x06), slice(dos, 0x06, 0x38 - 0x06));
  EXPECT_EQ(slice(joined, 0x40, 0x20), slice(dos, 0x40, 0x20));
  EXPECT_EQ(mz_load_size(joined), 100u);
  EXPECT_EQ(slice(joined, 96, 100), slice(dos, 96, 100));
}

TEST(JoinDos, SmallHeaderRelocationsStayWhereTheyAre) {
  Bytes dos = tiny_dos(50, 3);
  put16(dos, 0x06, 5);  // 0x1C..0x30, inside the 48-byte header
  for (size_t i = 0x1C; i < 0x30; ++i) dos[i] = uint8_t(i);
  const Bytes joined = join(dos, tiny_pe());
  EXPECT_EQ(get16(joined, 8), 4u);
  EXPECT_EQ(get16(joined, 0x18), 0x1Cu);
  EXPECT_EQ(slice(joined, 0x1C, 0x14), slice(dos, 0x1C, 0x14));
  EXPECT_EQ(slice(joined, 64, 50), slice(dos, 48, 50));
}

TEST(JoinPe, HeadersFollowTheDosPartEightByteAligned) {
  const Bytes windows = tiny_pe();
  const Bytes joined = join(tiny_dos(), windows);
  const size_t dos_part = 64 + 37, new_pe = get32(joined, 0x3C);
  EXPECT_EQ(new_pe, 104u);
  EXPECT_EQ(slice(joined, dos_part, new_pe - dos_part), Bytes(new_pe - dos_part, 0));
  // Signature, COFF header and optional header as they were, but SizeOfHeaders and CheckSum.
  Bytes expected = slice(windows, pe, table + 3 * 40 - pe);
  Bytes got = slice(joined, new_pe, table + 3 * 40 - pe);
  for (size_t field : {optional + 60, optional + 64}) {
    put32(expected, field - pe, 0);
    put32(got, field - pe, 0);
  }
  for (size_t i = 0; i < 3; ++i) {  // and every PointerToRawData
    put32(expected, section(i) + 20 - pe, 0);
    put32(got, section(i) + 20 - pe, 0);
  }
  EXPECT_SAME_BYTES(got, expected);
}

TEST(JoinPe, SectionsMoveByOneFileAlignmentMultiple) {
  const Bytes windows = tiny_pe();
  const Bytes joined = join(tiny_dos(), windows);
  const size_t new_pe = get32(joined, 0x3C), new_optional = new_pe + (optional - pe);
  const size_t headers_end = new_pe + (table - pe) + 3 * 40;
  const size_t new_headers = get32(joined, new_optional + 60);
  EXPECT_EQ(new_headers % file_alignment, 0u);
  EXPECT_GE(new_headers, headers_end);
  EXPECT_LT(new_headers, headers_end + file_alignment);
  EXPECT_EQ(slice(joined, headers_end, new_headers - headers_end),
            Bytes(new_headers - headers_end, 0));
  const size_t shift = new_headers - old_headers;
  const size_t new_table = new_pe + (table - pe);
  EXPECT_EQ(get32(joined, new_table + 20), 0x200 + shift);
  EXPECT_EQ(get32(joined, new_table + 40 + 20), 0x400 + shift);
  EXPECT_EQ(get32(joined, new_table + 80 + 20), 0u);  // .bss has no file data
  EXPECT_EQ(joined.size(), new_headers + windows.size() - old_headers);
  EXPECT_EQ(slice(joined, new_headers, 0x400), slice(windows, old_headers, 0x400));
}

TEST(JoinPe, SectionsMoveBackWhenTheNewHeadersAreSmaller) {
  Bytes windows = tiny_pe();
  windows.insert(windows.begin() + old_headers, 0x400, 0);  // old headers of 0x600 bytes
  put32(windows, optional + 60, 0x600);
  put32(windows, section(0) + 20, 0x600);
  put32(windows, section(1) + 20, 0x800);
  const Bytes joined = join(tiny_dos(), windows);
  const size_t new_table = get32(joined, 0x3C) + (table - pe);
  EXPECT_EQ(get32(joined, get32(joined, 0x3C) + (optional - pe) + 60), 0x200u);
  EXPECT_EQ(get32(joined, new_table + 20), 0x200u);
  EXPECT_EQ(get32(joined, new_table + 40 + 20), 0x400u);
  EXPECT_EQ(slice(joined, 0x200, 0x400), slice(windows, 0x600, 0x400));
}

// The checksum computed another way: all words summed wide, folded once at the end.
uint32_t wide_checksum(Bytes file, size_t field) {
  put32(file, field, 0);
  uint64_t sum = 0;
  for (size_t i = 0; i < file.size(); i += 2) {
    sum += file[i] | (i + 1 < file.size() ? file[i + 1] << 8 : 0);
  }
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return uint32_t(sum + file.size());
}

TEST(JoinPe, ChecksumIsTheFoldedWordSumPlusLength) {
  EXPECT_EQ(pe_checksum({0x01, 0x02, 0x03}, 100), 0x0201u + 0x0003u + 3u);
  EXPECT_EQ(pe_checksum({0xFF, 0xFF, 0x02, 0x00}, 100), 2u + 4u);
  EXPECT_EQ(pe_checksum({0xFF, 0xFF, 0x02, 0x00, 0x33, 0x44, 0x55, 0x66}, 4), 2u + 8u);
  for (size_t image : {37, 38, 1000}) {
    const Bytes joined = join(tiny_dos(image), tiny_pe());
    const size_t field = get32(joined, 0x3C) + (optional - pe) + 64;
    EXPECT_EQ(get32(joined, field), wide_checksum(joined, field)) << image;
    EXPECT_NE(get32(joined, field), 0x12345678u);
  }
}

// A debug directory in .data: one entry whose data lies in .data, one without file data.
Bytes pe_with_debug_directory(uint32_t pointer) {
  Bytes b = tiny_pe();
  put32(b, directories + 8 * 6, 0x2000);
  put32(b, directories + 8 * 6 + 4, 2 * 28);
  for (size_t i = 0x400; i < 0x400 + 2 * 28; ++i) b[i] = 0;
  put32(b, 0x400 + 12, 2);        // Type: CodeView
  put32(b, 0x400 + 16, 0x20);     // SizeOfData
  put32(b, 0x400 + 20, 0x2040);   // AddressOfRawData
  put32(b, 0x400 + 24, pointer);  // PointerToRawData
  return b;
}

TEST(JoinPe, DebugEntriesFilePointersMoveWithTheirSections) {
  const Bytes joined = join(tiny_dos(), pe_with_debug_directory(0x440));
  const size_t new_data = get32(joined, get32(joined, 0x3C) + (table - pe) + 40 + 20);
  const size_t shift = new_data - 0x400;
  EXPECT_EQ(get32(joined, new_data + 24), 0x440 + shift);
  EXPECT_EQ(get32(joined, new_data + 20), 0x2040u);
  EXPECT_EQ(get32(joined, new_data + 28 + 24), 0u);
}

// A PE like tiny_pe with a .rsrc section (writable, as windres makes it)
// behind .data and a debug directory in .data: one entry whose data lie in
// .data, one in .rsrc, one without file data.
Bytes pe_with_everything_that_moves() {
  Bytes b = pe_with_debug_directory(0x440);
  b.resize(0x800, 0);
  for (size_t i = 0x600; i < 0x800; ++i) b[i] = uint8_t(i * 3 + 1);
  put16(b, coff + 2, 4);
  // .bss stays the last entry; .rsrc takes the third.
  for (size_t c = 0; c < 40; ++c) b[section(3) + c] = b[section(2) + c];
  const char name[] = ".rsrc";
  for (size_t c = 0; c < 8; ++c) b[section(2) + c] = c < 5 ? uint8_t(name[c]) : 0;
  put32(b, section(2) + 8, 0x100);
  put32(b, section(2) + 12, 0x3000);
  put32(b, section(2) + 16, 0x200);
  put32(b, section(2) + 20, 0x600);
  put32(b, section(2) + 36, 0xC0000040);
  put32(b, section(3) + 12, 0x4000);
  put32(b, directories + 8 * 6 + 4, 3 * 28);
  for (size_t i = 0x400 + 56; i < 0x400 + 84; ++i) b[i] = 0;
  put32(b, 0x400 + 28 + 24, 0x610);  // the second entry's data in .rsrc
  put32(b, 0x400 + 28 + 16, 0x10);
  put32(b, 0x400 + 56 + 12, 2);      // the third has none
  return b;
}

// DOS parts of every size class: the PE headers stay in their 0x200 bytes
// (shift 0), need one or more file alignments more, and every file pointer
// moves with the sections: PointerToRawData, the debug entries', the
// sections' end at 0x38; the bytes land where the pointers say.
TEST(JoinPe, EveryFilePointerMovesWithTheSections) {
  struct Case {
    size_t image;  // bytes of the DOS program's image
    size_t shift;  // how far the sections move
  };
  const Case cases[] = {{37, 0}, {200, 0x200}, {700, 0x400}, {1500, 0x600}};
  const Bytes windows = pe_with_everything_that_moves();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image);
    const Bytes joined = join(tiny_dos(c.image), windows);
    const size_t new_pe = get32(joined, 0x3C);
    const size_t new_table = new_pe + (table - pe);
    EXPECT_EQ(get32(joined, new_pe + (optional - pe) + 60), old_headers + c.shift);
    const uint32_t raw[] = {0x200, 0x400, 0x600, 0};
    for (size_t i = 0; i < 4; ++i) {
      const uint32_t expected = raw[i] == 0 ? 0 : uint32_t(raw[i] + c.shift);
      EXPECT_EQ(get32(joined, new_table + 40 * i + 20), expected) << "section " << i;
      // The bytes moved whole; .data's three debug entries hold the pointers checked below.
      const size_t skip = i == 1 ? 3 * 28 : 0;
      if (raw[i] != 0) {
        EXPECT_EQ(slice(joined, expected + skip, 0x200 - skip),
                  slice(windows, raw[i] + skip, 0x200 - skip));
      }
    }
    const size_t debug = 0x400 + c.shift;
    EXPECT_EQ(get32(joined, debug + 24), 0x440 + c.shift);
    EXPECT_EQ(get32(joined, debug + 28 + 24), 0x610 + c.shift);
    EXPECT_EQ(get32(joined, debug + 56 + 24), 0u);
    EXPECT_EQ(get32(joined, debug + 20), 0x2040u);  // an address, which does not move
    EXPECT_EQ(joined.size(), windows.size() + c.shift);
    EXPECT_EQ(get32(joined, 0x38), joined.size());
  }
}

TEST(JoinPe, ResourcesBecomeReadOnlyOtherSectionsKeepTheirFlags) {
  const Bytes joined = join(tiny_dos(), pe_with_everything_that_moves());
  const size_t new_table = get32(joined, 0x3C) + (table - pe);
  EXPECT_EQ(get32(joined, new_table + 2 * 40 + 36), 0x40000040u);
  const Bytes windows = pe_with_everything_that_moves();
  for (size_t i : {0, 1, 3}) {
    EXPECT_EQ(get32(joined, new_table + 40 * i + 36), get32(windows, section(i) + 36)) << i;
  }
}

struct Refusal {
  const char* what;
  std::function<void(Bytes& dos, Bytes& windows)> change;
  const char* message;
};

TEST(Join, RefusesWhatTheMoveWouldBreak) {
  const Refusal refusals[] = {
      {"DOS file not MZ", [](Bytes& d, Bytes&) { d[0] = 'X'; }, "not an MZ executable"},
      {"DOS data behind the image", [](Bytes& d, Bytes&) { d.push_back(0); }, "declares 69 bytes"},
      {"DOS file cut", [](Bytes& d, Bytes&) { d.pop_back(); }, "but the file has 68"},
      {"DOS relocations over e_lfanew",
       [](Bytes& d, Bytes&) {
         d = tiny_dos(37, 5);
         put16(d, 0x06, 9);
       },
       "covers bytes 0x38..0x3F"},
      {"DOS relocations over the sections' end only",
       [](Bytes& d, Bytes&) {
         d = tiny_dos(37, 5);
         put16(d, 0x06, 8);
       },
       "covers bytes 0x38..0x3F"},
      {"no PE signature", [](Bytes&, Bytes& w) { w[pe + 1] = 'X'; }, "no PE signature"},
      {"PE32+", [](Bytes&, Bytes& w) { put16(w, optional, 0x20B); }, "not PE32"},
      {"certificate table",
       [](Bytes&, Bytes& w) {
         put32(w, directories + 8 * 4, 0x600);
         put32(w, directories + 8 * 4 + 4, 0x10);
       },
       "certificate table"},
      {"overlay", [](Bytes&, Bytes& w) { w.push_back(0); }, "1 bytes behind its last section"},
      {"COFF symbol table", [](Bytes&, Bytes& w) { put32(w, coff + 8, 0x500); }, "symbol table"},
      {"COFF line numbers", [](Bytes&, Bytes& w) { put32(w, section(1) + 28, 0x500); },
       "line numbers"},
      {"unaligned PointerToRawData", [](Bytes&, Bytes& w) { put32(w, section(1) + 20, 0x410); },
       "not a FileAlignment multiple"},
      {"unaligned SizeOfHeaders", [](Bytes&, Bytes& w) { put32(w, optional + 60, 0x1F0); },
       "SizeOfHeaders 0x1F0"},
      {"section alignment below a page", [](Bytes&, Bytes& w) { put32(w, optional + 32, 0x200); },
       "SectionAlignment 0x200"},
      {"directory in the headers", [](Bytes&, Bytes& w) { put32(w, directories + 8, 0x180); },
       "data directory 1 lies in its headers"},
      {"debug data outside the sections",
       [](Bytes&, Bytes& w) { w = pe_with_debug_directory(0x5F0); },
       "debug entry 1 points outside"},
      {"section table does not fit", [](Bytes& d, Bytes&) { d = tiny_dos(0x1000 - 64 - 0x100); },
       "fit in front of the first section"},
  };
  for (const Refusal& r : refusals) {
    Bytes dos = tiny_dos(), windows = tiny_pe(), joined;
    r.change(dos, windows);
    const std::string error = join_dos_and_windows(dos, windows, joined);
    EXPECT_NE(error.find(r.message), std::string::npos) << r.what << ": " << error;
  }
}

TEST(Join, HeadersThatJustFitAreAccepted) {
  Bytes joined;
  // DOS part 0xE00 bytes, PE headers 4 + 20 + 0xE0 + 120 = 0x17C: 0xF7C, rounded up 0x1000.
  EXPECT_EQ(join_dos_and_windows(tiny_dos(0xE00 - 64), tiny_pe(), joined), "");
  EXPECT_EQ(get32(joined, get32(joined, 0x3C) + (optional - pe) + 60), 0x1000u);
}

// A fresh directory under the system's temporary one, removed at the end.
class JoinFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("join_test_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string path(const char* name) const { return (dir_ / name).string(); }
  void write(const char* name, const Bytes& bytes) const {
    FILE* file = fopen(path(name).c_str(), "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    ASSERT_EQ(fclose(file), 0);
  }
  std::filesystem::path dir_;
};

TEST_F(JoinFiles, WritesTheJoinedFileUnderItsNameOnly) {
  write("DOS.EXE", tiny_dos());
  write("WIN.EXE", tiny_pe());
  EXPECT_EQ(join_files(path("DOS.EXE").c_str(), path("WIN.EXE").c_str(), path("OUT.EXE").c_str()),
            0);
  std::FILE* written = std::fopen(path("OUT.EXE").c_str(), "rb");
  ASSERT_NE(written, nullptr);
  Bytes bytes(std::filesystem::file_size(path("OUT.EXE")));
  EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), written), bytes.size());
  std::fclose(written);
  EXPECT_SAME_BYTES(bytes, join(tiny_dos(), tiny_pe()));
  EXPECT_FALSE(std::filesystem::exists(path("OUT.EXE.partial")));
}

TEST_F(JoinFiles, ARefusalLeavesNothingBehind) {
  Bytes overlay = tiny_pe();
  overlay.push_back(0);
  write("DOS.EXE", tiny_dos());
  write("WIN.EXE", overlay);
  EXPECT_EQ(join_files(path("DOS.EXE").c_str(), path("WIN.EXE").c_str(), path("OUT.EXE").c_str()),
            1);
  EXPECT_EQ(join_files(path("NONE.EXE").c_str(), path("WIN.EXE").c_str(), path("OUT.EXE").c_str()),
            1);
  EXPECT_FALSE(std::filesystem::exists(path("OUT.EXE")));
  EXPECT_FALSE(std::filesystem::exists(path("OUT.EXE.partial")));
}

}  // namespace
}  // namespace korvanel::stub
