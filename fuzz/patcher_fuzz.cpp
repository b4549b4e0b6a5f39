// Fuzzes one Patcher run over the in-memory platform.
//
// Input: [fault kind][fault position][target length: 2 bytes LE][target bytes]
//        [the patch executable's bytes]
// Without a fault the run must match the independent model exactly: console
// bytes and target bytes. With a fault injected into some system call, a run
// that reports success must still have patched exactly, and a run that never
// got to "Patching..." must have left the target as it was.
//
// The patch executable's bytes are also given to the locator that reads both
// PE and ELF headers (the Patchers' each read one kind): every read lies in
// the file, and its answer holds together (the trailer in the file, in front
// of a padding of at most 7 bytes before the content's end; records only
// where the stream was found right behind them, each a whole "KVRD" record).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstdio>

#include "format/locator.h"
#include "tests/support/oracle.h"
#include "patcher/patcher.h"
#include "tests/fake/fake_platform.h"

namespace {

using korvanel::oracle::Bytes;
namespace fake = korvanel::fake;

// Longer than a target name field, so no trailer can name the own file.
const char own_name[] = "the patch executable under test";

// The target cannot grow past this, as under a file-size limit. Records reach
// up to 16 MiB; without a limit most inputs would have the fake and the model
// each build a target of megabytes, and a run would take milliseconds. A
// patch that reaches past the limit takes the road of a target that cannot
// grow instead: a write error, and the target as it was.
const size_t target_size_limit = size_t(1) << 17;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

const fake::Call fault_calls[] = {fake::Call::open,  fake::Call::seek,     fake::Call::read,
                                  fake::Call::write, fake::Call::flush,    fake::Call::truncate,
                                  fake::Call::close};
constexpr int fault_call_count = sizeof fault_calls / sizeof fault_calls[0];

// Reads the input from memory; a read outside it breaks an invariant.
struct InputReader {
  static constexpr uint32_t header_reach = 0x80000000u;
  const Bytes& file;
  size_t at = 0;
  bool seek(uint32_t offset) {
    if (offset > file.size()) fail("the locator sought past the file's end");
    at = offset;
    return true;
  }
  bool read(uint8_t* bytes, uint16_t count) {
    if (count > file.size() - at) fail("the locator read past the file's end");
    std::copy_n(file.begin() + long(at), count, bytes);
    at += count;
    return true;
  }
};

void check_locator(const Bytes& file) {
  using namespace korvanel::format;
  InputReader reader{file};
  uint8_t scratch[header_scratch_size];
  uint8_t trailer[trailer_size];
  PatchLayout layout;
  const uint32_t size = uint32_t(file.size());
  const Located located =
      locate_patch<reads_pe | reads_elf>(reader, size, scratch, trailer, layout);
  if (located != Located::found) {
    if (size >= trailer_size) fail("a file in memory was not located");
    return;
  }
  if (layout.content_end > size || layout.padding > 7 ||
      layout.content_end - layout.padding < trailer_size ||
      layout.trailer != layout.content_end - layout.padding - trailer_size) {
    fail("a trailer outside the file or behind a padding of more than 7");
  }
  if (!std::equal(trailer, trailer + trailer_size, file.begin() + layout.trailer)) {
    fail("the trailer's bytes are not those at its place");
  }
  if (layout.stream_size != trailer_ips_size(trailer)) fail("the stream's size is not ips_size");
  if (!layout.behind_stub) {
    if (layout.trailer != size - trailer_size || layout.records_start != layout.records_end) {
      fail("a file read from its end has records or another trailer");
    }
    return;
  }
  if (!layout.stream_in_file() || layout.stream_start() != layout.records_end) {
    fail("a stream found behind the stub does not begin behind its records");
  }
  for (uint32_t at = layout.records_start; at != layout.records_end;) {
    if (layout.records_end - at < record_min_length ||
        !std::equal(file.begin() + at, file.begin() + at + 4, "KVRD")) {
      fail("the records' range holds no whole record");
    }
    const uint32_t length = load_u32_le(file.data() + at + record_length_offset);
    if (length < record_min_length || length > layout.records_end - at) {
      fail("a record's length reaches past the records' range");
    }
    at += length;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const uint8_t fault_kind = data[0];
  const int fault_at = data[1] % 16 + 1;
  const size_t target_size = std::min<size_t>((size_t(data[2]) | size_t(data[3]) << 8) % 4096, size - 4);
  const Bytes original(data + 4, data + 4 + target_size);
  const Bytes file(data + 4 + target_size, data + size);
  check_locator(file);
  // The model says which name the run will open; the target is put there,
  // unless the input asks for a missing target. No file has an empty name.
  bool target_exists = (fault_kind & 0x80) == 0;
  auto expected = korvanel::oracle::run_patcher(file, original, target_exists, {}, target_size_limit);
  if (target_exists && expected.target_name.empty()) {
    target_exists = false;
    expected = korvanel::oracle::run_patcher(file, original, target_exists, {}, target_size_limit);
  }
  fake::reset();
  fake::world().file_size_limit = target_size_limit;
  fake::world().files[own_name] = {file, false};
  if (target_exists && !expected.target_name.empty()) {
    fake::world().files[expected.target_name] = {original, true};
  }
  const bool faulty = (fault_kind & 0x40) != 0;
  if (faulty) {
    fake::inject(fault_calls[fault_kind % fault_call_count], fault_at,
                 (fault_kind & 0x20) ? fake::Fault::short_count : fake::Fault::fail);
  }

  korvanel::patcher::run(own_name);

  if (fake::open_handles() != 0) fail("a handle was left open");
  const std::string& console = fake::world().console;
  const Bytes* target = expected.target_name.empty() || !target_exists
                            ? nullptr
                            : &fake::world().files[expected.target_name].bytes;
  if (!faulty) {
    if (console != expected.console) {
      for (const std::string* text : {&console, static_cast<const std::string*>(&expected.console)}) {
        for (unsigned char c : *text) std::fprintf(stderr, c >= 32 && c < 127 ? "%c" : "\\x%02x", c);
        std::fprintf(stderr, "\n");
      }
      fail("console differs from the model");
    }
    if (target != nullptr && *target != expected.target) fail("target differs from the model");
    return 0;
  }
  if (console.rfind("Marrowin v0.99\r\n", 0) != 0) fail("no banner");
  const std::string success = "OK\r\nFile patched sucessfully!\r\n";
  const bool succeeded = console.size() >= success.size() &&
                         console.compare(console.size() - success.size(), success.size(), success) == 0;
  if (succeeded && console != expected.console) fail("success reported on another road");
  if (target != nullptr) {
    if (succeeded && *target != expected.target) fail("success reported, target not patched");
    if (console.find("Patching...") == std::string::npos && *target != original) {
      fail("target changed before patching began");
    }
  }
  return 0;
}
