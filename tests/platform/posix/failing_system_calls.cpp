#include "tests/platform/posix/failing_system_calls.h"

// The C library's implementation of the seam, compiled into this file under
// the namespace korvanel::os::libc_calls, so that the calls below forward to
// the very code the makers run, with no second copy of it. The system headers
// come first, so the name `sys` is changed in the seam's own files alone.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>

#define sys libc_calls
#include "platform/posix/libc_system_calls.cpp"
#undef sys
#undef KORVANEL_PLATFORM_POSIX_SYSTEM_CALLS_H
#include "platform/posix/system_calls.h"

namespace korvanel::failing {
namespace {

namespace libc = os::libc_calls;

constexpr int standard_input = 0;
constexpr int standard_output = 1;
const char input_name[] = "(standard input)";
const char output_name[] = "(standard output)";

struct Armed {
  Fault fault;
  int seen;  // its calls so far
  bool fired;
};

std::vector<Armed> armed;
std::vector<Entry> entries;
std::string console_text;
std::string input_text;
// The path each open descriptor was opened by.
std::map<int, std::string> paths;

std::string name_of(int fd) {
  if (fd == standard_input) return input_name;
  if (fd == standard_output) return output_name;
  const auto found = paths.find(fd);
  return found != paths.end() ? found->second : "(descriptor " + std::to_string(fd) + ")";
}

bool matches(const Entry& entry, Call call, const std::string& file) {
  return entry.call == call && entry.file.find(file) != std::string::npos;
}

// The name a call on what `openat` opened is logged by: its path, with a
// mark for a file that has no name yet and for a directory, whose path may
// be as short as ".".
std::string opened_name(const char* path, int flags) {
  if ((flags & O_TMPFILE) == O_TMPFILE) return std::string(path) + " " + unnamed_mark;
  if ((flags & O_DIRECTORY) != 0) return std::string(path) + " " + directory_mark;
  return path;
}

// The name a link is made from: a descriptor's link in /proc stands for the
// file open on it.
std::string link_source(const char* from) {
  const std::string prefix = "/proc/self/fd/";
  const std::string path = from;
  if (path.rfind(prefix, 0) != 0) return path;
  return name_of(std::atoi(path.c_str() + prefix.size()));
}

// Logs a call and tells whether it is to misbehave, and how.
const Fault* note(Call call, const std::string& file, int64_t at = -1, uint64_t count = 0,
                  const void* data = nullptr) {
  bool zeros = data != nullptr;
  for (uint64_t i = 0; zeros && i < count; ++i) zeros = static_cast<const uint8_t*>(data)[i] == 0;
  entries.push_back(Entry{call, file, at, count, zeros, console_text.size()});
  const Fault* fault = nullptr;
  for (Armed& one : armed) {
    if (!matches(entries.back(), one.fault.call, one.fault.file)) continue;
    if (++one.seen == one.fault.nth && fault == nullptr) {
      one.fired = true;
      fault = &one.fault;
    }
  }
  if (fault != nullptr && fault->effect == Effect::raise_first) {
    ::raise(int(fault->error));
    return nullptr;
  }
  return fault;
}

// The result of a call that misbehaves as `fault` instead of being made.
long refusal(const Fault& fault) {
  return fault.effect == Effect::interrupt ? -long(EINTR) : -fault.error;
}

// The count a transfer of `count` bytes is given under `fault`, or false when
// it is not to be made at all.
bool shortened(const Fault* fault, size_t& count) {
  if (fault == nullptr) return true;
  if (fault->effect != Effect::short_count) return false;
  if (count > 1) count /= 2;
  return true;
}

os::sys::FileStatus converted(const libc::FileStatus& status) {
  return os::sys::FileStatus{status.device, status.inode, status.mode, status.size};
}

}  // namespace

void reset(const std::string& input) {
  armed.clear();
  entries.clear();
  console_text.clear();
  input_text = input;
}

void arm(const Fault& fault) { armed.push_back(Armed{fault, 0, false}); }

bool all_fired() {
  return std::all_of(armed.begin(), armed.end(), [](const Armed& one) { return one.fired; });
}

const std::vector<Entry>& log() { return entries; }
const std::string& console() { return console_text; }

int count(const std::vector<Entry>& calls, Call call, const std::string& file) {
  return int(std::count_if(calls.begin(), calls.end(),
                           [&](const Entry& entry) { return matches(entry, call, file); }));
}

size_t position(const std::vector<Entry>& calls, Call call, const std::string& file, int nth) {
  int seen = 0;
  for (size_t i = 0; i < calls.size(); ++i) {
    if (matches(calls[i], call, file) && ++seen == nth) return i;
  }
  return calls.size();
}

}  // namespace korvanel::failing

