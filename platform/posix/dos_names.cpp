#include "platform/posix/dos_names.h"

#include <dirent.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

namespace korvanel::os::posix {
namespace {

// Finds, in the directory `path[0..start)` (the current one when `start` is
// 0), the entry whose name equals `path[start..end)` ignoring ASCII letter
// case, and writes its spelling over that part of `path`. The lengths are
// equal, so nothing else moves. Two such entries (TOOL.EXE and Tool.exe) are
// no match: which one DOS would mean cannot be told, and patching the wrong
// one would spoil it.
bool match_case_insensitively(char* path, size_t start, size_t end) {
  const char saved = path[start];
  path[start] = '\0';
  DIR* dir = opendir(start == 0 ? "." : path);
  path[start] = saved;
  if (dir == nullptr) return false;
  const size_t length = end - start;
  char spelling[256];
  int matches = 0;
  while (const dirent* entry = readdir(dir)) {
    if (length < sizeof spelling && strncasecmp(entry->d_name, path + start, length) == 0 &&
        entry->d_name[length] == '\0') {
      memcpy(spelling, entry->d_name, length);
      ++matches;
    }
  }
  closedir(dir);
  if (matches != 1) return false;
  memcpy(path + start, spelling, length);
  return true;
}

}  // namespace

bool find_dos_name(const char* dos_name, char* path, size_t capacity) {
  size_t length = 0;
  for (; dos_name[length] != '\0'; ++length) {
    if (length + 1 >= capacity) return false;
    path[length] = dos_name[length] == '\\' ? '/' : dos_name[length];
  }
  path[length] = '\0';
  if (length == 0) return false;

  size_t start = 0;
  while (start < length) {
    size_t end = start;
    while (end < length && path[end] != '/') ++end;
    if (end > start) {
      const char saved = path[end];
      path[end] = '\0';
      struct stat info;
      const bool exists = ::lstat(path, &info) == 0;
      path[end] = saved;
      if (!exists && !match_case_insensitively(path, start, end)) return false;
    }
    start = end + 1;
  }
  return true;
}

}  // namespace korvanel::os::posix
