// The maker's output file. A regular file is written where no name shows it
// and named only once it is complete and on the disk, so the name never
// shows a half-written patch executable and an existing file of that name
// survives every failure. On Linux it is written as a file with no name at
// all in its directory, so that even a kill (SIGKILL, a crash, a power cut)
// before it is complete leaves the directory as it was; it is then linked
// under its own name, or, over an older file, under a temporary name and
// renamed over it (name_unnamed). Where the file system or
// the system has no such files (or no /proc to name one by), it is written
// under the temporary name from the start, which a kill leaves behind.
// Anything else (a device, a pipe) is written directly: there is no
// directory entry to protect.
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
#include "platform/guard_window.h"
#include "platform/maker_services.h"
#include "platform/posix/descriptors.h"
#include "platform/posix/dos_names.h"
#include "platform/posix/retry.h"
#include "platform/posix/system_calls.h"

namespace korvanel::os {
namespace {

// How the run's one output is being written.
enum class Writing {
  directly,         // a device or a pipe, by its own name
  named_temporary,  // under `temporary_path` in the output's directory
  unnamed,          // as a file with no name yet in the output's directory
};

// The run's one output: how it is written, where it goes, the directory that
// holds it, and the temporary name that stands for it until it is in place
// (empty while no file has it).
Writing writing = Writing::directly;
char final_path[PATH_MAX];
char directory_path[PATH_MAX];
char temporary_path[PATH_MAX + 32];

bool copy_path(char* to, size_t room, const char* from) {
  const size_t length = strlen(from);
  if (length >= room) return false;
  memcpy(to, from, length + 1);
  return true;
}

// While a temporary name exists, a signal that ends the program removes it
// first, so an interrupted maker leaves nothing behind (SIGKILL cannot be
// caught: it leaves the temporary file, never a half-written output).
const int ending_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction previous_actions[sizeof ending_signals / sizeof ending_signals[0]];
bool guarded = false;

void remove_temporary_and_die(int signal_number) {
  sys::unlink(temporary_path);
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

// A signal the maker was started with ignored (nohup, a background job)
// stays ignored.
void guard_temporary(bool on) {
  if (on == guarded) return;
  guarded = on;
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

// Holds the ending signals back while a temporary name is made and guarded
// or, for an unnamed file, while it has its temporary name, so none can end
// the program in between; then the mask is as it was.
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

// Removes the temporary name, if any, and forgets it.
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

// Gives `temporary_path` a name no file has: the six 'X' that end
// `name_template` become letters and digits, and `make` (an exclusive create
// or a link, the call's result) is tried until it does not find the name
// taken. Its result; the name stays in `temporary_path` when it succeeded
// and is cleared otherwise.
char name_template[sizeof temporary_path];
size_t name_template_length = 0;

template <typename Make>
long take_temporary_name(Make make) {
  static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  constexpr uint64_t digit_count = sizeof digits - 1;
  // Random bits where the kernel has them; otherwise the exclusive create
  // alone keeps two makers apart, and a taken name costs one more try.
  uint64_t bits = 0;
  if (sys::getrandom(&bits, sizeof bits, 0) != long(sizeof bits)) {
    bits = uint64_t(reinterpret_cast<uintptr_t>(&bits));
  }
  const size_t length = name_template_length;
  memcpy(temporary_path, name_template, length + 1);
  long result = -sys::already_exists;
  for (int attempt = 0; attempt < 100 && result == -sys::already_exists; ++attempt) {
    uint64_t name_bits = bits;
    for (size_t i = length - 6; i < length; ++i) {
      temporary_path[i] = digits[name_bits % digit_count];
      name_bits /= digit_count;
    }
    result = posix::retry_interrupted(make);
    bits = bits * 6364136223846793005u + 1442695040888963407u;
  }
  if (result < 0) temporary_path[0] = '\0';
  return result;
}

// Creates the file under a temporary name, readable and writable by its
// owner alone, and guards the name; the descriptor or the negative error.
long create_named_temporary() {
  hold_ending_signals(true);
  const long fd = take_temporary_name([] {
    return sys::openat(sys::current_directory, temporary_path,
                       sys::open_read_write | sys::open_create | sys::open_exclusive |
                           sys::open_close_on_exec,
                       0600);
  });
  if (fd >= 0) guard_temporary(true);
  hold_ending_signals(false);
  return fd;
}

// The link in /proc by which the file open on `fd` can be named.
void descriptor_link(int fd, char (&link)[32]) {
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
}

// Creates the file with no name in the output's directory; the descriptor,
// or a negative number where that cannot be done or the file could not be
// named later (no /proc).
long create_unnamed() {
  const long fd = posix::retry_interrupted([] {
    return sys::openat(sys::current_directory, directory_path,
                       sys::open_unnamed_file | sys::open_read_write | sys::open_close_on_exec,
                       0600);
  });
  if (fd < 0) return fd;
  char link[32];
  descriptor_link(int(fd), link);
  sys::FileStatus opened;
  sys::FileStatus linked;
  if (sys::fstat(int(fd), opened) != 0 ||
      sys::newfstatat(sys::current_directory, link, linked, 0) != 0 ||
      opened.device != linked.device || opened.inode != linked.inode) {
    sys::close(int(fd));
    return -1;
  }
  return fd;
}

// Where a complete output stands once named.
enum class Named {
  not_at_all,      // the naming failed
  in_place,        // under the output's own name
  as_temporary,    // under `temporary_path`, to be moved over an older file
};

// Names the complete unnamed file on `fd`: by the output's own name when no
// file has it, which puts it in place in one step; otherwise (a link never
// replaces a name) by a temporary name, from which it is then moved over the
// older file. A kill between that link and the move leaves the complete
// output under the temporary name beside the older file, which no single
// call can avoid.
Named name_unnamed(int fd) {
  char link[32];
  descriptor_link(fd, link);
  const auto link_as = [&](const char* name) {
    return [&link, name] {
      return sys::linkat(sys::current_directory, link, sys::current_directory, name, sys::follow);
    };
  };
  const long direct = posix::retry_interrupted(link_as(final_path));
  if (direct == 0) return Named::in_place;
  if (direct != -sys::already_exists) return Named::not_at_all;
  return take_temporary_name(link_as(temporary_path)) == 0 ? Named::as_temporary
                                                           : Named::not_at_all;
}

// Waits until the output's new name in its directory is on the disk. A
// directory that this maker may write but not read (mode 0333, or 0733 of
// another user) cannot be opened for its sync: the move is done all the
// same, and the system writes the directory out in its own time, so that is
// no failure of the make (SQLite's os_unix.c treats it the same way). A
// sync that fails is one: the disk did not take the new name.
bool sync_directory() {
  const long fd = posix::retry_interrupted([] {
    return sys::openat(sys::current_directory, directory_path,
                       sys::open_read_only | sys::open_directory | sys::open_close_on_exec);
  });
  if (fd < 0) return true;
  const bool synced = posix::retry_interrupted([&] { return sys::fsync(int(fd)); }) == 0;
  return sys::close(int(fd)) == 0 && synced;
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

// The directory part, up to and with its last '/', is looked up by the
// system (symbolic links, "..", mounts and all) and compared with "." as a
// file: by device and inode, which no spelling of either changes.
const char* name_in_current_directory(const char* path) {
  const char* const slash = strrchr(path, '/');
  if (slash == nullptr) return path;
  char directory[PATH_MAX];
  const size_t length = size_t(slash - path) + 1;
  if (length >= sizeof directory) return nullptr;
  memcpy(directory, path, length);
  directory[length] = '\0';
  return same_file(directory, ".") ? slash + 1 : nullptr;
}

bool names_target(const char* path, const char* dos_name) {
  char target[256];
  return posix::find_dos_name(dos_name, target, sizeof target) && same_file(path, target);
}

bool create_output(const char* path, Handle& handle) {
  writing = Writing::directly;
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
  const int length = snprintf(name_template, sizeof name_template, "%.*s.%s.korvanel-XXXXXX",
                              directory_length, final_path, base);
  const int directory_written =
      directory_length == 0
          ? snprintf(directory_path, sizeof directory_path, ".")
          : snprintf(directory_path, sizeof directory_path, "%.*s", directory_length, final_path);
  if (length < 0 || size_t(length) >= sizeof name_template || directory_written < 0 ||
      size_t(directory_written) >= sizeof directory_path) {
    return false;
  }
  name_template_length = size_t(length);

  long fd = create_unnamed();
  writing = fd >= 0 ? Writing::unnamed : Writing::named_temporary;
  if (fd < 0) fd = create_named_temporary();
  if (fd < 0) return false;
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
  if (writing == Writing::directly) return primitive::close(handle) && written;
  // The data must be on the disk before a name points at it. An unnamed file
  // is named before its descriptor, the only way to it, is closed; no ending
  // signal comes between its naming and its move.
  const bool synced =
      written && posix::retry_interrupted([&] { return sys::fsync(handle); }) == 0;
  const bool unnamed = writing == Writing::unnamed;
  if (unnamed) hold_ending_signals(true);
  const Named named = !synced ? Named::not_at_all
                      : unnamed ? name_unnamed(handle)
                                : Named::as_temporary;
  const bool closed = primitive::close(handle);
  bool placed = false;
  if (named == Named::in_place) {
    // What the close was to report is unknown: the output is not trusted.
    placed = closed;
    if (!placed) sys::unlink(final_path);
  } else if (named == Named::as_temporary && closed) {
    placed =
        posix::retry_interrupted([&] { return sys::rename(temporary_path, final_path); }) == 0;
  }
  if (placed) {
    guard_temporary(false);
    temporary_path[0] = '\0';
  } else {
    drop_temporary();
  }
  if (unnamed) hold_ending_signals(false);
  // Until the directory is on the disk too, a power cut may undo the move.
  return placed && sync_directory();
}

void abandon_output(Handle handle) {
  close(handle);
  drop_temporary();
}

// One window for the records' whole reach.
void guard_window(uint8_t*& bytes, uint8_t*& bits, uint32_t& size) {
  StaticGuardWindow<whole_reach_window_size>::give(bytes, bits, size);
}

}  // namespace korvanel::os
