// trim_elf INPUT OUTPUT
//
// Writes OUTPUT, the ELF64 little-endian program INPUT without anything
// behind the file data of its segments. To run a program the kernel reads
// only the ELF header, the program header table and the segments' file data
// (p_offset, p_filesz); what a linker or objcopy leaves behind them, the
// section name table and the section header table, serves tools only. So
// OUTPUT is INPUT up to
//   max(64, e_phoff + e_phnum * 56, every p_offset + p_filesz)
// with e_shoff, e_shnum and e_shstrndx (0x28, 0x3C, 0x3E) set to 0: it has
// no section headers. Every other byte is kept.
//
// Refused, with exit status 1 and no output: a file shorter than the ELF
// header; one not ELF64, not little-endian or not of ELF version 1; one that
// is no executable (ET_EXEC) or position-independent executable (ET_DYN); an
// ELF header size other than 64 or a program header size other than 56; no
// program headers, or their count kept in a section header (0xFFFF); a
// program header table or a segment's file data that lies, even in part,
// outside the file.
#include "stub/trim_elf.h"

#include <stdio.h>

#include <algorithm>

#include "format/bytes.h"

namespace korvanel::stub {
namespace {

using namespace format;

// ELF header fields.
constexpr size_t ident_class = 4, ident_data = 5, ident_version = 6;
constexpr size_t elf_type = 0x10;
constexpr size_t elf_phoff = 0x20, elf_shoff = 0x28;
constexpr size_t elf_ehsize = 0x34, elf_phentsize = 0x36, elf_phnum = 0x38;
constexpr size_t elf_shnum = 0x3C, elf_shstrndx = 0x3E;
constexpr uint64_t elf_header_size = 64;

// Program header fields.
constexpr size_t segment_offset = 0x08, segment_file_size = 0x20;
constexpr uint64_t program_header_size = 56;

constexpr uint8_t class_64 = 2, data_little_endian = 1, current_version = 1;
constexpr uint16_t type_executable = 2, type_shared = 3;
constexpr uint16_t count_in_section_header = 0xFFFF;

uint16_t load_u16(const Bytes& file, size_t at) { return load_u16_le(file.data() + at); }

uint64_t load_u64(const Bytes& file, uint64_t at) { return load_u64_le(file.data() + at); }

void store_zeros(Bytes& file, size_t at, size_t count) {
  std::fill_n(file.begin() + at, count, uint8_t(0));
}

// True when the `count` bytes at `offset` lie inside the file.
bool inside(const Bytes& file, uint64_t offset, uint64_t count) {
  return offset <= file.size() && count <= file.size() - offset;
}

}  // namespace

std::string trim_elf(Bytes& file) {
  // The ELF header.
  if (file.size() < elf_header_size) return "it is shorter than an ELF header";
  if (file[0] != 0x7F || file[1] != 'E' || file[2] != 'L' || file[3] != 'F') {
    return "it is no ELF file";
  }
  if (file[ident_class] != class_64) return "it is not 64-bit ELF";
  if (file[ident_data] != data_little_endian) return "it is not little-endian ELF";
  if (file[ident_version] != current_version) return "its ELF version is unknown";
  const uint16_t type = load_u16(file, elf_type);
  if (type != type_executable && type != type_shared) return "it is no executable";
  if (load_u16(file, elf_ehsize) != elf_header_size) return "its ELF header is not 64 bytes";
  if (load_u16(file, elf_phentsize) != program_header_size) {
    return "its program headers are not 56 bytes each";
  }
  const uint16_t count = load_u16(file, elf_phnum);
  if (count == 0) return "it has no program headers";
  if (count == count_in_section_header) return "its program header count is in a section header";

  // The program header table and the segments' file data.
  const uint64_t table = load_u64(file, elf_phoff);
  const uint64_t table_size = count * program_header_size;
  if (table < elf_header_size || !inside(file, table, table_size)) {
    return "its program headers lie outside the file";
  }
  uint64_t end = table + table_size;
  for (uint64_t header = table; header < table + table_size; header += program_header_size) {
    const uint64_t offset = load_u64(file, header + segment_offset);
    const uint64_t size = load_u64(file, header + segment_file_size);
    if (!inside(file, offset, size)) return "a segment's file data lies outside the file";
    end = std::max(end, offset + size);
  }

  // Cut behind the last of them; no section headers remain.
  file.resize(end);
  store_zeros(file, elf_shoff, 8);
  store_zeros(file, elf_shnum, 2);
  store_zeros(file, elf_shstrndx, 2);
  return "";
}

int trim_elf_file(const char* input_path, const char* output_path) {
  Bytes file;
  if (!read_file(input_path, file)) {
    fprintf(stderr, "trim_elf: cannot read %s\n", input_path);
    return 1;
  }
  if (std::string error = trim_elf(file); !error.empty()) {
    fprintf(stderr, "trim_elf: cannot trim %s: %s\n", input_path, error.c_str());
    return 1;
  }
  if (!write_file_whole(output_path, file)) {
    fprintf(stderr, "trim_elf: cannot write %s\n", output_path);
    return 1;
  }
  return 0;
}

}  // namespace korvanel::stub