namespace korvanel::os::sys {

namespace libc = os::libc_calls;
using failing::Call;
using failing::note;

long openat(int directory, const char* path, int flags, uint32_t mode) {
  const std::string name = failing::opened_name(path, flags);
  if (const failing::Fault* fault = note(Call::openat, name)) return failing::refusal(*fault);
  const long fd = libc::openat(directory, path, flags, mode);
  if (fd >= 0) failing::paths[int(fd)] = name;
  return fd;
}

long read(int fd, void* buffer, size_t count) {
  const failing::Fault* fault = note(Call::read, failing::name_of(fd), -1, count);
  if (!failing::shortened(fault, count)) return failing::refusal(*fault);
  if (fd != failing::standard_input) return libc::read(fd, buffer, count);
  const size_t done = std::min(count, failing::input_text.size());
  std::memcpy(buffer, failing::input_text.data(), done);
  failing::input_text.erase(0, done);
  return long(done);
}

long write(int fd, const void* data, size_t count) {
  const failing::Fault* fault = note(Call::write, failing::name_of(fd), -1, count, data);
  if (!failing::shortened(fault, count)) return failing::refusal(*fault);
  if (fd != failing::standard_output) return libc::write(fd, data, count);
  failing::console_text.append(static_cast<const char*>(data), count);
  return long(count);
}

long pread64(int fd, void* buffer, size_t count, int64_t at) {
  const failing::Fault* fault = note(Call::pread64, failing::name_of(fd), at, count);
  if (!failing::shortened(fault, count)) return failing::refusal(*fault);
  return libc::pread64(fd, buffer, count, at);
}

long pwrite64(int fd, const void* data, size_t count, int64_t at) {
  const failing::Fault* fault = note(Call::pwrite64, failing::name_of(fd), at, count, data);
  if (!failing::shortened(fault, count)) return failing::refusal(*fault);
  return libc::pwrite64(fd, data, count, at);
}

long lseek(int fd, int64_t distance, int origin) {
  note(Call::other, failing::name_of(fd));
  return libc::lseek(fd, distance, origin);
}

long fstat(int fd, FileStatus& status) {
  note(Call::other, failing::name_of(fd));
  libc::FileStatus found;
  const long done = libc::fstat(fd, found);
  if (done == 0) status = failing::converted(found);
  return done;
}

long newfstatat(int directory, const char* path, FileStatus& status, int flags) {
  note(Call::other, path);
  libc::FileStatus found;
  const long done = libc::newfstatat(directory, path, found, flags);
  if (done == 0) status = failing::converted(found);
  return done;
}

long faccessat(int directory, const char* path, int question) {
  note(Call::other, path);
  return libc::faccessat(directory, path, question);
}

long fsync(int fd) {
  if (const failing::Fault* fault = note(Call::fsync, failing::name_of(fd))) {
    return failing::refusal(*fault);
  }
  return libc::fsync(fd);
}

long fdatasync(int fd) {
  if (const failing::Fault* fault = note(Call::fdatasync, failing::name_of(fd))) {
    return failing::refusal(*fault);
  }
  return libc::fdatasync(fd);
}

long start_writeback(int fd) {
  if (const failing::Fault* fault = note(Call::start_writeback, failing::name_of(fd))) {
    return failing::refusal(*fault);
  }
  return libc::start_writeback(fd);
}

long ftruncate(int fd, int64_t length) {
  if (const failing::Fault* fault = note(Call::ftruncate, failing::name_of(fd))) {
    return failing::refusal(*fault);
  }
  return libc::ftruncate(fd, length);
}

long fchmod(int fd, uint32_t mode) {
  if (const failing::Fault* fault = note(Call::fchmod, failing::name_of(fd))) {
    return failing::refusal(*fault);
  }
  return libc::fchmod(fd, mode);
}

// Linux closes the descriptor even when close reports an error (a write-back
// that failed, an interrupting signal), so a misbehaving close is made too.
long close(int fd) {
  const failing::Fault* fault = note(Call::close, failing::name_of(fd));
  failing::paths.erase(fd);
  const long done = libc::close(fd);
  return fault != nullptr ? failing::refusal(*fault) : done;
}

long rename(const char* from, const char* to) {
  const std::string both = std::string(from) + " -> " + to;
  if (const failing::Fault* fault = note(Call::rename, both)) return failing::refusal(*fault);
  return libc::rename(from, to);
}

long linkat(int from_directory, const char* from, int to_directory, const char* to, int flags) {
  const std::string both = failing::link_source(from) + " -> " + to;
  if (const failing::Fault* fault = note(Call::linkat, both)) return failing::refusal(*fault);
  return libc::linkat(from_directory, from, to_directory, to, flags);
}

long unlink(const char* path) {
  note(Call::other, path);
  return libc::unlink(path);
}

long umask(uint32_t mask) {
  note(Call::other, "");
  return libc::umask(mask);
}

long getrandom(void* buffer, size_t count, unsigned flags) {
  note(Call::other, "");
  return libc::getrandom(buffer, count, flags);
}

long getdents64(int fd, void* buffer, size_t size) {
  note(Call::other, failing::name_of(fd));
  return libc::getdents64(fd, buffer, size);
}

long block_signals(uint64_t set) {
  note(Call::other, "");
  return libc::block_signals(set);
}

long ignore_signal(int number) {
  note(Call::other, "");
  return libc::ignore_signal(number);
}

}  // namespace korvanel::os::sys
