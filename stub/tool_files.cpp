#include "stub/tool_files.h"

#include <stdio.h>

#include <filesystem>
#include <string>

namespace korvanel::stub {

bool read_file(const char* path, Bytes& bytes) {
  FILE* file = fopen(path, "rb");
  if (file == nullptr) return false;
  bytes.clear();
  uint8_t buffer[65536];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, file)) > 0) {
    bytes.insert(bytes.end(), buffer, buffer + got);
  }
  const bool failed = ferror(file) != 0;
  return fclose(file) == 0 && !failed;
}

bool write_file(const char* path, const Bytes& bytes) {
  FILE* file = fopen(path, "wb");
  if (file == nullptr) return false;
  const bool written = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  if (fclose(file) != 0 || !written) return false;
  using std::filesystem::perms;
  std::error_code error;
  std::filesystem::permissions(path,
                               perms::owner_all | perms::group_read | perms::group_exec |
                                   perms::others_read | perms::others_exec,
                               error);
  return !error;
}

bool write_file_whole(const char* path, const Bytes& bytes) {
  const std::string partial = std::string(path) + ".partial";
  if (!write_file(partial.c_str(), bytes) || rename(partial.c_str(), path) != 0) {
    remove(partial.c_str());
    return false;
  }
  return true;
}

}  // namespace korvanel::stub
