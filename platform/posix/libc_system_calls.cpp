// The system calls of system_calls.h over the C library, for the programs
// that have one: the makers and the host tests. The C library reports a
// failure as -1 and the error in errno; `result` turns that into the
// kernel's negative error number.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/posix/system_calls.h"

namespace korvanel::os::sys {
namespace {

// The seam's numbers are the kernel's; the C library of this system must
// agree, since they pass through unchanged.
static_assert(interrupted == EINTR && already_exists == EEXIST);
static_assert(open_read_only == O_RDONLY && open_write_only == O_WRONLY &&
              open_read_write == O_RDWR);
static_assert(open_create == O_CREAT && open_exclusive == O_EXCL && open_truncate == O_TRUNC);
static_assert(open_directory == O_DIRECTORY && open_close_on_exec == O_CLOEXEC);
static_assert(open_no_terminal == O_NOCTTY && open_non_blocking == O_NONBLOCK &&
              open_unnamed_file == O_TMPFILE);
static_assert(current_directory == AT_FDCWD && no_follow == AT_SYMLINK_NOFOLLOW &&
              follow == AT_SYMLINK_FOLLOW);
static_assert(from_start == SEEK_SET && from_current == SEEK_CUR && from_end == SEEK_END);
static_assert(may_read == R_OK && may_write == W_OK);
static_assert(type_mask == S_IFMT && type_directory == S_IFDIR && type_regular == S_IFREG);
static_assert(hangup == SIGHUP && interrupt == SIGINT && quit == SIGQUIT);
static_assert(broken_pipe == SIGPIPE && terminate == SIGTERM && file_too_large == SIGXFSZ);

// The one place where the C library's failure becomes an error number.
long result(long value) { return value == -1 ? -long(errno) : value; }

FileStatus status_of(const struct stat& info) {
  return FileStatus{uint64_t(info.st_dev), uint64_t(info.st_ino), uint32_t(info.st_mode),
                    int64_t(info.st_size)};
}

}  // namespace

long openat(int directory, const char* path, int flags, uint32_t mode) {
  return result(::openat(directory, path, flags, mode_t(mode)));
}

long read(int fd, void* buffer, size_t count) { return result(::read(fd, buffer, count)); }

long write(int fd, const void* data, size_t count) { return result(::write(fd, data, count)); }

long pread64(int fd, void* buffer, size_t count, int64_t at) {
  return result(::pread(fd, buffer, count, off_t(at)));
}

long pwrite64(int fd, const void* data, size_t count, int64_t at) {
  return result(::pwrite(fd, data, count, off_t(at)));
}

long lseek(int fd, int64_t distance, int origin) {
  return result(::lseek(fd, off_t(distance), origin));
}

long fstat(int fd, FileStatus& status) {
  struct stat info;
  const long done = result(::fstat(fd, &info));
  if (done == 0) status = status_of(info);
  return done;
}

long newfstatat(int directory, const char* path, FileStatus& status, int flags) {
  struct stat info;
  const long done = result(::fstatat(directory, path, &info, flags));
  if (done == 0) status = status_of(info);
  return done;
}

long faccessat(int directory, const char* path, int question) {
  return result(::faccessat(directory, path, question, 0));
}

long fsync(int fd) { return result(::fsync(fd)); }

long fdatasync(int fd) { return result(::fdatasync(fd)); }
long start_writeback(int fd) {
  return result(::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE));
}

long ftruncate(int fd, int64_t length) { return result(::ftruncate(fd, off_t(length))); }

long fchmod(int fd, uint32_t mode) { return result(::fchmod(fd, mode_t(mode))); }

long close(int fd) { return result(::close(fd)); }

long rename(const char* from, const char* to) { return result(::rename(from, to)); }

long linkat(int from_directory, const char* from, int to_directory, const char* to, int flags) {
  return result(::linkat(from_directory, from, to_directory, to, flags));
}

long unlink(const char* path) { return result(::unlink(path)); }

// umask cannot fail.
long umask(uint32_t mask) { return long(::umask(mode_t(mask))); }

// Through syscall(), which every C library for Linux has, unlike a wrapper
// of its own for this call.
long getdents64(int fd, void* buffer, size_t size) {
  return result(::syscall(SYS_getdents64, fd, buffer, size));
}

long getrandom(void* buffer, size_t count, unsigned flags) {
  return result(::syscall(SYS_getrandom, buffer, count, flags));
}

long block_signals(uint64_t set) {
  sigset_t signals;
  sigemptyset(&signals);
  for (int number = 1; number <= 64; ++number) {
    if ((set & signal_bit(number)) != 0) sigaddset(&signals, number);
  }
  return result(::sigprocmask(SIG_BLOCK, &signals, nullptr));
}

long ignore_signal(int number) {
  struct sigaction action = {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  return result(::sigaction(number, &action, nullptr));
}

}  // namespace korvanel::os::sys
