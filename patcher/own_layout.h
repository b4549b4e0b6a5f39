// Where the Patcher's own file holds its trailer, stream and records: the
// locator of format/locator.h over the own file. Each Patcher links one of
// three implementations: pe_own_layout.cpp reads the headers of a PE stub
// (DOS and Windows), elf_own_layout.cpp those of an ELF stub (Linux), so that
// neither carries a reader it never needs; any_own_layout.cpp reads both, for
// the page, which applies the patch executables of every stub.
#ifndef KORVANEL_PATCHER_OWN_LAYOUT_H
#define KORVANEL_PATCHER_OWN_LAYOUT_H

#include <stdint.h>

#include "format/locator.h"
#include "patcher/own_file.h"
#include "platform/files.h"

namespace korvanel::patcher {

// Reads the own file open on `own` (`file_size` bytes) through seeks back
// from its end, so that its tail stays in reach past 2 GiB from its start.
struct OwnFileReader {
  // Headers at the start of a longer file lie beyond a seek back's reach.
  static constexpr uint32_t header_reach = max_seek_back;

  os::Handle own;
  uint32_t file_size;

  bool seek(uint32_t offset) { return seek_back(own, file_size - offset); }
  bool read(uint8_t* bytes, uint16_t count) { return os::read_exact(own, bytes, count); }
};

// The headers the search reads, in turn.
inline uint8_t own_headers[format::header_scratch_size];

// format::locate_patch over the own file open on `own`, reading the headers
// of the `kinds` of file (format::reads_pe, format::reads_elf).
template <uint8_t kinds>
format::Located locate_own_file_of(os::Handle own, uint32_t file_size, uint8_t* trailer,
                                   format::PatchLayout& layout) {
  OwnFileReader reader{own, file_size};
  return format::locate_patch<kinds>(reader, file_size, own_headers, trailer, layout);
}

// locate_own_file_of for the kind of stub this Patcher has.
format::Located locate_own_file(os::Handle own, uint32_t file_size, uint8_t* trailer,
                                format::PatchLayout& layout);

}  // namespace korvanel::patcher

#endif  // KORVANEL_PATCHER_OWN_LAYOUT_H
