// Whole-file reading and writing for the build's stub tools.
#ifndef KORVANEL_STUB_TOOL_FILES_H
#define KORVANEL_STUB_TOOL_FILES_H

#include <stdint.h>

#include <vector>

namespace korvanel::stub {

using Bytes = std::vector<uint8_t>;

// Reads the whole file at `path` into `bytes`.
bool read_file(const char* path, Bytes& bytes);

// Writes `bytes` to the new file at `path`, executable like a linker's output.
bool write_file(const char* path, const Bytes& bytes);

// Writes `bytes` to `path`.partial, then renames it to `path`, so that `path`
// is never left half written. Returns false, with no partial file left, when
// either step fails.
bool write_file_whole(const char* path, const Bytes& bytes);

}  // namespace korvanel::stub

#endif  // KORVANEL_STUB_TOOL_FILES_H
