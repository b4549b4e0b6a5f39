// What stands behind a patch executable's trailer: nothing, or a signing
// tool's certificate table. Two implementations, of which each Patcher links
// one: pe_certificate_table.cpp for the Patchers whose stub is a PE file
// (DOS and Windows, and the page, which applies their patch executables),
// no_certificate_table.cpp for the Linux Patcher, whose stub is an ELF file
// that no signing tool signs, so that it carries no search it never needs.
#ifndef KORVANEL_PATCHER_CERTIFICATE_TABLE_H
#define KORVANEL_PATCHER_CERTIFICATE_TABLE_H

#include <stdint.h>

#include "patcher/own_file.h"
#include "platform/files.h"

namespace korvanel::patcher {

// A signed patch executable: a signing tool pads the file with 0 to 7 zeros
// to a multiple of 8 and appends its certificate table, which data directory
// 4 of the stub's PE headers describes. When that entry describes a table
// that ends at the file's end and begins behind the stub, with room for the
// smallest stream and trailer in between, returns the table's size (the
// bytes behind the trailer when there is no padding) and sets `stream_room`
// to the bytes between the stub's end and the trailer when there is none.
// The stub's end is the end of its sections' file data, which the joining
// tool records in the MZ header. 0 for every other file (too short for PE
// headers, longer than a seek back from its end reaches, no table, a damaged
// entry), which is read as an unsigned file is, with a `stream_room` of 0.
// Both reads lie inside the file; when one fails, returns 0 and leaves
// `stream_room` as it was: the caller's mark of a failed read, for which no
// trailer is taken. `file_size` is the size of the file open on `own`.
uint32_t certificate_table_size(os::Handle own, uint32_t file_size, uint32_t& stream_room);

}  // namespace korvanel::patcher

#endif  // KORVANEL_PATCHER_CERTIFICATE_TABLE_H
