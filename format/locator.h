// Where the pieces of a patch executable lie, and where the stub stands in a
// maker's own file, found from the file's headers and its tail. Every number
// read is checked against the file's size once, here; the callers use the
// answers (FileBounds, PatchLayout) as they are.
//
// A patch executable, front to back:
//
//   stub                   the Patcher; a PE file (DOS and Windows) whose
//                          sections' file data ends where the joining tool
//                          records at 0x38, or an ELF file (Linux) cut right
//                          behind its segments' file data
//   records                0 or more, back to back, from the stub's end:
//                            0   4  "KVRD"
//                            4   2  kind (u16)
//                            6   2  version (u16)
//                            8   4  the record's whole length, header included
//                                   (u32, at least 16)
//                            12     body, then the record's CRC-32 (4 bytes)
//   IPS stream             "PATCH" ... "EOF", ips_size bytes
//   trailer                104 bytes (format/trailer.h)
//   padding                0 to 7 zeros (PE only), left by a signing tool
//   certificate table      a signed file's (format/pe.h); a signature
//                          removed takes the table away and leaves the padding
//
// The trailer is the one whose ips_size puts the stream's start exactly
// behind the stub and its records. Where no trailer does so, or the stub's
// end is unknown (a file that is neither such a PE nor such an ELF file), the
// file is read as an unsigned one always was: its last 104 bytes are the
// trailer, wherever its stream begins.
//
// The locator reads through a Reader, a class with two members:
//   bool seek(uint32_t offset);                 stands at `offset` from the
//                                               file's start (within the file)
//   bool read(uint8_t* bytes, uint16_t count);  reads exactly `count` bytes there
//   static constexpr uint32_t header_reach;     the largest file whose headers
//                                               (at its start) it can reach
#ifndef KORVANEL_FORMAT_LOCATOR_H
#define KORVANEL_FORMAT_LOCATOR_H

#include <stdint.h>

#include "format/bytes.h"
#include "format/elf.h"
#include "format/pe.h"
#include "format/record.h"
#include "format/trailer.h"

namespace korvanel::format {

static_assert(record_magic_size == 4 && elf_magic_size == 4);

// The kinds of file whose headers tell where their stub ends.
enum class FileKind : uint8_t {
  other,  // neither of these: no stub end is known
  pe,     // "MZ", then "PE\0\0" and a PE32 optional header at e_lfanew
  elf,    // a 64-bit little-endian ELF file
};

// Which kinds a locator reads, to be or-ed: a Patcher leaves out the reader
// of a kind its own file never is.
inline constexpr uint8_t reads_pe = 1;
inline constexpr uint8_t reads_elf = 2;

// The bytes of scratch storage the locator reads headers into: a PE's
// headers from its signature to the end of the certificate table's entry,
// which holds an ELF header and a program header too.
inline constexpr uint32_t header_scratch_size = certificate_entry_offset + directory_size;
static_assert(header_scratch_size >= elf_header_size);
static_assert(header_scratch_size >= program_header_size);

// A file shorter than this has no headers read: no stub with a PE's headers
// fits in it, nor an ELF stub with a stream and a trailer behind it.
inline constexpr uint32_t headers_min_file_size = header_scratch_size;


// What a file's headers say.
struct FileBounds {
  FileKind kind = FileKind::other;
  // Where the stub ends (in a maker's own file: where its image ends and the
  // stub begins); at most the file's size. Only for a PE or ELF file.
  uint32_t stub_end = 0;
  // A PE file's e_lfanew: where its "PE\0\0" stands.
  uint32_t pe_header = 0;
  // Where the content ends: the certificate table's start in a signed file,
  // the file's size in every other.
  uint32_t content_end = 0;

  // The most zeros a signing tool leaves in front of where its table is, or
  // was: 7 in a PE file, none in any other.
  uint32_t max_padding() const { return kind == FileKind::pe ? certificate_alignment - 1 : 0; }
};

// Where a patch executable's pieces lie, as offsets from the file's start.
struct PatchLayout {
  uint32_t content_end = 0;  // as in FileBounds; the file's size when read as unsigned
  uint32_t padding = 0;      // zeros between the trailer and content_end
  uint32_t trailer = 0;      // the trailer's first byte
  uint32_t stream_size = 0;  // the trailer's ips_size
  // The records between the stub and the stream, [records_start,
  // records_end); empty (the two equal) when there are none.
  uint32_t records_start = 0;
  uint32_t records_end = 0;
  // True when the stream was found right behind the stub and its records;
  // false when the file was read from its last 104 bytes.
  bool behind_stub = false;
  // True when the file was read from its last 104 bytes although a record's
  // magic stands at the stub's end: a record there is damaged (its length
  // leads the search astray), and the patch is refused rather than applied
  // without what the record says.
  bool damaged_records = false;

