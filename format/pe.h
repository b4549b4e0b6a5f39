// The parts of a PE file's layout that the programs read or write: where the
// PE headers stand, the checksum field, the data directories (the certificate
// table's in particular) and the section table. The joining tool builds its
// PE files with them; the locator (format/locator.h) reads a PE's headers and
// finds what stands in front of a signing tool's certificate table with them;
// the maker writes a patch executable's checksum with them.
//
// All numbers little-endian. Offsets of the COFF header, optional header and
// section table fields count from the start of that header or entry.
//
//   file offset      bytes  content
//   0x38             4      end of the sections' file data (the joining tool's)
//   0x3C             4      e_lfanew: file offset P of the PE signature
//   P                4      "PE\0\0"
//   P + 4            20     COFF header
//   P + 24           SizeOfOptionalHeader (COFF field)
//                           optional header, PE32: magic 0x10B ... CheckSum at
//                           64 ... data directories at 96 (8 bytes each)
//   behind it        40 per section (COFF field NumberOfSections)
//                           section table
//
// A signing tool (osslsigncode, signtool) pads the file with 0 to 7 zero bytes
// to a multiple of 8 and appends its certificate table there; data directory
// 4 holds the table's file offset (not an RVA, unlike the others) and size.
#ifndef KORVANEL_FORMAT_PE_H
#define KORVANEL_FORMAT_PE_H

#include <stdint.h>

#include "format/bytes.h"

namespace korvanel::format {

// The MZ header's field that points to the PE headers (e_lfanew), and the
// reserved field in front of it where the joining tool records the end of
// the PE sections' file data: where the stub of a patch executable ends and
// its stream begins, or where the maker's image ends and its stub begins.
// DOS and Windows read neither as part of the DOS program.
inline constexpr uint32_t mz_sections_end_offset = 0x38;
inline constexpr uint32_t mz_new_header_offset = 0x3C;

inline constexpr uint32_t pe_signature_size = 4;
inline constexpr uint32_t pe_signature = 0x4550;  // "PE\0\0"
// COFF header, behind the signature.
inline constexpr uint32_t coff_offset = pe_signature_size;
inline constexpr uint32_t coff_section_count = 2;
inline constexpr uint32_t coff_symbol_table = 8;
inline constexpr uint32_t coff_optional_header_size = 16;
inline constexpr uint32_t coff_size = 20;
// Optional header (PE32), behind the COFF header.
inline constexpr uint32_t optional_offset = coff_offset + coff_size;
inline constexpr uint16_t pe32_magic = 0x10B;
inline constexpr uint32_t optional_section_alignment = 32;
inline constexpr uint32_t optional_file_alignment = 36;
inline constexpr uint32_t optional_headers_size = 60;
inline constexpr uint32_t optional_checksum = 64;
inline constexpr uint32_t optional_directory_count = 92;
inline constexpr uint32_t optional_directories = 96;
inline constexpr uint32_t directory_size = 8;  // offset (an RVA but for certificates), size
inline constexpr uint32_t directory_certificates = 4;
inline constexpr uint32_t directory_debug = 6;
// Section table entries.
inline constexpr uint32_t section_size = 40;
inline constexpr uint32_t section_virtual_address = 12;
inline constexpr uint32_t section_raw_size = 16;
inline constexpr uint32_t section_raw_pointer = 20;
inline constexpr uint32_t section_relocations = 24;
inline constexpr uint32_t section_line_numbers = 28;
inline constexpr uint32_t section_characteristics = 36;
// Section characteristics: the section's memory is writable.
inline constexpr uint32_t section_memory_write = 0x80000000;
// Debug directory entries.
inline constexpr uint32_t debug_entry_size = 28;
inline constexpr uint32_t debug_data_size = 16;
inline constexpr uint32_t debug_raw_pointer = 24;

// A signing tool's padding in front of its certificate table: fewer bytes than this.
inline constexpr uint32_t certificate_alignment = 8;

// The file offset of the certificate table's directory entry from the PE
// signature on.
inline constexpr uint32_t certificate_entry_offset =
    optional_offset + optional_directories + directory_certificates * directory_size;

// True when the `count` bytes `offset` bytes behind the PE signature lie
// inside a file of `file_size` bytes whose e_lfanew is `pe`: what a reader
// checks before it reads a field of the PE headers. No sum can wrap.
inline constexpr bool pe_headers_fit(uint32_t pe, uint32_t offset, uint32_t count,
                                     uint32_t file_size) {
  return file_size >= offset + count && pe <= file_size - offset - count;
}

// True when a certificate table entry (`table` offset, `size` bytes) of a file
// of `file_size` bytes describes a table that ends exactly at the file's end.
// A table of size 0, or one that reaches past the end or ends before it, is
// a damaged entry: the file is read as if unsigned. This and file_is_signed
// are always inlined, so the Patchers compile to the same code as with the
// checks written in place (the Windows one's compiler otherwise differs).
[[gnu::always_inline]] inline constexpr bool certificate_table_ends_file(uint32_t table,
                                                                         uint32_t size,
                                                                         uint32_t file_size) {
  // With the table's start inside the file, the sum can only meet the file's
  // end by a size of 1 to file_size - table: a sum that wraps past 2^32
  // is below the start.
  return table < file_size && table + size == file_size;
}

// True when a file of `file_size` bytes is signed: its certificate table
// entry (`table`, `table_size`) describes a table that ends the file and
// begins behind the sections' file data (`sections_end`, the number at
// 0x38). The content the signing tool signed then ends at `table`, followed
// by its padding and the table; otherwise the file is read as unsigned and
// its content ends with it.
[[gnu::always_inline]] inline constexpr bool file_is_signed(uint32_t sections_end, uint32_t table,
                                                            uint32_t table_size,
                                                            uint32_t file_size) {
  return certificate_table_ends_file(table, table_size, file_size) && sections_end <= table;
}

// The checksum of a PE file as Windows computes it for a file: its 16-bit
// little-endian words (a last odd byte as a word of its own) summed with
// every carry out of bit 15 folded back in, the 4 bytes of the CheckSum field
// at file offset `field` counted as zero, plus the file's length. Bytes are
// added in file order, in pieces of any size, the field's as they stand.
struct PeChecksum {
  uint32_t field = 0;   // file offset of the CheckSum field
  uint32_t sum = 0;
  uint32_t length = 0;  // bytes added so far

