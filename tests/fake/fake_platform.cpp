#include "tests/fake/fake_platform.h"

#include <algorithm>
#include <cstring>

#include "platform/maker_services.h"
#include "platform/patcher_console.h"

namespace korvanel::fake {
namespace {

struct OpenFile {
  std::string name;
  int64_t position = 0;
  bool writable = false;
  bool output = false;  // the maker's output, held apart until finished
};

World the_world;
std::map<os::Handle, OpenFile> handles;
os::Handle next_handle = 5;
std::map<Call, int> calls;
std::map<std::pair<Call, int>, Fault> faults;
Bytes staged_output;  // what was written to the output so far
std::string output_name;
uint8_t record_buffer[os::record_buffer_size];

// Counts a use of `call` and tells whether it is to misbehave, and how.
bool misbehaves(Call call, Fault& fault) {
  const int n = ++calls[call];
  const auto found = faults.find({call, n});
  if (found == faults.end()) return false;
  fault = found->second;
  return true;
}

bool fails(Call call) {
  Fault fault;
  return misbehaves(call, fault) && fault == Fault::fail;
}

Bytes& contents(const OpenFile& file) {
  return file.output ? staged_output : the_world.files[file.name].bytes;
}

// The zeros a file holds that `bytes` does not (none for the output).
uint64_t zeros_of(const OpenFile& file) {
  return file.output ? 0 : the_world.files[file.name].zeros;
}

// The file's length, its zeros included.
int64_t length_of(const OpenFile& file) {
  return int64_t(contents(file).size() + zeros_of(file));
}

// Whether a write of `count` bytes at the file's position keeps clear of its
// zeros and its end, as a write into a sparse file must.
bool write_allowed(const OpenFile& file, uint16_t count) {
  if (zeros_of(file) == 0) return true;
  const size_t head = the_world.files[file.name].zeros_at;
  return file.position >= 0 && uint64_t(file.position) <= head &&
         count <= head - size_t(file.position);
}

// The name of the file that `name` opens: a link's file, or the name itself.
std::string resolved(const std::string& name) {
  const auto link = the_world.links.find(name);
  return link == the_world.links.end() ? name : link->second;
}

bool open_named(const std::string& given_name, bool writable, os::Handle& handle) {
  if (fails(Call::open)) return false;
  const std::string name = resolved(given_name);
  const auto found = the_world.files.find(name);
  if (found == the_world.files.end() || (writable && !found->second.writable)) return false;
  handle = next_handle++;
  handles[handle] = OpenFile{name, 0, writable, false};
  the_world.log.push_back("open " + name);
  return true;
}

// Applies a short-count fault to `count`, or reports a failure.
bool transfer_count(Call call, uint16_t& count) {
  Fault fault;
  if (misbehaves(call, fault)) {
    if (fault == Fault::fail) return false;
    count = uint16_t(count / 2);
  }
  return true;
}

bool read_bytes(os::Handle handle, uint8_t* buffer, uint16_t count, uint16_t& done) {
  const auto found = handles.find(handle);
  if (found == handles.end()) return false;
  OpenFile& file = found->second;
  the_world.read_sizes[file.name].push_back(count);
  if (!transfer_count(Call::read, count)) return false;
  const Bytes& bytes = contents(file);
  const uint64_t zeros = zeros_of(file);
  const uint64_t zeros_at = zeros == 0 ? 0 : the_world.files[file.name].zeros_at;
  done = 0;
  if (file.position >= 0 && file.position < length_of(file)) {
    done = uint16_t(std::min<int64_t>(count, length_of(file) - file.position));
    // Up to three pieces: bytes in front of the zeros, zeros, bytes behind.
    for (uint16_t i = 0; i < done;) {
      const uint64_t at = uint64_t(file.position) + i;
      uint16_t piece = uint16_t(done - i);
      if (at < zeros_at) {
        piece = uint16_t(std::min<uint64_t>(piece, zeros_at - at));
        std::memcpy(buffer + i, bytes.data() + at, piece);
      } else if (at < zeros_at + zeros) {
        piece = uint16_t(std::min<uint64_t>(piece, zeros_at + zeros - at));
        std::memset(buffer + i, 0, piece);
        const auto& among = the_world.files[file.name].among_zeros;
        for (auto b = among.lower_bound(at); b != among.end() && b->first - at < piece; ++b) {
          buffer[i + (b->first - at)] = b->second;
        }
      } else {
        std::memcpy(buffer + i, bytes.data() + (at - zeros), piece);
      }
      i = uint16_t(i + piece);
    }
  }
  file.position += done;
  return true;
}

bool write_bytes(os::Handle handle, const uint8_t* buffer, uint16_t count, uint16_t& done) {
  const auto found = handles.find(handle);
  if (found == handles.end() || !found->second.writable ||
      !write_allowed(found->second, count)) {
    return false;
  }
  OpenFile& file = found->second;
  the_world.write_sizes[file.name].push_back(count);
  if (!transfer_count(Call::write, count)) return false;
  Bytes& bytes = contents(file);
  const uint64_t limit = the_world.file_size_limit;
  if (uint64_t(file.position) + count > limit) {
    count = uint16_t(uint64_t(file.position) < limit ? limit - uint64_t(file.position) : 0);
  }
  done = count;
  if (count == 0) return true;
  if (bytes.size() < uint64_t(file.position) + count) bytes.resize(size_t(file.position) + count);
  std::memcpy(bytes.data() + file.position, buffer, count);
  file.position += count;
  return true;
}

}  // namespace

void reset() {
  the_world = World{};
  handles.clear();
  next_handle = 5;
  calls.clear();
  faults.clear();
  staged_output.clear();
  output_name.clear();
}

World& world() { return the_world; }

void inject(Call call, int nth, Fault fault) { faults[{call, calls[call] + nth}] = fault; }

int open_handles() { return int(handles.size()); }

Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

}  // namespace korvanel::fake

