// The file services of platform/files.h on POSIX: the opens, and the plain
// calls under the buffered file layer (platform/buffered), which serves every
// other file service. Every request is one system call of system_calls.h.
#include "platform/buffered/buffered_files.h"
#include "platform/buffered/primitives.h"
#include "platform/files.h"
#include "platform/posix/descriptors.h"
#include "platform/posix/dos_names.h"
#include "platform/posix/retry.h"
#include "platform/posix/system_calls.h"

namespace korvanel::os {

// --- The plain calls under the buffered layer ---------------------------------
//
// A transfer's count is what the call moved; after a failure, which its
// result tells, the count is left unspecified, as the seam allows.

bool primitive::identify_regular_file(Handle handle, FileIdentity& identity) {
  sys::FileStatus status;
  if (sys::fstat(handle, status) != 0 || (status.mode & sys::type_mask) != sys::type_regular) {
    return false;
  }
  identity = FileIdentity{status.device, status.inode};
  return true;
}

bool primitive::file_size(Handle handle, int64_t& size) {
  sys::FileStatus status;
  if (sys::fstat(handle, status) != 0) return false;
  size = status.size;
  return true;
}

bool primitive::read_at(Handle handle, uint8_t* buffer, uint32_t count, int64_t at,
                        uint32_t& done) {
  const long got =
      posix::retry_interrupted([&] { return sys::pread64(handle, buffer, count, at); });
  done = uint32_t(got);
  return got >= 0;
}

bool primitive::write_at(Handle handle, const uint8_t* data, uint32_t count, int64_t at,
                         uint32_t& done) {
  const long put =
      posix::retry_interrupted([&] { return sys::pwrite64(handle, data, count, at); });
  done = uint32_t(put);
  // A write that takes the first byte of a 2 MiB stretch of the file asks
  // the kernel to start writing the file out while the program goes on, so
  // that the sync before success waits for the last few MiB only: a dense
  // 16 MiB patch then ends about 3 ms sooner. The request's result is not
  // looked at; only the sync tells whether the data reached the disk.
  if (put > 0 && ((at - 1) ^ (at + put - 1)) >> 21 != 0) sys::start_writeback(handle);
  return put >= 0;
}

bool primitive::read(Handle handle, uint8_t* buffer, uint16_t count, uint16_t& done) {
  const long got = posix::retry_interrupted([&] { return sys::read(handle, buffer, count); });
  done = uint16_t(got);
  return got >= 0;
}

bool primitive::write(Handle handle, const uint8_t* data, uint16_t count, uint16_t& done) {
  const long put = posix::retry_interrupted([&] { return sys::write(handle, data, count); });
  done = uint16_t(put);
  return put >= 0;
}

// The seam's origins are lseek's own numbers.
static_assert(int(Origin::start) == sys::from_start && int(Origin::current) == sys::from_current &&
              int(Origin::end) == sys::from_end);

bool primitive::seek(Handle handle, Origin origin, int64_t distance, int64_t& position) {
  const long result = sys::lseek(handle, distance, int(origin));
  position = result;
  return result >= 0;
}

bool primitive::set_length(Handle handle, int64_t length) {
  return posix::retry_interrupted([&] { return sys::ftruncate(handle, length); }) == 0;
}

// The kernel holds written data back; only a sync shows a failure to write
// it out (a full disk on a file system that allots space then, an I/O
// error), and only after it is the data on the disk. The data and the length
// are enough: the file's times may lag.
bool primitive::commit(Handle handle) {
  return posix::retry_interrupted([&] { return sys::fdatasync(handle); }) == 0;
}

bool primitive::close(Handle handle) { return sys::close(handle) == 0; }

// --- Opens ------------------------------------------------------------------------

bool posix::adopt_descriptor(int fd, Handle& handle) {
  if (fd < 0) return false;
  if (fd >= no_handle) {
    sys::close(fd);
    return false;
  }
  handle = Handle(fd);
  buffered::track(handle);
  return true;
}

bool open_existing(const char* path, Access access, Handle& handle) {
  const int flags = access == Access::read_write ? sys::open_read_write : sys::open_read_only;
  const long fd = posix::retry_interrupted(
      [&] { return sys::openat(sys::current_directory, path, flags | sys::open_close_on_exec); });
  if (fd < 0) return false;
  // DOS opens files only: a directory is refused as it is there.
  sys::FileStatus status;
  if (sys::fstat(int(fd), status) != 0 || (status.mode & sys::type_mask) == sys::type_directory) {
    sys::close(int(fd));
    return false;
  }
  return posix::adopt_descriptor(int(fd), handle);
}

const char* own_file_path(const char* argument0) {
  // A name without a '/' was found on PATH, not in the current directory, so
  // only a real path is taken; otherwise the kernel's link to the running
  // program's file, which also holds for symlinks and renamed files.
  const char* c = argument0;
  while (c != nullptr && *c != '\0' && *c != '/') ++c;
  if (c != nullptr && *c == '/' &&
      sys::faccessat(sys::current_directory, argument0, sys::may_read) == 0) {
    return argument0;
  }
  return "/proc/self/exe";
}

namespace {

// The same file is the same inode of the same device: a hard link, a
// symbolic link or another spelling of the path leads to it.
bool same_file(const sys::FileStatus& one, const sys::FileStatus& other) {
  return one.device == other.device && one.inode == other.inode;
}

// Room for the path of this system that a DOS name means.
constexpr size_t dos_path_room = 256;

// The path of this system that the target's name means: a given path as its
// bytes spell it, a DOS name as find_dos_name finds it, in `room`; null when
// a DOS name finds no file. `status` is what the path leads to (a final
// symbolic link followed); null too when there is nothing there.
const char* target_path(const char* name, TargetNaming naming, char (&room)[dos_path_room],
                        sys::FileStatus& status) {
  const char* const path = naming == TargetNaming::given_path ? name
                           : posix::find_dos_name(name, room, sizeof room) ? room
                                                                           : nullptr;
  if (path == nullptr || sys::newfstatat(sys::current_directory, path, status, 0) != 0) {
    return nullptr;
  }
  return path;
}

}  // namespace

// Opens the target: only a regular file is a target, as on DOS and Windows:
// a device, a FIFO or a socket is not opened at all (an open of some devices
// acts, one of a FIFO waits for a writer). A file with no write bit is
// read-only, as a file with DOS's read-only attribute is: refused even where
// the caller could write it anyway (root).
bool open_target(const char* name, TargetNaming naming, Handle& handle) {
  char room[dos_path_room];
  sys::FileStatus named;
  const char* const path = target_path(name, naming, room, named);
  if (path == nullptr || (named.mode & sys::type_mask) != sys::type_regular ||
      (named.mode & sys::write_permissions) == 0) {
    return false;
  }
  // The name may lead elsewhere by the time it is opened: the open neither
  // waits nor takes a terminal, and what it opened must be that same file.
  const long fd = posix::retry_interrupted([&] {
    return sys::openat(sys::current_directory, path,
                       sys::open_read_write | sys::open_non_blocking | sys::open_no_terminal |
                           sys::open_close_on_exec);
  });
  if (fd < 0) return false;
  sys::FileStatus opened;
  if (sys::fstat(int(fd), opened) != 0 || !same_file(opened, named)) {
    sys::close(int(fd));
    return false;
  }
  return posix::adopt_descriptor(int(fd), handle);
}

bool is_own_file(const char* own_path, const char* name, TargetNaming naming) {
  char room[dos_path_room];
  sys::FileStatus named;
  sys::FileStatus own;
  return target_path(name, naming, room, named) != nullptr &&
         sys::newfstatat(sys::current_directory, own_path, own, 0) == 0 && same_file(own, named);
}

}  // namespace korvanel::os
