// join_dos_and_windows DOS.EXE WINDOWS.EXE OUTPUT
//
// Writes OUTPUT, one file that runs on DOS and on Windows: the DOS program
// DOS.EXE becomes the MS-DOS stub of the PE32 program WINDOWS.EXE. DOS loads
// only the DOS image; Windows follows e_lfanew to the PE headers. The old
// MS-DOS stub of WINDOWS.EXE is dropped.
//
// OUTPUT, all numbers little-endian:
//
// | offset        | bytes              | content                                        |
// |---------------|--------------------|------------------------------------------------|
// | 0             | H = max(64, DOS's) | DOS.EXE's MZ header, every field kept, zeros   |
// |               |                    | behind it; recomputed: 0x02 bytes in the last  |
// |               |                    | page, 0x04 pages, 0x08 header paragraphs (H/16)|
// |               |                    | 0x38 the end of the sections' file data (the  |
// |               |                    | file's size) and 0x3C e_lfanew = P             |
// | H             | DOS image size     | DOS.EXE's image (load module), unchanged       |
// | DOS part end  | 0 to 7             | zeros, up to P, the next multiple of 8         |
// | P             | 4                  | "PE\0\0"                                       |
// | P + 4         | 20                 | COFF header, unchanged                         |
// | P + 24        | SizeOfOptionalHdr  | optional header: SizeOfHeaders and CheckSum    |
// |               |                    | recomputed                                     |
// | behind it     | 40 per section     | section table: each PointerToRawData + shift,  |
// |               |                    | .rsrc made read-only                           |
// | behind it     | up to SizeOfHeaders| zeros; SizeOfHeaders = P + headers, rounded up |
// |               |                    | to FileAlignment                               |
// | SizeOfHeaders | the rest           | WINDOWS.EXE from its old SizeOfHeaders to its  |
// |               |                    | end, every section moved by shift = new - old  |
// |               |                    | SizeOfHeaders, debug entries' file pointers too|
//
// Refused, with exit status 1 and no output: DOS.EXE with bytes behind its
// image or a relocation table over 0x38..0x3F; WINDOWS.EXE that is not PE32,
// has a certificate table, a COFF symbol table, COFF relocations or line
// numbers, data behind its last section (an overlay), a data directory in its
// headers, file offsets that are not FileAlignment multiples, a section
// alignment below 4096 (such a file is mapped as it lies), or headers that
// would no longer fit in front of the first section.
#include "stub/join_dos_and_windows.h"

#include <stdio.h>

#include <algorithm>
#include <cstring>

#include "format/pe.h"
#include "stub/tool_files.h"

