// Cuts a static ELF program down to what the kernel loads: the bytes its
// program headers' segments take from the file. The layout and the refusals
// are described in trim_elf.cpp.
#ifndef KORVANEL_STUB_TRIM_ELF_H
#define KORVANEL_STUB_TRIM_ELF_H

#include <string>

#include "stub/tool_files.h"

namespace korvanel::stub {

// Trims the ELF64 little-endian executable `file` in place. Returns an empty
// string on success, otherwise why the file was refused; `file` is then
// unchanged.
std::string trim_elf(Bytes& file);

// Reads the file at `input_path`, trims it and writes `output_path` through
// `output_path`.partial, renamed only when complete. Messages go to standard
// error. Returns the exit status: 0 when written, 1 otherwise.
int trim_elf_file(const char* input_path, const char* output_path);

}  // namespace korvanel::stub

#endif  // KORVANEL_STUB_TRIM_ELF_H
