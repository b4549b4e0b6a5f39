// Fuzzes one maker run over the in-memory platform.
//
// Input: [fault kind][fault position][IPS length: 2 bytes LE][IPS bytes]
//        [standard input]
// Without a fault the run must match the independent model exactly. With a
// fault, status 0 must still mean a complete, exact patch executable, and
// status 1 must leave the files exactly as they were.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "tests/support/code_page_capitals.h"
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

Expected model(const Bytes& ips, const std::string& input) {
  Expected e;
  e.console = "Tessalon\n\n";
  const bool valid = ips.size() >= 5 && std::string(ips.begin(), ips.begin() + 5) == "PATCH" &&
                     std::string(ips.end() - 3, ips.end()) == "EOF";
  if (!valid) {
    e.console += "Invalid IPS patch file.\n\n";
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
  // An output that names an input, or that reads as the target's name to DOS
  // or to Windows, is refused, and so is one longer than the 79 characters
  // a reply keeps.
  const std::optional<std::string> output_converted = in_code_page_437(output);
  const std::optional<std::string> whole_output =
      korvanel::oracle::replies(input, {SIZE_MAX, SIZE_MAX, SIZE_MAX})[2];
  if (output.empty() || output_holds_nul || (whole_output && whole_output->size() > 79) ||
      output == "fix.ips" ||
      output == "korvanel" ||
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
  const std::string input(data + 4 + ips_size, data + size);

  fake::reset();
  fake::world().files["korvanel"] = {Bytes{'i', 'm', 'a', 'g', 'e', 'M', 'Z', 's', 't', 'u', 'b'}, false};
  fake::world().files["fix.ips"] = {ips, false};
  fake::world().files["OLD.EXE"] = {Bytes{'o', 'l', 'd'}, true};
  fake::world().input = input;
  const bool faulty = (fault_kind & 0x40) != 0;
  if (faulty) {
    fake::inject(fault_calls[fault_kind % fault_call_count], data[1] % 16 + 1,
                 (fault_kind & 0x20) ? fake::Fault::short_count : fake::Fault::fail);
  }
  const auto before = fake::world().files;

  const char* arguments[] = {"korvanel", "fix.ips"};
  const int status = korvanel::maker::run(2, arguments);

  // A failed read of standard input ends it there, as its end would: what a
  // faulty run must match is the model of the input delivered before it.
  const std::string delivered = input.substr(0, input.size() - fake::world().input.size());
  const Expected e = model(ips, faulty ? delivered : input);
  if (fake::open_handles() != 0) fail("a handle was left open");
  auto& files = fake::world().files;
  if (status == 0) {
    if (!faulty && fake::world().console != e.console) fail("console differs from the model");
    if (e.status != 0) fail("status 0 where the model fails");
    if (files[e.output_name].bytes != e.output) fail("output differs from the model");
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
