// The system calls under the POSIX layer (files.cpp, dos_names.cpp,
// console.cpp, output.cpp and the Patcher's entry), one free function each, with the
// Linux kernel's own meaning: a call returns its result (0 or more) or the
// negative error number, and is made once. Trying again after a signal is
// the callers' (retry.h), so it is written once above every implementation.
//
// The build links exactly one implementation:
//   platform/posix/libc_system_calls.cpp  over the C library, for the makers
//                                         and the host tests
//   platform/linux/system_calls.cpp       the x86-64 `syscall` instruction,
//                                         for the Patcher, which has no C
//                                         library at all
// A test build may link one of its own instead (one that fails on request),
// under the layer's sources as they are.
//
// Numbers (flags, modes, signals, error numbers) are the kernel's for x86-64.
#ifndef KORVANEL_PLATFORM_POSIX_SYSTEM_CALLS_H
#define KORVANEL_PLATFORM_POSIX_SYSTEM_CALLS_H

#include <stddef.h>
#include <stdint.h>

namespace korvanel::os::sys {

// --- Numbers -------------------------------------------------------------------

// The error number of a call that a signal interrupted (EINTR), and of an
// exclusive create that found the name taken (EEXIST).
inline constexpr long interrupted = 4;
inline constexpr long already_exists = 17;

// Open flags.
inline constexpr int open_read_only = 0;
inline constexpr int open_write_only = 1;
inline constexpr int open_read_write = 2;
inline constexpr int open_create = 0100;      // make the file when it does not exist
inline constexpr int open_exclusive = 0200;   // with open_create: fail when it exists
inline constexpr int open_no_terminal = 0400; // a terminal opened does not become the controlling one
inline constexpr int open_truncate = 01000;   // cut an existing file to length 0
inline constexpr int open_non_blocking = 04000;  // an open (of a FIFO, a device) never waits
inline constexpr int open_directory = 0200000;       // fail unless it is a directory
inline constexpr int open_close_on_exec = 02000000;  // no program started later inherits it
// With open_read_write and a directory as the path: a new regular file in
// that directory with no name at all (O_TMPFILE, Linux 3.11), which
// `linkat` may give one later; it vanishes when closed unnamed. File
// systems that cannot fail with EOPNOTSUPP, kernels before 3.11 with EISDIR.
inline constexpr int open_unnamed_file = 020000000 | open_directory;

// The directory argument that stands for the current directory (AT_FDCWD),
// the flag of `newfstatat` that examines a symbolic link itself, and that of
// `linkat` that follows one (AT_SYMLINK_FOLLOW).
inline constexpr int current_directory = -100;
inline constexpr int no_follow = 0x100;
inline constexpr int follow = 0x400;

// `lseek` origins.
inline constexpr int from_start = 0;
inline constexpr int from_current = 1;
inline constexpr int from_end = 2;

// The `faccessat` questions "may the caller read it?" and "write it?".
inline constexpr int may_read = 4;
inline constexpr int may_write = 2;

// File types in `FileStatus::mode`, and its write permission bits.
inline constexpr uint32_t type_mask = 0170000;
inline constexpr uint32_t type_directory = 0040000;
inline constexpr uint32_t type_regular = 0100000;
inline constexpr uint32_t write_permissions = 0222;

// Signals.
inline constexpr int hangup = 1;        // SIGHUP
inline constexpr int interrupt = 2;     // SIGINT (Ctrl-C)
inline constexpr int quit = 3;          // SIGQUIT
inline constexpr int broken_pipe = 13;  // SIGPIPE
inline constexpr int terminate = 15;    // SIGTERM
inline constexpr int file_too_large = 25;  // SIGXFSZ: a write past the file-size limit

// The bit of signal `number` in a signal set.
constexpr uint64_t signal_bit(int number) { return uint64_t(1) << (number - 1); }

// What `fstat` and `newfstatat` tell of a file.
struct FileStatus {
  uint64_t device;
  uint64_t inode;
  uint32_t mode;  // type and permission bits
  int64_t size;
};

// --- Files ---------------------------------------------------------------------

// Opens `path`, relative to the directory `directory` (or `current_directory`);
// the new descriptor. `mode` is the permission bits of a file that
// `open_create` makes (less the process's creation mask).
long openat(int directory, const char* path, int flags, uint32_t mode = 0);

long read(int fd, void* buffer, size_t count);
long write(int fd, const void* data, size_t count);

// Read and write at byte `at`, leaving the descriptor's position alone.
long pread64(int fd, void* buffer, size_t count, int64_t at);
long pwrite64(int fd, const void* data, size_t count, int64_t at);

// The new position.
long lseek(int fd, int64_t distance, int origin);

long fstat(int fd, FileStatus& status);
// `flags` 0 follows a final symbolic link, `no_follow` does not.
long newfstatat(int directory, const char* path, FileStatus& status, int flags);

// 0 when the caller may do `question` (`may_read`) to `path`.
long faccessat(int directory, const char* path, int question);

// Waits until the file's data and metadata are on the disk (fsync), or its
// data and what reading them back needs, its length included (fdatasync).
// A failure to write back shows here.
long fsync(int fd);
long fdatasync(int fd);
// Asks the kernel to start writing the file's changed pages out now and
// returns without waiting for them (Linux's sync_file_range): a hint, after
// which the data are on the disk only once fdatasync says so, and which
// reports nothing a later fdatasync would not.
long start_writeback(int fd);
long ftruncate(int fd, int64_t length);
long fchmod(int fd, uint32_t mode);
long close(int fd);

// Gives the file `from` the name `to` (on the same file system), replacing
// what `to` named; and removes the name `path`.
long rename(const char* from, const char* to);
// Gives the file that `from` names one more name, `to`, which must not exist
// yet (EEXIST); with `follow`, a symbolic link `from` stands for the file it
// leads to, as /proc/self/fd/N does for the file open on descriptor N, named
// or not.
long linkat(int from_directory, const char* from, int to_directory, const char* to, int flags);
long unlink(const char* path);

// Sets the process's file-creation mask; the mask it had.
long umask(uint32_t mask);

// Fills `buffer` with `count` random bytes with `flags` 0; the number filled.
// Fails with ENOSYS on kernels before 3.17.
long getrandom(void* buffer, size_t count, unsigned flags);

// Fills `buffer` with the next entries of the directory open on `fd`, in the
// kernel's records: an entry's length is the 16-bit little-endian number at
// `entry_length_offset`, its zero-terminated name at `entry_name_offset`.
// The number of bytes filled, 0 after the last entry.
long getdents64(int fd, void* buffer, size_t size);
inline constexpr size_t entry_length_offset = 16;
inline constexpr size_t entry_name_offset = 19;

// --- Signals -------------------------------------------------------------------

// Adds the signals of `set` to those the process holds back (rt_sigprocmask
// with SIG_BLOCK); they wait, pending, until unblocked or the process ends.
long block_signals(uint64_t set);

// Makes the process ignore signal `number` (rt_sigaction with SIG_IGN).
long ignore_signal(int number);

}  // namespace korvanel::os::sys

#endif  // KORVANEL_PLATFORM_POSIX_SYSTEM_CALLS_H