namespace korvanel::stub {
namespace {

using namespace format;

// MZ header fields; the PE layout is in format/pe.h.
constexpr size_t mz_bytes_in_last_page = 0x02;
constexpr size_t mz_pages = 0x04;
constexpr size_t mz_relocation_count = 0x06;
constexpr size_t mz_header_paragraphs = 0x08;
constexpr size_t mz_relocation_table = 0x18;
constexpr size_t mz_fixed_fields = 0x1C;  // the fields every MZ header has
constexpr size_t mz_header_with_new_header = 64;

uint32_t load_u16(const Bytes& bytes, uint64_t at) {
  return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8;
}

uint32_t load_u32(const Bytes& bytes, uint64_t at) {
  return load_u16(bytes, at) | load_u16(bytes, at + 2) << 16;
}

void store_u16(Bytes& bytes, uint64_t at, uint32_t value) {
  bytes[at] = uint8_t(value);
  bytes[at + 1] = uint8_t(value >> 8);
}

void store_u32(Bytes& bytes, uint64_t at, uint32_t value) {
  store_u16(bytes, at, value & 0xFFFF);
  store_u16(bytes, at + 2, value >> 16);
}

uint64_t align_up(uint64_t value, uint64_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

std::string hex(uint64_t value) {
  char text[24];
  snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

bool is_mz(const Bytes& file) {
  return file.size() >= mz_fixed_fields && file[0] == 'M' && file[1] == 'Z';
}

// The DOS part: DOS.EXE's header grown to at least 64 bytes, its image, and
// the size fields recomputed for exactly these bytes. e_lfanew is left zero.
std::string make_dos_part(const Bytes& dos, Bytes& part) {
  if (!is_mz(dos)) return "the DOS program is not an MZ executable";
  // The file size the header declares must be the file's size.
  const uint32_t last_page = load_u16(dos, mz_bytes_in_last_page);
  const uint32_t pages = load_u16(dos, mz_pages);
  if (last_page > 511 || pages == 0) return "the DOS program's page count fields are invalid";
  const uint64_t declared = uint64_t(pages) * 512 - (last_page == 0 ? 0 : 512 - last_page);
  if (declared != dos.size()) {
    return "the DOS program's header declares " + std::to_string(declared) +
           " bytes but the file has " + std::to_string(dos.size()) +
           " (data behind the image, or a cut file)";
  }
  const uint64_t header_size = uint64_t(load_u16(dos, mz_header_paragraphs)) * 16;
  if (header_size < mz_fixed_fields || header_size > dos.size()) {
    return "the DOS program's header size is invalid";
  }
  // The relocation table stays where it is: inside the header, clear of e_lfanew.
  const uint64_t relocations = load_u16(dos, mz_relocation_count);
  const uint64_t table = load_u16(dos, mz_relocation_table);
  if (relocations != 0) {
    const uint64_t table_end = table + 4 * relocations;
    if (table < mz_fixed_fields || table_end > header_size) {
      return "the DOS program's relocation table lies outside its header";
    }
    if (table < mz_new_header_offset + 4 && table_end > mz_sections_end_offset) {
      return "the DOS program's relocation table covers bytes 0x38..0x3F, where the sections' "
             "end and e_lfanew go";
    }
  }
  // The header, grown with zeros; then the image.
  const uint64_t new_header_size = std::max<uint64_t>(header_size, mz_header_with_new_header);
  part.assign(new_header_size, 0);
  std::copy(dos.begin(), dos.begin() + header_size, part.begin());
  part.insert(part.end(), dos.begin() + header_size, dos.end());
  if ((part.size() + 511) / 512 > 0xFFFF) return "the DOS program is too large";
  store_u16(part, mz_header_paragraphs, uint32_t(new_header_size / 16));
  store_u16(part, mz_bytes_in_last_page, uint32_t(part.size() % 512));
  store_u16(part, mz_pages, uint32_t((part.size() + 511) / 512));
  store_u32(part, mz_sections_end_offset, 0);
  store_u32(part, mz_new_header_offset, 0);
  return "";
}

// One section table entry's file data.
struct Section {
  uint64_t entry;  // offset of its table entry in WINDOWS.EXE
  uint32_t virtual_address;
  uint32_t raw_size;
  uint32_t raw_pointer;
};

}  // namespace

uint32_t pe_checksum(const Bytes& file, size_t checksum_offset) {
  PeChecksum checksum{uint32_t(checksum_offset)};
  for (size_t at = 0; at < file.size();) {
    const size_t count = std::min<size_t>(0x8000, file.size() - at);
    checksum.add(file.data() + at, uint16_t(count));
    at += count;
  }
  return checksum.value();
}

std::string join_dos_and_windows(const Bytes& dos, const Bytes& windows, Bytes& joined) {
  Bytes part;
  if (std::string error = make_dos_part(dos, part); !error.empty()) return error;

  // Find the PE headers: signature, COFF header, optional header, section table.
  const uint64_t size = windows.size();
  if (!is_mz(windows) || size < mz_new_header_offset + 4) {
    return "the Windows program is not an MZ executable";
  }
  if (size > 0xFFFFFFFF) return "the Windows program is larger than 4 GiB";
  const uint64_t pe = load_u32(windows, mz_new_header_offset);
  const uint64_t coff = pe + pe_signature_size;
  const uint64_t optional = coff + coff_size;
  if (optional > size || windows[pe] != 'P' || windows[pe + 1] != 'E' || windows[pe + 2] != 0 ||
      windows[pe + 3] != 0) {
    return "the Windows program has no PE signature";
  }
  const uint64_t optional_size = load_u16(windows, coff + coff_optional_header_size);
  const uint64_t section_count = load_u16(windows, coff + coff_section_count);
  const uint64_t table = optional + optional_size;
  const uint64_t headers_end = table + section_size * section_count;
  if (headers_end > size) return "the Windows program's headers are cut short";
  if (optional_size < optional_directories || load_u16(windows, optional) != pe32_magic) {
    return "the Windows program is not PE32";
  }
  const uint64_t directory_count = load_u32(windows, optional + optional_directory_count);
  if (optional_directories + directory_size * directory_count > optional_size) {
    return "the Windows program's data directories overrun its optional header";
  }
  if (load_u32(windows, coff + coff_symbol_table) != 0) {
    return "the Windows program has a COFF symbol table, which holds a file offset (strip it)";
  }
  if (section_count == 0) return "the Windows program has no sections";

  // Alignments and the old headers' size.
  const uint64_t file_alignment = load_u32(windows, optional + optional_file_alignment);
  const uint64_t section_alignment = load_u32(windows, optional + optional_section_alignment);
  const uint64_t old_headers = load_u32(windows, optional + optional_headers_size);
  if (file_alignment < 512 || (file_alignment & (file_alignment - 1)) != 0) {
    return "the Windows program's FileAlignment " + hex(file_alignment) + " is invalid";
  }
  if (section_alignment < 4096) {
    return "the Windows program's SectionAlignment " + hex(section_alignment) +
           " is below 4096: such a file is mapped as it lies, its sections cannot move";
  }
  if (old_headers % file_alignment != 0 || old_headers < headers_end || old_headers > size) {
    return "the Windows program's SizeOfHeaders " + hex(old_headers) + " is invalid";
  }

  // Sections: file data aligned, behind the headers, inside the file, nothing behind the last.
  std::vector<Section> sections;
  uint64_t first_virtual_address = 0xFFFFFFFF;
  uint64_t data_end = old_headers;
  for (uint64_t i = 0; i < section_count; ++i) {
    const uint64_t entry = table + i * section_size;
    const Section s{entry, load_u32(windows, entry + section_virtual_address),
                    load_u32(windows, entry + section_raw_size),
                    load_u32(windows, entry + section_raw_pointer)};
    const std::string name = "the Windows program's section " + std::to_string(i + 1);
    first_virtual_address = std::min<uint64_t>(first_virtual_address, s.virtual_address);
    if (load_u32(windows, entry + section_relocations) != 0 ||
        load_u32(windows, entry + section_line_numbers) != 0) {
      return name + " points to COFF relocations or line numbers by file offset";
    }
    if (s.raw_size == 0 && s.raw_pointer == 0) continue;
    if (s.raw_pointer % file_alignment != 0) {
      return name + "'s PointerToRawData " + hex(s.raw_pointer) +
             " is not a FileAlignment multiple";
    }
    if (s.raw_pointer < old_headers || uint64_t(s.raw_pointer) + s.raw_size > size) {
      return name + "'s file data lies outside the file or inside the headers";
    }
    data_end = std::max<uint64_t>(data_end, uint64_t(s.raw_pointer) + s.raw_size);
    sections.push_back(s);
  }
  if (data_end != size) {
    return "the Windows program has " + std::to_string(size - data_end) +
           " bytes behind its last section (an overlay)";
  }

  // Data directories: no certificates, nothing inside the headers, which are rebuilt.
  uint64_t debug_offset = 0;
  uint64_t debug_entries = 0;
  for (uint32_t d = 0; d < directory_count; ++d) {
    const uint64_t rva = load_u32(windows, optional + optional_directories + directory_size * d);
    const uint64_t bytes = load_u32(windows, optional + optional_directories + directory_size * d + 4);
    if (d == directory_certificates) {
      if (rva != 0 || bytes != 0) {
        return "the Windows program has a certificate table (security directory), which holds "
               "a file offset and a signature the join would break";
      }
    } else if (rva != 0 && rva < first_virtual_address) {
      return "the Windows program's data directory " + std::to_string(d) +
             " lies in its headers, which the join rebuilds";
    } else if (d == directory_debug && bytes != 0) {
      // The debug directory, found through the section holding it.
      for (const Section& s : sections) {
        if (rva >= s.virtual_address && rva + bytes <= uint64_t(s.virtual_address) + s.raw_size) {
          debug_offset = s.raw_pointer + (rva - s.virtual_address);
        }
      }
      if (debug_offset == 0 || bytes % debug_entry_size != 0) {
        return "the Windows program's debug directory is not inside one section's file data";
      }
      debug_entries = bytes / debug_entry_size;
      for (uint64_t e = 0; e < debug_entries; ++e) {
        const uint64_t entry = debug_offset + e * debug_entry_size;
        const uint64_t pointer = load_u32(windows, entry + debug_raw_pointer);
        const uint64_t data_size = load_u32(windows, entry + debug_data_size);
        if (pointer != 0 && (pointer < old_headers || pointer + data_size > size)) {
          return "the Windows program's debug entry " + std::to_string(e + 1) +
                 " points outside its sections' file data";
        }
      }
    }
  }

  // The new layout: PE headers 8-byte aligned behind the DOS part, sections behind them.
  const uint64_t new_pe = align_up(part.size(), 8);
  const uint64_t new_optional = new_pe + (optional - pe);
  const uint64_t new_table = new_pe + (table - pe);
  const uint64_t new_headers = align_up(new_pe + (headers_end - pe), file_alignment);
  if (new_headers > first_virtual_address) {
    return "the DOS program and the PE headers need " + hex(new_headers) +
           " bytes of headers, more than fit in front of the first section at RVA " +
           hex(first_virtual_address);
  }
  const uint64_t shift = new_headers - old_headers;  // modulo 2^64, a FileAlignment multiple
  if (new_headers + (size - old_headers) > 0xFFFFFFFF) return "the joined file would exceed 4 GiB";

  // Copy: DOS part, zeros to P, PE headers, zeros to SizeOfHeaders, the rest of the file.
  joined = part;
  joined.resize(new_pe, 0);
  joined.insert(joined.end(), windows.begin() + pe, windows.begin() + headers_end);
  joined.resize(new_headers, 0);
  joined.insert(joined.end(), windows.begin() + old_headers, windows.end());

  // Fix the fields that hold file offsets or sizes.
  store_u32(joined, mz_new_header_offset, uint32_t(new_pe));
  store_u32(joined, new_optional + optional_headers_size, uint32_t(new_headers));
  for (uint64_t i = 0; i < section_count; ++i) {
    const uint64_t entry = new_table + i * section_size;
    if (const uint32_t pointer = load_u32(joined, entry + section_raw_pointer); pointer != 0) {
      store_u32(joined, entry + section_raw_pointer, uint32_t(pointer + shift));
    }
    // The resources are only read: a writable .rsrc is one of the signs
    // virus scanners weigh.
    if (std::memcmp(&joined[entry], ".rsrc\0\0\0", 8) == 0) {
      const uint32_t characteristics = load_u32(joined, entry + section_characteristics);
      store_u32(joined, entry + section_characteristics,
                characteristics & ~section_memory_write);
    }
  }
  for (uint64_t e = 0; e < debug_entries; ++e) {
    const uint64_t entry = debug_offset + shift + e * debug_entry_size + debug_raw_pointer;
    if (const uint32_t pointer = load_u32(joined, entry); pointer != 0) {
      store_u32(joined, entry, uint32_t(pointer + shift));
    }
  }

  // Where the sections' file data end: a patch executable's stream, or a
  // maker's stub, begins there (format/pe.h).
  store_u32(joined, mz_sections_end_offset, uint32_t(joined.size()));

  // The checksum over the final file.
  const uint64_t checksum = new_optional + optional_checksum;
  store_u32(joined, checksum, pe_checksum(joined, checksum));
  return "";
}

int join_files(const char* dos_path, const char* windows_path, const char* output_path) {
  // Read both inputs.
  Bytes dos, windows, joined;
  const char* unreadable = !read_file(dos_path, dos)           ? dos_path
                           : !read_file(windows_path, windows) ? windows_path
                                                               : nullptr;
  if (unreadable != nullptr) {
    fprintf(stderr, "join_dos_and_windows: cannot read %s\n", unreadable);
    return 1;
  }
  // Join them.
  if (std::string error = join_dos_and_windows(dos, windows, joined); !error.empty()) {
    fprintf(stderr, "join_dos_and_windows: cannot join %s and %s: %s\n", dos_path, windows_path,
            error.c_str());
    return 1;
  }
  // Write OUTPUT.partial, then give it its name.
  if (!write_file_whole(output_path, joined)) {
    fprintf(stderr, "join_dos_and_windows: cannot write %s\n", output_path);
    return 1;
  }
  return 0;
}

int set_file_checksum(const char* path) {
  Bytes file;
  if (!read_file(path, file)) {
    fprintf(stderr, "join_dos_and_windows: cannot read %s\n", path);
    return 1;
  }
  constexpr uint32_t field = optional_offset + optional_checksum;
  const uint32_t size = uint32_t(std::min<uint64_t>(file.size(), 0xFFFFFFFF));
  const uint32_t pe = size >= mz_new_header_offset + 4 && is_mz(file)
                          ? load_u32(file, mz_new_header_offset)
                          : 0;
  if (pe == 0 || !pe_headers_fit(pe, field, 4, size) || load_u32(file, pe) != pe_signature) {
    fprintf(stderr, "join_dos_and_windows: %s is no PE file\n", path);
    return 1;
  }
  store_u32(file, pe + field, pe_checksum(file, pe + field));
  if (!write_file(path, file)) {
    fprintf(stderr, "join_dos_and_windows: cannot write %s\n", path);
    return 1;
  }
  return 0;
}

}  // namespace korvanel::stub
