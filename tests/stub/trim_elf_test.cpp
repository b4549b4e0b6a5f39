#include "stub/trim_elf.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <regex>

#include "format/locator.h"
#include "tests/support/memory_reader.h"
#include "tests/support/same_bytes.h"

namespace korvanel::stub {
namespace {

void put16(Bytes& b, size_t at, uint64_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
void put64(Bytes& b, size_t at, uint64_t v) {
  for (size_t i = 0; i < 8; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// A tiny static ELF64 program laid out by hand as a linker and objcopy leave
// one: the ELF header, three program headers at 0x40 (code and data from
// offset 0 to code_end, a .bss-like segment with no file data, the stack),
// then the section name table and section headers up to 0x300.
constexpr size_t table = 0x40, header_size = 56;
constexpr uint64_t code_end = 0x1A3, file_size = 0x300;
size_t program_header(size_t i) { return table + header_size * i; }

Bytes tiny_elf() {
  Bytes b(file_size);
  for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(i * 11 + 3);
  b[0] = 0x7F;
  b[1] = 'E';
  b[2] = 'L';
  b[3] = 'F';
  b[4] = 2;            // 64-bit
  b[5] = 1;            // little-endian
  b[6] = 1;            // version
  put16(b, 0x10, 2);   // ET_EXEC
  put16(b, 0x12, 62);  // x86-64
  put64(b, 0x20, table);
  put64(b, 0x28, 0x200);  // section headers
  put16(b, 0x34, 64);
  put16(b, 0x36, header_size);
  put16(b, 0x38, 3);
  put16(b, 0x3A, 64);
  put16(b, 0x3C, 4);                                                  // sections
  put16(b, 0x3E, 3);                                                  // their name table
  const uint64_t segments[][2] = {{0, code_end}, {0x40, 0}, {0, 0}};  // offset, file size
  for (size_t i = 0; i < 3; ++i) {
    put64(b, program_header(i) + 0x08, segments[i][0]);
    put64(b, program_header(i) + 0x20, segments[i][1]);
  }
  return b;
}

// `original` up to `end` without its section headers.
Bytes trimmed(const Bytes& original, uint64_t end) {
  Bytes b(original.begin(), original.begin() + end);
  put64(b, 0x28, 0);
  put16(b, 0x3C, 0);
  put16(b, 0x3E, 0);
  return b;
}

// Where the locator, which the Patcher finds records and its stream with,
// says the ELF file `file` has its stub end; 0 when it reads no ELF file.
uint64_t located_stub_end(const Bytes& file) {
  korvanel::testing::MemoryReader reader{file};
  uint8_t scratch[format::header_scratch_size];
  format::FileBounds bounds;
  EXPECT_TRUE(format::read_bounds<format::reads_elf>(reader, uint32_t(file.size()), scratch, bounds));
  return bounds.kind == format::FileKind::elf ? bounds.stub_end : 0;
}

struct Trim {
  const char* what;
  std::function<void(Bytes&)> change;
  uint64_t end;
};

TEST(TrimElf, CutsBehindTheLastFileDataAndDropsTheSectionHeaders) {
  const Trim trims[] = {
      {"code segment ends last", [](Bytes&) {}, code_end},
      {"a position-independent executable", [](Bytes& b) { put16(b, 0x10, 3); }, code_end},
      {"a later segment ends last",
       [](Bytes& b) {
         put64(b, program_header(1) + 0x08, 0x1F0);
         put64(b, program_header(1) + 0x20, 0x20);
       },
       0x210},
      {"segment data up to the file's end",
       [](Bytes& b) { put64(b, program_header(0) + 0x20, file_size); }, file_size},
      {"program header table behind every segment",
       [](Bytes& b) {
         std::copy_n(b.begin() + table, 3 * header_size, b.begin() + 0x200);
         put64(b, 0x20, 0x200);
       },
       0x200 + 3 * header_size},
      {"already trimmed", [](Bytes& b) { b = trimmed(b, code_end); }, code_end},
  };
  for (const Trim& t : trims) {
    Bytes file = tiny_elf();
    t.change(file);
    const Bytes original = file;
    EXPECT_EQ(trim_elf(file), "") << t.what;
    EXPECT_SAME_BYTES(file, trimmed(original, t.end)) << t.what;
    // The locator reads the stub's end where trim_elf cuts, before and after the cut.
    EXPECT_EQ(located_stub_end(original), t.end) << t.what;
    EXPECT_EQ(located_stub_end(file), t.end) << t.what;
  }
}

struct Refusal {
  const char* what;
  std::function<void(Bytes&)> change;
  const char* message;
};

TEST(TrimElf, RefusesWhatItCannotCutSafely) {
  const uint64_t huge = ~uint64_t(0);
  const Refusal refusals[] = {
      {"empty file", [](Bytes& b) { b.clear(); }, "shorter than an ELF header"},
      {"header cut", [](Bytes& b) { b.resize(63); }, "shorter than an ELF header"},
      {"no ELF magic", [](Bytes& b) { b[1] = 'X'; }, "no ELF file"},
      {"32-bit", [](Bytes& b) { b[4] = 1; }, "not 64-bit"},
      {"big-endian", [](Bytes& b) { b[5] = 2; }, "not little-endian"},
      {"unknown version", [](Bytes& b) { b[6] = 0; }, "ELF version is unknown"},
      {"relocatable object", [](Bytes& b) { put16(b, 0x10, 1); }, "no executable"},
      {"core file", [](Bytes& b) { put16(b, 0x10, 4); }, "no executable"},
      {"ELF header is not 64", [](Bytes& b) { put16(b, 0x34, 52); }, "ELF header is not 64"},
      {"not 56 bytes", [](Bytes& b) { put16(b, 0x36, 32); }, "not 56 bytes"},
      {"no program headers", [](Bytes& b) { put16(b, 0x38, 0); }, "no program headers"},
      {"count in a section header", [](Bytes& b) { put16(b, 0x38, 0xFFFF); },
       "count is in a section header"},
      {"program headers in the ELF header", [](Bytes& b) { put64(b, 0x20, 0x10); },
       "program headers lie outside"},
      {"program headers past the end", [](Bytes& b) { put64(b, 0x20, file_size); },
       "program headers lie outside"},
      {"program headers partly past the end",
       [](Bytes& b) { put64(b, 0x20, file_size - 3 * header_size + 1); },
       "program headers lie outside"},
      {"more program headers than the file holds", [](Bytes& b) { put16(b, 0x38, 13); },
       "program headers lie outside"},
      {"program header offset wrapping around", [huge](Bytes& b) { put64(b, 0x20, huge - 8); },
       "program headers lie outside"},
      {"segment past the end", [](Bytes& b) { put64(b, program_header(1) + 0x08, file_size + 1); },
       "file data lies outside"},
      {"segment data partly past the end",
       [](Bytes& b) { put64(b, program_header(0) + 0x20, file_size + 1); },
       "file data lies outside"},
      {"segment size wrapping around",
       [huge](Bytes& b) {
         put64(b, program_header(2) + 0x08, 0x10);
         put64(b, program_header(2) + 0x20, huge - 8);
       },
       "file data lies outside"},
  };
  for (const Refusal& r : refusals) {
    Bytes file = tiny_elf();
    r.change(file);
    const Bytes original = file;
    const std::string error = trim_elf(file);
    EXPECT_NE(error.find(r.message), std::string::npos) << r.what << ": " << error;
    EXPECT_SAME_BYTES(file, original) << r.what;
  }
}

// A fresh directory under the system's temporary one, removed at the end.
class TrimElfFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("trim_elf_test_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string path(const char* name) const { return (dir_ / name).string(); }
  std::filesystem::path dir_;
};

TEST_F(TrimElfFile, WritesTheTrimmedFileUnderItsNameOnly) {
  ASSERT_TRUE(write_file(path("IN").c_str(), tiny_elf()));
  EXPECT_EQ(trim_elf_file(path("IN").c_str(), path("OUT").c_str()), 0);
  Bytes written;
  ASSERT_TRUE(read_file(path("OUT").c_str(), written));
  EXPECT_SAME_BYTES(written, trimmed(tiny_elf(), code_end));
  EXPECT_FALSE(std::filesystem::exists(path("OUT.partial")));
}

TEST_F(TrimElfFile, ARefusalLeavesNothingBehind) {
  Bytes cut = tiny_elf();
  cut.resize(0x50);
  ASSERT_TRUE(write_file(path("IN").c_str(), cut));
  EXPECT_EQ(trim_elf_file(path("IN").c_str(), path("OUT").c_str()), 1);
  EXPECT_EQ(trim_elf_file(path("NONE").c_str(), path("OUT").c_str()), 1);
  EXPECT_FALSE(std::filesystem::exists(path("OUT")));
  EXPECT_FALSE(std::filesystem::exists(path("OUT.partial")));
}

#ifdef KORVANEL_POSIX_STUB_PATH
// What readelf(1) prints for `option` on the built Linux stub.
std::string readelf(const char* option) {
  const std::string command =
      std::string("readelf --wide ") + option + " " + KORVANEL_POSIX_STUB_PATH;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "";
  std::string out;
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
  EXPECT_EQ(pclose(pipe), 0) << command;
  return out;
}

// The stub a native maker carries: no section headers, and its last byte is
// the last byte of a segment's file data.
TEST(TrimmedStub, HasNoSectionHeadersAndEndsAtItsLastSegmentsData) {
  const std::string header = readelf("--file-header");
  EXPECT_NE(header.find("Start of section headers:          0 "), std::string::npos) << header;
  EXPECT_NE(header.find("Number of section headers:         0\n"), std::string::npos) << header;
  const std::string segments = readelf("--program-headers");
  // Type Offset VirtAddr PhysAddr FileSiz ...
  const std::regex row(R"(\n +[A-Z_]+ +0x([0-9a-f]+) +0x[0-9a-f]+ +0x[0-9a-f]+ +0x([0-9a-f]+) )");
  uint64_t end = 0;
  size_t rows = 0;
  for (std::sregex_iterator it(segments.begin(), segments.end(), row), last; it != last; ++it) {
    end = std::max<uint64_t>(
        end, std::stoull((*it)[1], nullptr, 16) + std::stoull((*it)[2], nullptr, 16));
    ++rows;
  }
  ASSERT_GT(rows, 0u) << segments;
  EXPECT_EQ(std::filesystem::file_size(KORVANEL_POSIX_STUB_PATH), end) << segments;
  Bytes stub(std::filesystem::file_size(KORVANEL_POSIX_STUB_PATH));
  FILE* file = fopen(KORVANEL_POSIX_STUB_PATH, "rb");
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(fread(stub.data(), 1, stub.size(), file), stub.size());
  fclose(file);
  EXPECT_EQ(located_stub_end(stub), end);
}
#endif

}  // namespace
}  // namespace korvanel::stub
