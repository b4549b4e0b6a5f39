// File services and the record buffer over POSIX calls.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/services.h"

namespace korvanel::os {
namespace {

uint8_t record_buffer[record_buffer_size];

// Handles are DOS-sized; a descriptor that does not fit is given back.
bool keep_descriptor(int fd, Handle& handle) {
  if (fd < 0) return false;
  if (fd >= no_handle) {
    ::close(fd);
    return false;
  }
  handle = Handle(fd);
  return true;
}

bool read_fully(Handle handle, uint8_t* buffer, uint16_t count, uint16_t& done) {
  done = 0;
  while (done < count) {
    const ssize_t got = ::read(handle, buffer + done, count - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;
    done = uint16_t(done + got);
  }
  return true;
}

bool write_fully(Handle handle, const uint8_t* buffer, uint16_t count, uint16_t& done) {
  done = 0;
  while (done < count) {
    const ssize_t put = ::write(handle, buffer + done, count - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done = uint16_t(done + put);
  }
  return true;
}

// Finds, in the directory `path[0..start)` (the current one when `start` is
// 0), an entry whose name equals `path[start..end)` ignoring ASCII letter
// case, and writes its spelling over that part of `path`. The lengths are
// equal, so nothing else moves.
bool match_case_insensitively(char* path, size_t start, size_t end) {
  const char saved = path[start];
  path[start] = '\0';
  DIR* dir = opendir(start == 0 ? "." : path);
  path[start] = saved;
  if (dir == nullptr) return false;
  const size_t length = end - start;
  bool found = false;
  while (const dirent* entry = readdir(dir)) {
    if (strncasecmp(entry->d_name, path + start, length) == 0 && entry->d_name[length] == '\0') {
      for (size_t i = 0; i < length; ++i) path[start + i] = entry->d_name[i];
      found = true;
      break;
    }
  }
  closedir(dir);
  return found;
}

}  // namespace

bool open_existing(const char* path, Access access, Handle& handle) {
  const int flags = access == Access::read_write ? O_RDWR : O_RDONLY;
  return keep_descriptor(::open(path, flags | O_CLOEXEC), handle);
}

bool open_own_file(const char* argument0, Handle& handle) {
  // A name without a '/' was found on PATH, not in the current directory, so
  // only a real path is taken; otherwise the kernel's link to the running
  // program's file, which also holds for symlinks and renamed files.
  bool has_slash = false;
  for (const char* c = argument0; c != nullptr && *c != '\0'; ++c) has_slash |= *c == '/';
  if (has_slash && open_existing(argument0, Access::read_only, handle)) return true;
  return open_existing("/proc/self/exe", Access::read_only, handle);
}

bool open_target(const char* dos_name, Handle& handle) {
  // DOS separates directories with '\' and ignores letter case: map the name
  // to this system's separators, then give each part that does not exist as
  // spelled the spelling of an entry that matches it without regard to case.
  char path[256];
  size_t length = 0;
  for (; dos_name[length] != '\0'; ++length) {
    if (length + 1 >= sizeof path) return false;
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
      if (!exists && !match_case_insensitively(path, start, end)) {
        return false;
      }
    }
    start = end + 1;
  }
  return open_existing(path, Access::read_write, handle);
}

bool seek(Handle handle, Origin origin, int32_t distance, uint32_t& position) {
  const int whence = origin == Origin::start   ? SEEK_SET
                     : origin == Origin::current ? SEEK_CUR
                                                 : SEEK_END;
  const off_t base = ::lseek(handle, 0, whence);
  if (base < 0) return false;
  const off_t wanted = base + distance;
  // DOS lets a file stand before its start, and its reads then deliver
  // nothing. The end of the file gives the same reads here.
  const off_t result = wanted < 0 ? ::lseek(handle, 0, SEEK_END) : ::lseek(handle, wanted, SEEK_SET);
  if (result < 0) return false;
  position = uint32_t(wanted);
  return true;
}

bool read(Handle handle, void* buffer, uint16_t count, uint16_t& done) {
  return read_fully(handle, static_cast<uint8_t*>(buffer), count, done);
}

bool write(Handle handle, const void* buffer, uint16_t count, uint16_t& done) {
  return write_fully(handle, static_cast<const uint8_t*>(buffer), count, done);
}

bool flush(Handle) { return true; }

void close(Handle handle) { ::close(handle); }

bool read_into_record_buffer(Handle handle, uint16_t count, uint16_t& done) {
  return read_fully(handle, record_buffer, count, done);
}

void fill_record_buffer(uint8_t value, uint16_t count) {
  for (uint32_t i = 0; i < count; ++i) record_buffer[i] = value;
}

bool write_from_record_buffer(Handle handle, uint16_t count, uint16_t& done) {
  return write_fully(handle, record_buffer, count, done);
}

}  // namespace korvanel::os
