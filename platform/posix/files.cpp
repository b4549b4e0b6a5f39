// The file services of platform/files.h on POSIX: the opens, and the plain
// calls under the buffered file layer (platform/buffered), which serves every
// other file service.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/buffered/buffered_files.h"
#include "platform/buffered/primitives.h"
#include "platform/files.h"
#include "platform/posix/descriptors.h"
#include "platform/posix/dos_names.h"
#include "platform/posix/retry.h"

namespace korvanel::os {

// --- The plain calls under the buffered layer ---------------------------------

bool primitive::identify_regular_file(Handle handle, FileIdentity& identity) {
  struct stat info;
  if (::fstat(handle, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  identity = FileIdentity{uint64_t(info.st_dev), uint64_t(info.st_ino)};
  return true;
}

bool primitive::file_size(Handle handle, int64_t& size) {
  struct stat info;
  if (::fstat(handle, &info) != 0) return false;
  size = info.st_size;
  return true;
}

bool primitive::read_at(Handle handle, uint8_t* buffer, uint32_t count, int64_t at,
                        uint32_t& done) {
  const ssize_t got =
      posix::retry_interrupted([&] { return ::pread(handle, buffer, count, off_t(at)); });
  done = got > 0 ? uint32_t(got) : 0;
  return got >= 0;
}

bool primitive::write_at(Handle handle, const uint8_t* data, uint32_t count, int64_t at,
                         uint32_t& done) {
  const ssize_t put =
      posix::retry_interrupted([&] { return ::pwrite(handle, data, count, off_t(at)); });
  done = put > 0 ? uint32_t(put) : 0;
  return put >= 0;
}

bool primitive::read(Handle handle, uint8_t* buffer, uint16_t count, uint16_t& done) {
  const ssize_t got = posix::retry_interrupted([&] { return ::read(handle, buffer, count); });
  done = got > 0 ? uint16_t(got) : 0;
  return got >= 0;
}

bool primitive::write(Handle handle, const uint8_t* data, uint16_t count, uint16_t& done) {
  const ssize_t put = posix::retry_interrupted([&] { return ::write(handle, data, count); });
  done = put > 0 ? uint16_t(put) : 0;
  return put >= 0;
}

bool primitive::seek(Handle handle, Origin origin, int64_t distance, int64_t& position) {
  const int whence = origin == Origin::start     ? SEEK_SET
                     : origin == Origin::current ? SEEK_CUR
                                                 : SEEK_END;
  const off_t result = ::lseek(handle, off_t(distance), whence);
  position = result;
  return result >= 0;
}

bool primitive::set_length(Handle handle, int64_t length) {
  return posix::retry_interrupted([&] { return ::ftruncate(handle, off_t(length)); }) == 0;
}

// A write that returned has reported its failure (a full disk included);
// what the kernel still holds reaches the disk without the Patcher waiting
// for it, as with every program's writes here.
bool primitive::commit(Handle) { return true; }

bool primitive::close(Handle handle) { return ::close(handle) == 0; }

// --- Opens ------------------------------------------------------------------------

bool posix::adopt_descriptor(int fd, Handle& handle) {
  if (fd < 0) return false;
  if (fd >= no_handle) {
    ::close(fd);
    return false;
  }
  handle = Handle(fd);
  buffered::track(handle);
  return true;
}

bool open_existing(const char* path, Access access, Handle& handle) {
  const int flags = access == Access::read_write ? O_RDWR : O_RDONLY;
  const int fd = ::open(path, flags | O_CLOEXEC);
  // DOS opens files only: a directory is refused as it is there.
  struct stat info;
  if (fd >= 0 && (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode))) {
    ::close(fd);
    return false;
  }
  return posix::adopt_descriptor(fd, handle);
}

const char* own_file_path(const char* argument0) {
  // A name without a '/' was found on PATH, not in the current directory, so
  // only a real path is taken; otherwise the kernel's link to the running
  // program's file, which also holds for symlinks and renamed files.
  bool has_slash = false;
  for (const char* c = argument0; c != nullptr && *c != '\0'; ++c) has_slash |= *c == '/';
  if (has_slash && ::access(argument0, R_OK) == 0) return argument0;
  return "/proc/self/exe";
}

bool open_target(const char* dos_name, Handle& handle) {
  char path[256];
  if (!posix::find_dos_name(dos_name, path, sizeof path)) return false;
  // A file with no write bit is read-only, as a file with DOS's read-only
  // attribute is: refused even where the caller could write it anyway (root).
  struct stat info;
  if (::stat(path, &info) == 0 && (info.st_mode & 0222) == 0) return false;
  return open_existing(path, Access::read_write, handle);
}

}  // namespace korvanel::os
