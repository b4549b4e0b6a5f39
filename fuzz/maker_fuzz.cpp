// Fuzzes one maker run over the in-memory platform.
//
// Input: [fault kind][fault position][IPS length: 2 bytes LE][IPS bytes]
//        [original, when bit 7 of the fault kind is set: its length, 2 bytes
//        LE (bit 15 set: no such file), and its bytes][standard input]
// Bits 0 to 2 of the fault kind choose the call to fail, bits 3 and 4 the
// maker's guard window (8, 16, 64 or 4,096 bytes), bit 5 a short count for a
// failure, bit 6 whether a call fails at all, bit 7 whether the original is
// named (`korvanel fix.ips ORIG.BIN`). Without a fault the run must match the
// independent model exactly. With a fault, status 0 must still mean a
// complete, exact patch executable, and status 1 must leave the files
// exactly as they were.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "tests/support/code_page_capitals.h"
#include "tests/support/guard_builder.h"
#include "tests/support/oracle.h"
#include "maker/maker.h"
#include "tests/fake/fake_platform.h"

namespace korvanel::maker {
const uint32_t stub_length = 6;
const uint8_t stub_magic[stub_magic_size] = {'M', 'Z', 's', 't'};
}  // namespace korvanel::maker

namespace {

using korvanel::oracle::Bytes;
namespace fake = korvanel::fake;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

const fake::Call fault_calls[] = {fake::Call::open,       fake::Call::seek,
                                  fake::Call::read,       fake::Call::write,
                                  fake::Call::read_input, fake::Call::create_output,
                                  fake::Call::finish_output, fake::Call::close};
constexpr int fault_call_count = sizeof fault_calls / sizeof fault_calls[0];

// The replies' UTF-8 in code page 437, by the C library's own conversion;
// none when the text is no UTF-8 or holds a character the code page lacks.
std::optional<std::string> in_code_page_437(const std::string& utf8) {
  return korvanel::oracle::iconv_converted(utf8, "UTF-8", "CP437");
}

const korvanel::oracle::Capitals& capitals() {
  static const korvanel::oracle::Capitals table = korvanel::oracle::code_page_437_capitals();
  return table;
}

// A name as DOS or Windows reads it: its base name (before the first '.')
// cut to 8 characters and its extension to 3, the spaces (and in the
// extension the dots) at the end of each dropped, letters in the capitals
// `capital` gives.
std::string read_name(const std::string& name, const char* capital) {
  const auto capitals = [capital](std::string text) {
    for (char& c : text) c = capital[uint8_t(c)];
    return text;
  };
  const size_t dot = name.find('.');
  std::string base = name.substr(0, dot).substr(0, 8);
  while (!base.empty() && base.back() == ' ') base.pop_back();
  if (dot == std::string::npos) return capitals(base);
  std::string extension = name.substr(dot + 1).substr(0, 3);
  while (!extension.empty() && (extension.back() == ' ' || extension.back() == '.')) {
    extension.pop_back();
  }
  return capitals(extension.empty() ? base : base + "." + extension);
}

// A path as DOS or Windows reads it: its names read, '.' and those that
// read as none left out, ".." taking out the name in front of it (above the root there is
// nothing; with no name in front, it stays).
std::string read_path(const std::string& path, const char* capital) {
  const bool root = !path.empty() && (path[0] == '/' || path[0] == '\\');
  std::vector<std::string> names;
  size_t kept_up = 0;  // leading ".." that stay
  for (size_t start = 0; start <= path.size();) {
    size_t end = path.find_first_of("/\\", start);
    if (end == std::string::npos) end = path.size();
    const std::string name = path.substr(start, end - start);
    if (name == "..") {
      if (names.size() > kept_up) {
        names.pop_back();
      } else if (!root) {
        names.push_back("..");
        ++kept_up;
      }
    } else if (name != "." && !read_name(name, capital).empty()) {
      names.push_back(read_name(name, capital));
    }
    start = end + 1;
  }
  std::string reading = root ? "\\" : "";
  for (size_t i = 0; i < names.size(); ++i) reading += (i == 0 ? "" : "\\") + names[i];
  return reading;
}

struct Expected {
  int status = 1;
  std::string console;
  std::string output_name;
  Bytes output;
};

const char original_name[] = "ORIG.BIN";

// The records of the IPS file `ips` behind its 5-byte header up to the first
// offset that reads "EOF"; none when the file ends before it.
std::optional<std::vector<korvanel::testing::Record>> records_of(const Bytes& ips) {
  if (ips.size() < 5) return std::nullopt;
  std::vector<korvanel::testing::Record> records;
  size_t at = 5;
  const auto field = [&](size_t size, uint32_t& value) {
    if (ips.size() - at < size) return false;
    value = 0;
    for (size_t i = 0; i < size; ++i) value = value << 8 | ips[at++];
    return true;
  };
  for (;;) {
    uint32_t offset = 0;
    uint32_t count = 0;
    if (!field(3, offset)) return std::nullopt;
    if (offset == 0x454F46) return records;
    if (!field(2, count)) return std::nullopt;
    if (count != 0) {
      if (ips.size() - at < count) return std::nullopt;
      records.push_back(korvanel::testing::plain(offset, Bytes(ips.begin() + long(at),
                                                               ips.begin() + long(at + count))));
      at += count;
      continue;
    }
    uint32_t fill = 0;
    if (!field(2, count) || !field(1, fill)) return std::nullopt;
    records.push_back(korvanel::testing::run(offset, uint16_t(count), uint8_t(fill)));
  }
}

// The furthest end of the records that write a byte.
size_t reach_of(const std::vector<korvanel::testing::Record>& records) {
  size_t reach = 0;
  for (const auto& r : records) {
    const size_t size = r.data.empty() ? r.run_length : r.data.size();
    if (size != 0) reach = std::max<size_t>(reach, r.offset + size);
  }
  return reach;
}

// The original a run names, if it names one.
struct Original {
  bool named = false;
  bool exists = false;
  Bytes bytes;
};

// What the run writes between the stub and the stream: nothing unguarded, or
// the guard of `original`; or the text that ends the run instead.
struct Guarded {
  Bytes records;
  std::optional<std::string> refused;
};

Guarded guard_model(const Bytes& ips, const Original& original) {
  if (!original.named) return {};
  if (!original.exists) return {{}, std::string("Can't find \"") + original_name + "\".\n\n"};
  const auto records = records_of(ips);
  if (!records) return {{}, "Invalid IPS patch file.\n\n"};
  // The patch changes nothing when the result has the original's length and
  // its bytes where the records write sum as the original's do.
  const Bytes result = korvanel::testing::apply(original.bytes, *records);
  std::vector<bool> written = korvanel::testing::written_positions(*records);
  written.resize(result.size(), false);
  Bytes before;
  Bytes after;
  for (size_t i = 0; i < result.size(); ++i) {
    if (!written[i]) continue;
    before.push_back(i < original.bytes.size() ? original.bytes[i] : 0);
    after.push_back(result[i]);
  }
  if (result.size() == original.bytes.size() &&
      korvanel::oracle::crc32_of(before.data(), before.size()) ==
          korvanel::oracle::crc32_of(after.data(), after.size())) {
    return {{}, std::string("The patch changes nothing in \"") + original_name +
                    "\": name the original file, not the patched one.\n\n"};
  }
  return {korvanel::testing::guard_record(original.bytes, *records), std::nullopt};
}

Expected model(const Bytes& ips, const Original& original, const std::string& input) {
  Expected e;
  e.console = "Tessalon\n\n";
  const bool valid = ips.size() >= 5 && std::string(ips.begin(), ips.begin() + 5) == "PATCH" &&
                     std::string(ips.end() - 3, ips.end()) == "EOF";
  if (!valid) {
    e.console += "Invalid IPS patch file.\n\n";
    return e;
  }
  const Guarded guarded = guard_model(ips, original);
  if (guarded.refused) {
    e.console += *guarded.refused;
    return e;
  }
  // The information line's reply keeps room for 77 characters of three bytes.
  const auto replies = korvanel::oracle::replies(input, {79, 231, 79});
  e.console += "File to patch>";
  // The name in code page 437, refused when it has none there.
  const std::optional<std::string> converted = in_code_page_437(replies[0].value_or(""));
  const std::string name = converted.value_or("");
  if (!converted || name.size() > 12) {
    e.console += "Error: Filename is invalid.\n\n";
    return e;
  }
  e.console += "IPS Info>";
  // The information line's first 77 characters (each a lead byte and as
  // many bytes behind it as its high bits ask for; any other byte alone) in
  // code page 437, refused when they have none there; what stands behind
  // them is never looked at.
  std::optional<std::string> info_line = "";
  if (replies[1] && !replies[1]->empty()) {
    const std::string& typed = *replies[1];
    size_t end = 0;
    for (int characters = 0; end < typed.size() && characters < 77; ++characters) {
      const uint8_t lead = uint8_t(typed[end]);
      const size_t following = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
      end = std::min(typed.size(), end + 1 + following);
    }
    info_line = in_code_page_437(typed.substr(0, end));
  }
  if (!info_line) {
    e.console += "Error: IPS Info holds a character DOS can't show.\n\n";
    return e;
  }
  e.console += "EXE Filename>";
  // The output name is shown up to its first NUL, as a C string; one that
  // holds a NUL is refused, as the name in front of it would be opened.
  const std::string output = replies[2].value_or("").c_str();
  const bool output_holds_nul = replies[2] && replies[2]->find('\0') != std::string::npos;
  // An output that names an input (the original too), or that reads as the
  // target's name to DOS or to Windows, is refused, and so is one longer than
  // the 79 characters a reply keeps.
  const std::optional<std::string> output_converted = in_code_page_437(output);
  const std::optional<std::string> whole_output =
      korvanel::oracle::replies(input, {SIZE_MAX, SIZE_MAX, SIZE_MAX})[2];
  if (output.empty() || output_holds_nul || (whole_output && whole_output->size() > 79) ||
      output == "fix.ips" ||
      output == "korvanel" || (original.named && output == original_name) ||
      (output_converted && (read_path(*output_converted, capitals().windows) ==
                                read_path(name.c_str(), capitals().windows) ||
                            read_path(*output_converted, capitals().dos) ==
                                read_path(name.c_str(), capitals().dos)))) {
    e.console += "Can't open \"" + output + "\".\n\n";
    return e;
  }
  Bytes name_field(16, 0);
  std::copy(name.begin(), name.end(), name_field.begin());
  name_field[name.size() + 1] = '$';
  Bytes info(80, ' ');
  if (replies[1]) {
    std::copy(info_line->begin(), info_line->end(), info.begin());
    if (info_line->size() < 77) info[info_line->size()] = 0;
  }
  info[77] = '\r', info[78] = '\n', info[79] = '$';
  e.output = Bytes{'M', 'Z', 's', 't', 'u', 'b'};
  e.output.insert(e.output.end(), guarded.records.begin(), guarded.records.end());
  e.output.insert(e.output.end(), ips.begin(), ips.end());
  e.output.insert(e.output.end(), name_field.begin(), name_field.end());
  e.output.insert(e.output.end(), info.begin(), info.end());
  for (uint32_t value : {~uint32_t(ips.size()), uint32_t(ips.size())}) {
    for (int i = 0; i < 4; ++i) e.output.push_back(uint8_t(value >> (8 * i)));
  }
  e.status = 0;
  e.output_name = output;
  e.console += "\nEXE Patch \"" + output + "\" created.";
  return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const uint8_t fault_kind = data[0];
  const size_t ips_size = std::min<size_t>(size_t(data[2]) | size_t(data[3]) << 8, size - 4);
  const Bytes ips(data + 4, data + 4 + ips_size);
  size_t at = 4 + ips_size;
  Original original;
  if ((fault_kind & 0x80) != 0 && size - at >= 2) {
    const size_t field = size_t(data[at]) | size_t(data[at + 1]) << 8;
    at += 2;
    const size_t length = std::min<size_t>(field & 0x0FFF, size - at);
    original = {true, (field & 0x8000) == 0, Bytes(data + at, data + at + length)};
    at += length;
  }
  // The maker passes over the stream thrice for every guard window in the
  // records' reach: the window is the one chosen, or a larger one where that
  // would take more than 64 windows. A patch whose records reach past 16 KiB
  // is made unguarded, as the model would build as many bytes, bit by bit.
  const uint32_t windows[] = {8, 16, 64, 4096};
  size_t window = fault_kind >> 3 & 3;
  if (original.exists) {
    const auto records = records_of(ips);
    const size_t reach = records ? reach_of(*records) : 0;
    if (reach > (size_t(1) << 14)) original = {};
    while (window < 3 && reach > 64 * size_t(windows[window])) ++window;
  }
  const std::string input(data + at, data + size);

  fake::reset();
  fake::world().files["korvanel"] = {Bytes{'i', 'm', 'a', 'g', 'e', 'M', 'Z', 's', 't', 'u', 'b'}, false};
  fake::world().files["fix.ips"] = {ips, false};
  fake::world().files["OLD.EXE"] = {Bytes{'o', 'l', 'd'}, true};
  // The original, as an author's file is, may be written.
  if (original.exists) fake::world().files[original_name] = {original.bytes, true};
  fake::world().guard_window_size = windows[window];
  fake::world().input = input;
  const bool faulty = (fault_kind & 0x40) != 0;
  if (faulty) {
    fake::inject(fault_calls[fault_kind % fault_call_count], data[1] % 16 + 1,
                 (fault_kind & 0x20) ? fake::Fault::short_count : fake::Fault::fail);
  }
  const auto before = fake::world().files;

  const char* arguments[] = {"korvanel", "fix.ips", original_name};
  const int status = korvanel::maker::run(original.named ? 3 : 2, arguments);

  // A failed read of standard input ends it there, as its end would: what a
  // faulty run must match is the model of the input delivered before it.
  const std::string delivered = input.substr(0, input.size() - fake::world().input.size());
  const Expected e = model(ips, original, faulty ? delivered : input);
  if (fake::open_handles() != 0) fail("a handle was left open");
  auto& files = fake::world().files;
  if (status == 0) {
    if (!faulty && fake::world().console != e.console) fail("console differs from the model");
    if (e.status != 0) fail("status 0 where the model fails");
    if (files[e.output_name].bytes != e.output) fail("output differs from the model");
    for (const auto& [name, file] : before) {
      if (name != e.output_name && files[name].bytes != file.bytes) {
        fail("a successful run changed a file other than its output");
      }
    }
  } else {
    if (status != 1) fail("status neither 0 nor 1");
    if (!faulty && (e.status != 1 || fake::world().console != e.console)) fail("failure differs from the model");
    if (files.size() != before.size()) fail("a failed run left a file behind");
    for (const auto& [name, file] : before) {
      if (files[name].bytes != file.bytes) fail("a failed run changed a file");
    }
  }
  return 0;
}
