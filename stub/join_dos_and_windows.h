// Joins a DOS program and a Windows PE program into one file that runs on
// both: the DOS program becomes the PE file's MS-DOS stub. The layout is
// described in join_dos_and_windows.cpp.
#ifndef KORVANEL_STUB_JOIN_DOS_AND_WINDOWS_H
#define KORVANEL_STUB_JOIN_DOS_AND_WINDOWS_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace korvanel::stub {

using Bytes = std::vector<uint8_t>;

// Joins the MZ file `dos` and the PE32 file `windows` into `joined`. Returns
// an empty string on success, otherwise why the inputs were refused; `joined`
// is then unspecified.
std::string join_dos_and_windows(const Bytes& dos, const Bytes& windows, Bytes& joined);

// The PE checksum of `file`: the 16-bit words summed with their carries folded
// back in, the 4 bytes at `checksum_offset` counted as zero, plus the length.
uint32_t pe_checksum(const Bytes& file, size_t checksum_offset);

// Reads the two files, joins them and writes `output_path` through
// `output_path`.partial, renamed only when complete. Messages go to standard
// error. Returns the exit status: 0 when written, 1 otherwise.
int join_files(const char* dos_path, const char* windows_path, const char* output_path);

// Sets the CheckSum field of the PE file at `path` to the checksum of the
// whole file, whatever stands behind its sections (a maker's stub), in
// place. Messages go to standard error. Returns the exit status: 0 when
// written, 1 when `path` cannot be read or written or is no PE file.
int set_file_checksum(const char* path);

}  // namespace korvanel::stub

#endif  // KORVANEL_STUB_JOIN_DOS_AND_WINDOWS_H
