// Fuzzes the buffered file layer (platform/buffered) over this machine's
// plain calls, against the plain calls themselves.
//
// Input: [length of file 0][length of file 1] then calls of 4 bytes each:
//        [call and slot][argument][value: 2 bytes LE]
// Two files, each with a copy beside it. Up to four slots hold a handle each:
// one through the layer on a file, and a plain descriptor (`Plain`) on its
// copy. Every call goes to both, and every result must be the same: success,
// counts, positions, the bytes read. At the end both handles of every slot
// are closed and each file must hold the bytes of its copy. The one allowed
// difference, a failed write (through a read-only handle) reported as late
// as `flush`, is checked as such: that flush must fail, and the slot is then
// closed, because the plain call did not move its position.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/files.h"
#include "tests/platform/posix/plain_calls.h"

namespace {

namespace os = korvanel::os;
using korvanel::posix_test::Plain;
using Bytes = std::vector<uint8_t>;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

// How a slot's layer handle was opened.
enum class Opening {
  read_only,   // open_existing, read only
  read_write,  // open_existing, read and write
  target,      // open_target
  untracked,   // a descriptor of open(2), which the layer never saw opened
};
constexpr int opening_count = 4;

struct Slot {
  bool open = false;
  bool writable = false;
  int file = 0;
  os::Handle handle = os::no_handle;
  Plain plain;
};

Slot slots[4];

// Positions past this are not written at, so no file grows huge.
constexpr int64_t write_limit = 1 << 20;

struct Files {
  std::string dir;
  std::string layer[2];
  std::string plain[2];
};

const Files& files() {
  // Never destroyed, so the clean-up at exit still finds the names.
  static const Files& made = *new Files([] {
    char name[] = "/dev/shm/korvanel-buffered-fuzz-XXXXXX";
    char fallback[] = "/tmp/korvanel-buffered-fuzz-XXXXXX";
    const char* dir = mkdtemp(name);
    if (dir == nullptr) dir = mkdtemp(fallback);
    if (dir == nullptr) fail("no temporary directory");
    Files f;
    f.dir = dir;
    for (int i = 0; i < 2; ++i) {
      f.layer[i] = f.dir + "/file" + std::to_string(i);
      f.plain[i] = f.layer[i] + ".plain";
    }
    // Removed when the run ends normally; a crash leaves them for a look.
    std::atexit([] {
      for (int i = 0; i < 2; ++i) {
        unlink(files().layer[i].c_str());
        unlink(files().plain[i].c_str());
      }
      rmdir(files().dir.c_str());
    });
    return f;
  }());
  return made;
}

void write_whole(const std::string& path, const uint8_t* bytes, size_t count) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || write(fd, bytes, count) != ssize_t(count)) {
    fail("cannot write a file");
  }
  close(fd);
}

bool same_bytes(const std::string& path, const std::string& other_path) {
  static Bytes bytes;
  static Bytes other;
  auto read_whole = [](const std::string& name, Bytes& into) {
    const int fd = open(name.c_str(), O_RDONLY);
    const off_t length = fd < 0 ? -1 : lseek(fd, 0, SEEK_END);
    if (length < 0) fail("cannot read a file");
    into.resize(size_t(length));
    if (pread(fd, into.data(), into.size(), 0) != ssize_t(length)) fail("cannot read a file");
    close(fd);
  };
  read_whole(path, bytes);
  read_whole(other_path, other);
  return bytes == other;
}

// The bytes files start with and writes take: made once, and different from
// place to place, so that a byte in the wrong place shows. File `i` starts
// with the bytes from `i` on; a write takes them from a place its call picks.
constexpr size_t largest_file = 255 * 800;
const uint8_t* pattern() {
  static const Bytes made = [] {
    Bytes bytes(largest_file + 65536);
    uint32_t state = 1;
    for (uint8_t& byte : bytes) {
      state = state * 1103515245u + 12345u;
      byte = uint8_t(state >> 16);
    }
    return bytes;
  }();
  return made.data();
}

void open_slot(Slot& slot, int file, Opening opening) {
  const std::string& layer = files().layer[file];
  const bool writable = opening != Opening::read_only;
  bool opened = false;
  switch (opening) {
    case Opening::read_only:
      opened = os::open_existing(layer.c_str(), os::Access::read_only, slot.handle);
      break;
    case Opening::read_write:
      opened = os::open_existing(layer.c_str(), os::Access::read_write, slot.handle);
      break;
    case Opening::target: opened = os::open_target(layer.c_str(), os::TargetNaming::dos_name, slot.handle); break;
    case Opening::untracked: {
      const int fd = open(layer.c_str(), O_RDWR);
      opened = fd >= 0;
      slot.handle = os::Handle(fd);
      break;
    }
  }
  slot.plain.fd = open(files().plain[file].c_str(), writable ? O_RDWR : O_RDONLY);
  if (!opened || slot.plain.fd < 0) fail("an open failed");
  slot.open = true;
  slot.writable = writable;
  slot.file = file;
}

