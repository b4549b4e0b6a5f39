// The parts of a 64-bit little-endian ELF file that the locator reads: the
// program header table and each segment's file data, which end the Linux
// Patcher's stub (stub/trim_elf cuts it right behind them).
//
//   offset  bytes  field
//   0       4      "\x7F" "ELF"
//   4       1      class: 2 for 64-bit
//   5       1      data: 1 for little-endian
//   0x20    8      e_phoff: file offset of the program header table
//   0x36    2      e_phentsize: bytes per program header (56 or more)
//   0x38    2      e_phnum: number of program headers
//
// Program header (e_phentsize bytes, the first 56 read):
//   0x08    8      p_offset: file offset of the segment's data
//   0x20    8      p_filesz: bytes of it in the file
#ifndef KORVANEL_FORMAT_ELF_H
#define KORVANEL_FORMAT_ELF_H

#include <stdint.h>

namespace korvanel::format {

inline constexpr uint32_t elf_magic_size = 4;
inline constexpr char elf_magic[] = "\x7F" "ELF";
inline constexpr uint32_t elf_class_offset = 4;
inline constexpr uint8_t elf_class_64 = 2;
inline constexpr uint32_t elf_data_offset = 5;
inline constexpr uint8_t elf_little_endian = 1;
inline constexpr uint32_t elf_program_table_offset = 0x20;
inline constexpr uint32_t elf_program_entry_size_offset = 0x36;
inline constexpr uint32_t elf_program_count_offset = 0x38;
inline constexpr uint32_t elf_header_size = 64;

inline constexpr uint32_t program_segment_offset = 0x08;
inline constexpr uint32_t program_segment_file_size = 0x20;
inline constexpr uint32_t program_header_size = 56;

}  // namespace korvanel::format

#endif  // KORVANEL_FORMAT_ELF_H