  void add(const uint8_t* bytes, uint16_t count) {
    // At most 65,535 bytes of 0xFF00 at most, on top of a folded sum: no overflow.
    uint16_t i = 0;
    // A piece clear of the field (whose start lies at or behind the piece's
    // end, or 4 or more bytes in front of its start; the differences wrap to
    // far above either bound otherwise) is summed a word at a time, as a
    // whole patch executable is but for its first piece.
    if (field - length >= count && length - field >= 4) {
      if ((length & 1) != 0 && count != 0) sum += uint32_t(bytes[i++]) << 8;
      // Four bytes at a time: as 2^16 leaves 1 modulo 0xFFFF, the modulus of
      // a folded sum, a 32-bit number of two words counts as their sum, and
      // so does a 64-bit sum of such numbers once folded.
      uint64_t wide = 0;
      for (; count - i >= 4; i = uint16_t(i + 4)) wide += load_u32_le(bytes + i);
      while ((wide >> 16) != 0) wide = (wide & 0xFFFF) + (wide >> 16);
      sum += uint32_t(wide);
      for (; count - i >= 2; i = uint16_t(i + 2)) {
        sum += uint32_t(bytes[i]) | uint32_t(bytes[i + 1]) << 8;
      }
      if (i != count) sum += bytes[i++];
      length += count;
    }
    for (; i < count; ++i) {
      // In front of the field the difference wraps to far above 4.
      if (length - field >= 4) sum += uint32_t(bytes[i]) << ((length & 1) * 8);
      ++length;
    }
    sum = (sum & 0xFFFF) + (sum >> 16);
  }

  uint32_t value() const { return ((sum & 0xFFFF) + (sum >> 16)) + length; }
};

}  // namespace korvanel::format

#endif  // KORVANEL_FORMAT_PE_H