  // Whether the stream lies between the file's start and the trailer; only
  // then is stream_start its first byte. (ips_size comes from the trailer
  // as it stands: a damaged one may point anywhere.)
  bool stream_in_file() const { return stream_size <= trailer; }
  uint32_t stream_start() const { return trailer - stream_size; }
};

// How the search of a patch executable's trailer ended.
enum class Located : uint8_t {
  found,        // the trailer's bytes are read and the layout says where all lies
  seek_failed,  // a trailer's place could not be sought
  unreadable,   // a read failed, or the file is shorter than a trailer
};

// Reads `count` bytes at `offset` from the file's start through `reader`:
// found, or which of the two steps failed.
template <class Reader>
Located read_located(Reader& reader, uint32_t offset, uint8_t* bytes, uint16_t count) {
  if (!reader.seek(offset)) return Located::seek_failed;
  return reader.read(bytes, count) ? Located::found : Located::unreadable;
}

// The same, for a caller that needs no more than whether it succeeded.
template <class Reader>
bool read_at(Reader& reader, uint32_t offset, uint8_t* bytes, uint16_t count) {
  return read_located(reader, offset, bytes, count) == Located::found;
}

namespace locator_detail {

inline uint32_t larger(uint32_t a, uint32_t b) { return a < b ? b : a; }

// A PE file's bounds, its first header_scratch_size bytes in `scratch`.
template <class Reader>
bool read_pe_bounds(Reader& reader, uint32_t file_size, uint8_t* scratch, FileBounds& bounds) {
  const uint32_t sections_end = load_u32_le(scratch + mz_sections_end_offset);
  const uint32_t pe = load_u32_le(scratch + mz_new_header_offset);
  if (sections_end > file_size || !pe_headers_fit(pe, 0, header_scratch_size, file_size)) {
    return true;
  }
  if (!read_at(reader, pe, scratch, header_scratch_size)) return false;
  if (load_u32_le(scratch) != pe_signature ||
      load_u16_le(scratch + optional_offset) != pe32_magic) {
    return true;
  }
  bounds.kind = FileKind::pe;
  bounds.stub_end = sections_end;
  bounds.pe_header = pe;
  // Headers with fewer data directories have no certificate table's entry.
  if (load_u32_le(scratch + optional_offset + optional_directory_count) > directory_certificates) {
    const uint32_t table = load_u32_le(scratch + certificate_entry_offset);
    const uint32_t table_size = load_u32_le(scratch + certificate_entry_offset + 4);
    if (file_is_signed(sections_end, table, table_size, file_size)) {
      bounds.content_end = table;
    }
  }
  return true;
}

// An ELF file's bounds, its first header_scratch_size bytes in `scratch`:
// its stub ends behind its header, its program header table and every
// segment's file data, all of which must lie inside the file.
template <class Reader>
bool read_elf_bounds(Reader& reader, uint32_t file_size, uint8_t* scratch, FileBounds& bounds) {
  if (scratch[elf_class_offset] != elf_class_64 || scratch[elf_data_offset] != elf_little_endian) {
    return true;
  }
  // The offsets and sizes are 64-bit: one inside the file is below 2^32.
  const uint64_t table = load_u64_le(scratch + elf_program_table_offset);
  const uint32_t entry_size = load_u16_le(scratch + elf_program_entry_size_offset);
  const uint32_t count = load_u16_le(scratch + elf_program_count_offset);
  // count * entry_size is below 2^32: both are 16-bit.
  if (entry_size < program_header_size || table > file_size ||
      count * entry_size > file_size - table) {
    return true;
  }
  uint32_t end = larger(elf_header_size, uint32_t(table) + count * entry_size);
  for (uint32_t i = 0; i < count; ++i) {
    if (!read_at(reader, uint32_t(table) + i * entry_size, scratch, program_header_size)) {
      return false;
    }
    const uint64_t data = load_u64_le(scratch + program_segment_offset);
    const uint64_t data_size = load_u64_le(scratch + program_segment_file_size);
    if (data > file_size || data_size > file_size - data) return true;
    end = larger(end, uint32_t(data + data_size));
  }
  bounds.kind = FileKind::elf;
  bounds.stub_end = end;
  return true;
}

}  // namespace locator_detail

// Reads the headers of a file of `file_size` bytes through `reader`, for the
// kinds in `kinds`, into `bounds`; `scratch` holds header_scratch_size
// bytes. A file of no such kind, too short for headers, too long for the
// reader to reach them, or with a number pointing outside it, is of kind
// `other` and its content ends with it. False when a read fails.
template <uint8_t kinds, class Reader>
bool read_bounds(Reader& reader, uint32_t file_size, uint8_t* scratch, FileBounds& bounds) {
  bounds = FileBounds{};
  bounds.content_end = file_size;
  if (file_size < headers_min_file_size || file_size > Reader::header_reach) return true;
  if (!read_at(reader, 0, scratch, header_scratch_size)) return false;
  if constexpr ((kinds & reads_pe) != 0) {
    if (scratch[0] == 'M' && scratch[1] == 'Z') {
      return locator_detail::read_pe_bounds(reader, file_size, scratch, bounds);
    }
  }
  if constexpr ((kinds & reads_elf) != 0) {
    if (load_u32_le(scratch) == u32_le_of(elf_magic)) {
      return locator_detail::read_elf_bounds(reader, file_size, scratch, bounds);
    }
  }
  return true;
}

// Where the records that stand back to back from `start` end: each header
// is read, and a record is one when it begins with "KVRD" and its length is
// at least a header and a CRC and at most the room up to `limit` (which is
// not in front of `start`). `end` is `start` when there are none.
// `magic_at_start` tells whether a header was read at `start` and began with
// "KVRD" (a record there, or a damaged one). False when a read fails.
template <class Reader>
bool find_records_end(Reader& reader, uint32_t start, uint32_t limit, uint8_t* scratch,
                      uint32_t& end, bool& magic_at_start) {
  end = start;
  magic_at_start = false;
  while (limit - end >= record_header_size) {
    if (!read_at(reader, end, scratch, record_header_size)) return false;
    if (end == start) magic_at_start = load_u32_le(scratch) == u32_le_of(record_magic);
    RecordHeader header;
    if (!read_record_header(scratch, limit - end, header)) break;
    end += header.length;
  }
  return true;
}

// Finds the trailer of the patch executable of `file_size` bytes behind
// `reader`, reads it into `trailer` (trailer_size bytes) and describes the
// file in `layout`. Where the stub's end is known, the trailers in front of
// each padding are tried, shortest padding first, in front of the content's
// end and then, for a signed file whose table fits none, in front of the
// file's end: the first whose ips_size puts the stream's start right behind
// the records at the stub's end is the one. (A trailer may end in zeros, so
// that test, not the zeros, tells the padding; a shorter padding's trailer
// reads an ips_size shifted down, which cannot pass.) Otherwise the last
// trailer_size bytes are. The trailer's own fields are not judged here.
template <uint8_t kinds, class Reader>
Located locate_patch(Reader& reader, uint32_t file_size, uint8_t* scratch, uint8_t* trailer,
                     PatchLayout& layout) {
  layout = PatchLayout{};
  if (file_size < trailer_size) return Located::unreadable;
  FileBounds bounds;
  if (!read_bounds<kinds>(reader, file_size, scratch, bounds)) return Located::unreadable;
  const uint32_t last_trailer = file_size - trailer_size;
  bool magic_at_stub_end = false;
  // Only a PE file has paddings or a certificate table: a locator that reads
  // no PE headers has one try, the last trailer_size bytes, which it makes
  // below when it reads them to read the file as an unsigned one. It tries
  // them when the stub's end is known, with the stream right behind the
  // records there.
  bool try_last = false;
  uint32_t last_records_end = 0;
  if (bounds.kind != FileKind::other && bounds.stub_end <= last_trailer) {
    uint32_t records_end = 0;
    if (!find_records_end(reader, bounds.stub_end, last_trailer, scratch, records_end,
                          magic_at_stub_end)) {
      return Located::unreadable;
    }
    if constexpr ((kinds & reads_pe) != 0) {
      for (uint32_t end = bounds.content_end;; end = file_size) {
        for (uint32_t padding = 0; padding <= bounds.max_padding(); ++padding) {
          if (end < records_end || end - records_end < trailer_size + padding) break;
          const uint32_t at = end - padding - trailer_size;
          const Located read = read_located(reader, at, trailer, trailer_size);
          if (read != Located::found) return read;
          const uint32_t ips_size = trailer_ips_size(trailer);
          if (ips_size <= at && at - ips_size == records_end) {
            layout = {end, padding, at, ips_size, bounds.stub_end, records_end, true};
            return Located::found;
          }
        }
        if (end == file_size) break;
      }
    } else {
      try_last = true;
      last_records_end = records_end;
    }
  }
  const Located read = read_located(reader, last_trailer, trailer, trailer_size);
  if (read != Located::found) return read;
  const uint32_t ips_size = trailer_ips_size(trailer);
  if (try_last && ips_size <= last_trailer && last_trailer - ips_size == last_records_end) {
    layout = {file_size, 0, last_trailer, ips_size, bounds.stub_end, last_records_end, true};
    return Located::found;
  }
  layout.content_end = file_size;
  layout.trailer = last_trailer;
  layout.stream_size = ips_size;
  layout.damaged_records = magic_at_stub_end;
  return Located::found;
}

// Where a stub of `length` bytes begins in a maker's own file of `file_size`
// bytes (at least `length`) whose headers gave `bounds`: at the end of the
// maker's image (the PE's stub_end) when the stub fills the room from there
// up to one of the paddings in front of the content's end, or the file's end;
// otherwise the file's last `length` bytes.
inline uint32_t stub_start(const FileBounds& bounds, uint32_t file_size, uint32_t length) {
  if (bounds.kind == FileKind::pe) {
    // Both ends lie at or behind the stub's end.
    for (uint32_t end = bounds.content_end;; end = file_size) {
      if (end - bounds.stub_end >= length &&
          end - bounds.stub_end - length <= bounds.max_padding()) {
        return bounds.stub_end;
      }
      if (end == file_size) break;
    }
  }
  return file_size - length;
}

}  // namespace korvanel::format

#endif  // KORVANEL_FORMAT_LOCATOR_H