namespace korvanel::os {

using fake::Call;

bool open_existing(const char* path, Access access, Handle& handle) {
  return fake::open_named(path, access == Access::read_write, handle);
}

const char* own_file_path(const char* argument0) { return argument0; }

// DOS names and given paths alike name a file by its name or a link's.
bool open_target(const char* name, TargetNaming, Handle& handle) {
  return fake::open_named(name, true, handle);
}

bool is_own_file(const char* own_path, const char* name, TargetNaming) {
  const std::string file = fake::resolved(name);
  return fake::the_world.files.count(file) != 0 && file == fake::resolved(own_path);
}

bool seek(Handle handle, Origin origin, int32_t distance, uint32_t& position) {
  const auto found = fake::handles.find(handle);
  if (found == fake::handles.end() || fake::fails(Call::seek)) return false;
  fake::OpenFile& file = found->second;
  const int64_t base = origin == Origin::start     ? 0
                       : origin == Origin::current ? file.position
                                                   : fake::length_of(file);
  file.position = base + distance;
  position = uint32_t(file.position);
  return true;
}

bool read(Handle handle, void* buffer, uint16_t count, uint16_t& done) {
  return fake::read_bytes(handle, static_cast<uint8_t*>(buffer), count, done);
}

bool write(Handle handle, const void* buffer, uint16_t count, uint16_t& done) {
  return fake::write_bytes(handle, static_cast<const uint8_t*>(buffer), count, done);
}

bool flush(Handle) { return !fake::fails(Call::flush); }

bool truncate(Handle handle, uint32_t length) {
  const auto found = fake::handles.find(handle);
  if (found == fake::handles.end() || !found->second.writable ||
      fake::zeros_of(found->second) != 0) {
    return false;
  }
  fake::the_world.truncations[found->second.name].push_back(length);
  if (fake::fails(Call::truncate)) return false;
  fake::contents(found->second).resize(length);
  return true;
}

bool close(Handle handle) {
  const auto found = fake::handles.find(handle);
  if (found == fake::handles.end()) {
    fake::the_world.log.push_back("close of a handle that is not open");
    return false;
  }
  fake::the_world.log.push_back("close " + found->second.name);
  fake::handles.erase(found);
  return !fake::fails(Call::close);
}

bool read_into_record_buffer(Handle handle, uint16_t count, uint16_t& done) {
  return fake::read_bytes(handle, fake::record_buffer, count, done);
}

void fill_record_buffer(uint8_t value, uint16_t count) {
  std::memset(fake::record_buffer, value, count);
}

bool write_from_record_buffer(Handle handle, uint16_t count, uint16_t& done) {
  return fake::write_bytes(handle, fake::record_buffer, count, done);
}

void print_string(const char* text) {
  // Like DOS, only the '$' ends the text: NUL bytes are printed.
  size_t length = 0;
  while (text[length] != '$') ++length;
  fake::the_world.console.append(text, length);
}

void print_character(char character) { fake::the_world.console.push_back(character); }

void print_path(const char* path) { fake::the_world.console.append(path); }

void console_write(const char* text) { fake::the_world.console.append(text); }

void console_flush() {}

bool read_input(void* buffer, uint16_t count, uint16_t& done) {
  if (fake::the_world.while_reading_input) fake::the_world.while_reading_input();
  if (fake::fails(Call::read_input)) return false;
  std::string& input = fake::the_world.input;
  if (input.empty() && count != 0) {
    // The end, reported once; then whatever was typed after it.
    input.swap(fake::the_world.input_after_end);
    done = 0;
    return true;
  }
  done = uint16_t(std::min<size_t>(count, input.size()));
  std::memcpy(buffer, input.data(), done);
  input.erase(0, done);
  return true;
}

// As on Linux and Windows.
bool replies_are_utf8() { return true; }

// Files of the fake are named by one spelling only, DOS names too.
bool same_file(const char* path, const char* other_path) {
  return fake::the_world.files.count(path) != 0 && std::strcmp(path, other_path) == 0;
}

bool names_target(const char* path, const char* dos_name) { return same_file(path, dos_name); }

const char* name_in_current_directory(const char* path) {
  const char* const slash = std::strrchr(path, '/');
  if (slash == nullptr) return path;
  const std::vector<std::string>& here = fake::the_world.current_directory_spellings;
  return std::find(here.begin(), here.end(), std::string(path, slash)) != here.end() ? slash + 1
                                                                                     : nullptr;
}

bool create_output(const char* path, Handle& handle) {
  if (fake::fails(Call::create_output) || path[0] == '\0') return false;
  const auto existing = fake::the_world.files.find(path);
  if (existing != fake::the_world.files.end() && !existing->second.writable) return false;
  handle = fake::next_handle++;
  fake::handles[handle] = fake::OpenFile{path, 0, true, true};
  fake::staged_output.clear();
  fake::output_name = path;
  fake::the_world.log.push_back(std::string("open ") + path);
  return true;
}

bool finish_output(Handle handle) {
  if (!close(handle) || fake::fails(Call::finish_output)) return false;
  fake::the_world.files[fake::output_name] = fake::File{fake::staged_output, true};
  return true;
}

void abandon_output(Handle handle) { close(handle); }

void guard_window(uint8_t*& bytes, uint8_t*& bits, uint32_t& size) {
  // Storage of the largest window a test asks for.
  static std::vector<uint8_t> window_bytes;
  static std::vector<uint8_t> window_bits;
  size = fake::world().guard_window_size;
  window_bytes.assign(size, 0xA5);
  window_bits.assign(size / 8, 0x5A);
  bytes = window_bytes.data();
  bits = window_bits.data();
}

}  // namespace korvanel::os
