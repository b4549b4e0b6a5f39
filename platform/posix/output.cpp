// The maker's output file. A regular file is written under a temporary name
// in its directory and renamed into place once complete, so the name never
// shows a half-written patch executable and an existing file of that name
// survives every failure. Anything else (a device, a pipe) is written
// directly: there is no directory entry to protect.
//
// Its file calls go through the system-call seam (system_calls.h), so that a
// test can make any of them fail; finding the real path of an existing file
// and the signal handlers are the C library's.
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/buffered/buffered_files.h"
#include "platform/buffered/primitives.h"
#include "platform/maker_services.h"
#include "platform/posix/descriptors.h"
#include "platform/posix/dos_names.h"
#include "platform/posix/retry.h"
#include "platform/posix/system_calls.h"

namespace korvanel::os {
namespace {

// The run's one output: where it goes, and the temporary file that stands in
// for it until it is complete (empty when written directly).
char final_path[PATH_MAX];
char temporary_path[PATH_MAX + 32];

bool copy_path(char* to, size_t room, const char* from) {
  const size_t length = strlen(from);
  if (length >= room) return false;
  memcpy(to, from, length + 1);
  return true;
}

// While the temporary file exists, a signal that ends the program removes it
// first, so an interrupted maker leaves nothing behind (SIGKILL cannot be
// caught: it leaves the temporary file, never a half-written output).
const int ending_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction previous_actions[sizeof ending_signals / sizeof ending_signals[0]];

void remove_temporary_and_die(int signal_number) {
  sys::unlink(temporary_path);
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

// A signal the maker was started with ignored (nohup, a background job)
// stays ignored.
void guard_temporary(bool on) {
  for (size_t i = 0; i < sizeof ending_signals / sizeof ending_signals[0]; ++i) {
    if (on) {
      ::sigaction(ending_signals[i], nullptr, &previous_actions[i]);
      if (previous_actions[i].sa_handler == SIG_IGN) continue;
      struct sigaction action = {};
      action.sa_handler = remove_temporary_and_die;
      sigemptyset(&action.sa_mask);
      ::sigaction(ending_signals[i], &action, nullptr);
    } else {
      ::sigaction(ending_signals[i], &previous_actions[i], nullptr);
    }
  }
}

// Holds the ending signals back while the temporary file is made and guarded,
// so none can end the program between the two; then the mask is as it was.
sigset_t mask_before_hold;

void hold_ending_signals(bool hold) {
  if (!hold) {
    ::sigprocmask(SIG_SETMASK, &mask_before_hold, nullptr);
    return;
  }
  sigset_t ending;
  sigemptyset(&ending);
  for (int signal_number : ending_signals) sigaddset(&ending, signal_number);
  ::sigprocmask(SIG_BLOCK, &ending, &mask_before_hold);
}

// Removes the temporary file, if any, and forgets it.
void drop_temporary() {
  if (temporary_path[0] == '\0') return;
  sys::unlink(temporary_path);
  guard_temporary(false);
  temporary_path[0] = '\0';
}

uint32_t creation_mode() {
  const long mask = sys::umask(0);
  sys::umask(uint32_t(mask));
  return 0777 & ~uint32_t(mask);
}

// Creates the temporary file, readable and writable by its owner alone: the
// six 'X' that end `temporary_path` become letters and digits until they
// make a name no file has. The new descriptor, or the negative error number.
long create_temporary(size_t length) {
  static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  constexpr uint64_t digit_count = sizeof digits - 1;
  // Random bits where the kernel has them; otherwise the exclusive create
  // alone keeps two makers apart, and a taken name costs one more try.
  uint64_t bits = 0;
  if (sys::getrandom(&bits, sizeof bits, 0) != long(sizeof bits)) {
    bits = uint64_t(reinterpret_cast<uintptr_t>(&bits));
  }
  long fd = -sys::already_exists;
  for (int attempt = 0; attempt < 100 && fd == -sys::already_exists; ++attempt) {
    uint64_t name_bits = bits;
    for (size_t i = length - 6; i < length; ++i) {
      temporary_path[i] = digits[name_bits % digit_count];
      name_bits /= digit_count;
    }
    fd = posix::retry_interrupted([&] {
      return sys::openat(sys::current_directory, temporary_path,
                         sys::open_read_write | sys::open_create | sys::open_exclusive |
                             sys::open_close_on_exec,
                         0600);
    });
    bits = bits * 6364136223846793005u + 1442695040888963407u;
  }
  return fd;
}

bool is_regular(const sys::FileStatus& status) {
  return (status.mode & sys::type_mask) == sys::type_regular;
}

}  // namespace

bool same_file(const char* path, const char* other_path) {
  sys::FileStatus named;
  sys::FileStatus other;
  return sys::newfstatat(sys::current_directory, path, named, 0) == 0 &&
         sys::newfstatat(sys::current_directory, other_path, other, 0) == 0 &&
         named.device == other.device && named.inode == other.inode;
}

bool names_target(const char* path, const char* dos_name) {
  char target[256];
  return posix::find_dos_name(dos_name, target, sizeof target) && same_file(path, target);
}

bool create_output(const char* path, Handle& handle) {
  temporary_path[0] = '\0';
  if (path[0] == '\0') return false;

  sys::FileStatus existing;
  const bool exists = sys::newfstatat(sys::current_directory, path, existing, 0) == 0;
  if (exists && !is_regular(existing)) {
    if (!copy_path(final_path, sizeof final_path, path)) return false;
    const long fd = posix::retry_interrupted([&] {
      return sys::openat(sys::current_directory, path,
                         sys::open_write_only | sys::open_truncate | sys::open_close_on_exec);
    });
    return posix::adopt_descriptor(int(fd), handle);
  }
  // An existing file that may not be written is refused, as truncating it
  // would be; a file with no write bit at all counts as read-only even for
  // root, as DOS's read-only attribute does. A symlink is followed, so the
  // file it points at is replaced.
  if (exists && (sys::faccessat(sys::current_directory, path, sys::may_write) != 0 ||
                 (existing.mode & sys::write_permissions) == 0)) {
    return false;
  }
  if (exists ? realpath(path, final_path) == nullptr
             : !copy_path(final_path, sizeof final_path, path)) {
    return false;
  }

  const char* slash = strrchr(final_path, '/');
  const int directory_length = slash == nullptr ? 0 : int(slash - final_path + 1);
  const char* base = slash == nullptr ? final_path : slash + 1;
  const int length = snprintf(temporary_path, sizeof temporary_path, "%.*s.%s.korvanel-XXXXXX",
                              directory_length, final_path, base);
  if (length < 0 || size_t(length) >= sizeof temporary_path) {
    temporary_path[0] = '\0';
    return false;
  }
  hold_ending_signals(true);
  const long fd = create_temporary(size_t(length));
  if (fd >= 0) guard_temporary(true);
  hold_ending_signals(false);
  if (fd < 0) {
    temporary_path[0] = '\0';
    return false;
  }
  if (posix::retry_interrupted([&] { return sys::fchmod(int(fd), creation_mode()); }) != 0) {
    sys::close(int(fd));
    drop_temporary();
    return false;
  }
  if (!posix::adopt_descriptor(int(fd), handle)) {
    drop_temporary();
    return false;
  }
  return true;
}

bool finish_output(Handle handle) {
  // What the buffered layer holds goes out first; the close is ours, for its result.
  const bool written = buffered::release(handle);
  if (temporary_path[0] == '\0') return primitive::close(handle) && written;
  // The data must be on the disk before the name points at it.
  const bool synced =
      written && posix::retry_interrupted([&] { return sys::fsync(handle); }) == 0;
  const bool closed = primitive::close(handle);
  if (synced && closed &&
      posix::retry_interrupted([&] { return sys::rename(temporary_path, final_path); }) == 0) {
    guard_temporary(false);
    temporary_path[0] = '\0';
    return true;
  }
  drop_temporary();
  return false;
}

void abandon_output(Handle handle) {
  close(handle);
  drop_temporary();
}

}  // namespace korvanel::os
