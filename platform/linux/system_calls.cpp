// The system calls of system_calls.h made directly, for the Patcher as a
// static x86-64 Linux program without a C library.
#include "platform/posix/system_calls.h"

#include "format/bytes.h"
#include "platform/linux/system_call.h"

namespace korvanel::os::sys {
namespace {

using kernel::system_call;
using kernel::word;

// The calls' numbers on x86-64.
enum Number : long {
  read_number = 0,
  write_number = 1,
  close_number = 3,
  fstat_number = 5,
  lseek_number = 8,
  rt_sigaction_number = 13,
  rt_sigprocmask_number = 14,
  pread64_number = 17,
  pwrite64_number = 18,
  fsync_number = 74,
  fdatasync_number = 75,
  ftruncate_number = 77,
  rename_number = 82,
  unlink_number = 87,
  fchmod_number = 91,
  umask_number = 95,
  getdents64_number = 217,
  openat_number = 257,
  newfstatat_number = 262,
  faccessat_number = 269,
  linkat_number = 265,
  sync_file_range_number = 277,
  getrandom_number = 318,
};

// The kernel's struct stat on x86-64 (144 bytes): the fields read here, by
// their byte offsets.
constexpr int kernel_stat_size = 144;
constexpr int kernel_stat_device = 0;   // 64-bit
constexpr int kernel_stat_inode = 8;    // 64-bit
constexpr int kernel_stat_mode = 24;    // 32-bit
constexpr int kernel_stat_length = 48;  // 64-bit, signed

// The status call `number`: fstat of the descriptor `first`, or newfstatat
// of `path` in the directory `first` with `flags`; `status` filled from the
// kernel's structure when it succeeds. One body for both, so that the
// structure is decoded in one place: fstat takes the structure where
// newfstatat takes the path, and ignores the registers behind it (never
// inlined: each wrapper would then decode the structure itself). The
// kernel fills static storage, not the stack: the program has one thread and
// no signal handler, so no two calls overlap, and the body then needs no
// frame and reaches each field by its address (12 bytes).
[[gnu::noinline]] long status_call(long number, long first, const char* path, int flags,
                                   FileStatus& status) {
  alignas(8) static uint8_t raw[kernel_stat_size];
  const long done = system_call(number, first, number == fstat_number ? word(raw) : word(path),
                                word(raw), flags);
  if (done == 0) {
    status = FileStatus{format::load_u64_le(raw + kernel_stat_device),
                        format::load_u64_le(raw + kernel_stat_inode),
                        format::load_u32_le(raw + kernel_stat_mode),
                        int64_t(format::load_u64_le(raw + kernel_stat_length))};
  }
  return done;
}

// The size of the kernel's signal sets on x86-64, in bytes, which the
// rt_ calls are told; `how` SIG_BLOCK; the handler SIG_IGN.
constexpr long signal_set_size = 8;
constexpr long block = 0;
constexpr uint64_t ignore_handler = 1;

}  // namespace

// The opens are one body that their callers call: the Patcher opens at four
// places, and inlined, each would set up the whole call itself.
[[gnu::noinline]] long openat(int directory, const char* path, int flags, uint32_t mode) {
  return system_call(openat_number, directory, word(path), flags, long(mode));
}

long read(int fd, void* buffer, size_t count) {
  return system_call(read_number, fd, word(buffer), long(count));
}

long write(int fd, const void* data, size_t count) {
  return system_call(write_number, fd, word(data), long(count));
}

long pread64(int fd, void* buffer, size_t count, int64_t at) {
  return system_call(pread64_number, fd, word(buffer), long(count), at);
}

long pwrite64(int fd, const void* data, size_t count, int64_t at) {
  return system_call(pwrite64_number, fd, word(data), long(count), at);
}

long lseek(int fd, int64_t distance, int origin) {
  return system_call(lseek_number, fd, distance, origin);
}

long fstat(int fd, FileStatus& status) {
  return status_call(fstat_number, fd, nullptr, 0, status);
}

// One body too, which the three callers call with the path, the structure
// and the flags alone (the directory is the current one at each), and which
// calls status_call's one body in turn.
[[gnu::noinline]] long newfstatat(int directory, const char* path, FileStatus& status, int flags) {
  return status_call(newfstatat_number, directory, path, flags, status);
}

long faccessat(int directory, const char* path, int question) {
  return system_call(faccessat_number, directory, word(path), question);
}

long fsync(int fd) { return system_call(fsync_number, fd); }

long fdatasync(int fd) { return system_call(fdatasync_number, fd); }

// sync_file_range over the whole file (from 0, length 0) with its one flag
// SYNC_FILE_RANGE_WRITE, 2: start writing out, wait for nothing.
long start_writeback(int fd) { return system_call(sync_file_range_number, fd, 0, 0, 2); }

long ftruncate(int fd, int64_t length) { return system_call(ftruncate_number, fd, length); }

long fchmod(int fd, uint32_t mode) { return system_call(fchmod_number, fd, long(mode)); }

long close(int fd) { return system_call(close_number, fd); }

long rename(const char* from, const char* to) {
  return system_call(rename_number, word(from), word(to));
}

long linkat(int from_directory, const char* from, int to_directory, const char* to, int flags) {
  return system_call(linkat_number, from_directory, word(from), to_directory, word(to), flags);
}

long unlink(const char* path) { return system_call(unlink_number, word(path)); }

long umask(uint32_t mask) { return system_call(umask_number, long(mask)); }

long getrandom(void* buffer, size_t count, unsigned flags) {
  return system_call(getrandom_number, word(buffer), long(count), long(flags));
}

long getdents64(int fd, void* buffer, size_t size) {
  return system_call(getdents64_number, fd, word(buffer), long(size));
}

long block_signals(uint64_t set) {
  return system_call(rt_sigprocmask_number, block, word(&set), 0, signal_set_size);
}

long ignore_signal(int number) {
  // The kernel's struct sigaction on x86-64: handler, flags, restorer, mask,
  // 64 bits each.
  const uint64_t action[4] = {ignore_handler, 0, 0, 0};
  return system_call(rt_sigaction_number, number, word(action), 0, signal_set_size);
}

}  // namespace korvanel::os::sys