void close_slot(Slot& slot) {
  os::close(slot.handle);
  close(slot.plain.fd);
  slot.open = false;
}

int64_t plain_position(const Slot& slot) { return lseek(slot.plain.fd, 0, SEEK_CUR); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  int64_t file_size[2];
  for (int i = 0; i < 2; ++i) {
    file_size[i] = int64_t(data[i]) * 800;
    write_whole(files().layer[i], pattern() + i, size_t(file_size[i]));
    write_whole(files().plain[i], pattern() + i, size_t(file_size[i]));
  }
  // Both record buffers start from zeros, whatever the last run left.
  os::fill_record_buffer(0, 65535);
  static uint8_t plain_record_buffer[os::record_buffer_size];
  std::memset(plain_record_buffer, 0, sizeof plain_record_buffer);

  static uint8_t got_layer[65536];
  static uint8_t got_plain[65536];
  for (size_t at = 2; at + 4 <= size; at += 4) {
    const uint8_t call = data[at] % 11;
    Slot& slot = slots[(data[at] >> 4) & 3];
    const uint8_t argument = data[at + 1];
    const uint16_t value = uint16_t(data[at + 2] | data[at + 3] << 8);
    if (call == 0) {
      if (!slot.open) open_slot(slot, argument & 1, Opening((argument >> 1) % opening_count));
      continue;
    }
    if (!slot.open) continue;
    // Short requests are the common ones; long ones reach past the buffers.
    const uint16_t count = argument & 1 ? value : uint16_t(value % 80);
    uint16_t done_layer = 0xBEEF;
    uint16_t done_plain = 0xBEEF;
    switch (call) {
      case 1: close_slot(slot); break;
      case 2:
      case 3:
      case 4: {
        // From the start near an edge of the buffers or the file; from where
        // the handle stands; from the end.
        const int64_t length = file_size[slot.file];
        const int64_t landmarks[] = {0, 4096, 65536, 131072, length, length + 65536};
        const os::Origin origin = call == 2 ? os::Origin::start
                                  : call == 3 ? os::Origin::current
                                              : os::Origin::end;
        const int32_t distance = call == 2   ? int32_t(landmarks[argument % 6] + int16_t(value) / 64)
                                 : call == 3 ? int32_t(int16_t(value)) * (argument & 1 ? 4 : 1)
                                             : int32_t(int16_t(value) / 16);
        uint32_t at_layer = 0;
        uint32_t at_plain = 0;
        const bool ok_plain = slot.plain.seek(origin, distance, at_plain);
        if (os::seek(slot.handle, origin, distance, at_layer) != ok_plain) fail("seek result");
        if (ok_plain && at_layer != at_plain) fail("seek position");
        break;
      }
      case 5: {
        const bool ok_plain = slot.plain.read(got_plain, count, done_plain);
        if (os::read(slot.handle, got_layer, count, done_layer) != ok_plain) fail("read result");
        if (done_layer != done_plain) fail("read count");
        if (std::memcmp(got_layer, got_plain, done_plain) != 0) fail("bytes read");
        break;
      }
      case 6: {
        const bool ok_plain = slot.plain.read(plain_record_buffer, count, done_plain);
        if (os::read_into_record_buffer(slot.handle, count, done_layer) != ok_plain) {
          fail("record read result");
        }
        if (done_layer != done_plain) fail("record read count");
        break;
      }
      case 7:
      case 8: {
        if (plain_position(slot) > write_limit) break;
        const bool from_record_buffer = call == 8;
        const uint8_t* bytes = pattern() + value % largest_file;
        const uint8_t* source = from_record_buffer ? plain_record_buffer : bytes;
        const bool ok_plain = slot.plain.write(source, count, done_plain);
        const bool ok_layer = from_record_buffer
                                  ? os::write_from_record_buffer(slot.handle, count, done_layer)
                                  : os::write(slot.handle, bytes, count, done_layer);
        if (!slot.writable && count != 0) {
          if (ok_plain) fail("a read-only descriptor wrote");
          // The layer may hold the write back, but its flush reports it, and
          // goes on reporting it after a write that reported it at once.
          if (os::flush(slot.handle)) fail("a failed write reported as success");
          static_cast<void>(ok_layer);
          close_slot(slot);
          break;
        }
        if (ok_layer != ok_plain) fail("write result");
        if (ok_plain && done_layer != done_plain) fail("write count");
        break;
      }
      case 9:
        std::memset(plain_record_buffer, argument, count);
        os::fill_record_buffer(argument, count);
        break;
      case 10:
        if (!os::flush(slot.handle)) fail("flush failed");
        break;
    }
  }
  for (Slot& slot : slots) {
    if (slot.open) close_slot(slot);
  }
  for (int i = 0; i < 2; ++i) {
    if (!same_bytes(files().layer[i], files().plain[i])) fail("file bytes differ");
  }
  return 0;
}
