// The Windows Patcher's file calls, read back from wine's relay log
// (WINEDEBUG=+relay: every call into kernel32 with its arguments): it reads
// and writes its own file and its target without an OVERLAPPED, and moves a
// handle's file pointer with SetFilePointerEx only when the pointer stands
// elsewhere than the next read or write needs. The test follows each
// handle's pointer from its open on through the calls (a read moves it by
// what the file holds from there, a write by its count), so a seek to where
// the pointer stands, or a Patcher that lost track of it, shows; and the
// target must end up as the records make it.
//
// Usage: file_calls_test STUB WORK_DIR WINE PREFIX
//   STUB      the Patcher stub (the DOS Patcher joined with the Windows one)
//   WORK_DIR  a directory of our own
//   WINE      the wine program, PREFIX the wine prefix to make and use
//
// Exit code 0 when every check passes, 1 when one fails, 77 (skip) when wine
// cannot be started.

#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "tests/platform/dos/dosbox_harness.h"
#include "tests/platform/win32/wine_harness.h"
#include "tests/support/ips_builder.h"
#include "tests/support/oracle.h"

namespace {

using dosbox_harness::Bytes;
using dosbox_harness::Checker;
using dosbox_harness::read_file;
using dosbox_harness::write_file;
namespace fs = dosbox_harness::fs;
using korvanel::testing::Record;

Bytes counting(size_t size, uint8_t step) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(i * step + 1);
  return bytes;
}

// Records that take every path of the file layer: small ones close together
// (gathered in the write window, the gaps between them read from the
// target), long ones the check pass seeks over and that go straight to the
// file, and one past the end, so that the target grows first.
const std::vector<Record> records = {
    korvanel::testing::plain(10, counting(5, 3)),
    korvanel::testing::plain(3000, counting(40, 5)),
    korvanel::testing::run(9000, 300, 0x5A),
    korvanel::testing::plain(70000, counting(65535, 7)),
    korvanel::testing::run(140000, 20000, 0xAA),
    korvanel::testing::plain(150000, counting(100, 11)),
    korvanel::testing::plain(300000, counting(65535, 13)),
};
constexpr size_t target_size = 200000;

// A file the Patcher opened: where its pointer stands, and its length.
struct Open {
  std::string name;
  uint64_t pointer = 0;
  uint64_t size = 0;
};

struct Call {
  std::string name;
  std::vector<std::string> arguments;
};

// The kernel32 calls of thread `thread` in the relay log, with the handle
// each CreateFileW returned put in place of its arguments' end.
std::vector<Call> calls_of(const std::vector<std::string>& lines, const std::string& thread) {
  static const std::regex call(R"(^([0-9a-f]{4}):Call KERNEL32\.(\w+)\((.*)\) ret=[0-9a-f]+$)");
  static const std::regex ret(R"(^([0-9a-f]{4}):Ret  KERNEL32\.CreateFileW\(\) retval=([0-9a-f]+))");
  std::vector<Call> calls;
  for (const std::string& line : lines) {
    std::smatch match;
    if (std::regex_search(line, match, call) && match[1] == thread) {
      Call one{match[2], {}};
      // Arguments split at commas outside a quoted string.
      std::string argument;
      bool quoted = false;
      for (const char c : std::string(match[3])) {
        if (c == '"') quoted = !quoted;
        if (c == ',' && !quoted) {
          one.arguments.push_back(argument);
          argument.clear();
        } else {
          argument += c;
        }
      }
      // A call of no arguments (GetCommandLineW) has none.
      if (!argument.empty() || !one.arguments.empty()) one.arguments.push_back(argument);
      calls.push_back(one);
    } else if (std::regex_search(line, match, ret) && match[1] == thread && !calls.empty() &&
               calls.back().name == "CreateFileW") {
      calls.back().arguments.push_back("=" + std::string(match[2]));
    }
  }
  return calls;
}

uint64_t hex(const std::string& text) { return std::stoull(text, nullptr, 16); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s STUB WORK_DIR WINE PREFIX\n", argv[0]);
    return 2;
  }
  Bytes stub;
  if (!dosbox_harness::read_mz_stub(argv[1], stub)) return 1;
  const fs::path folder = fs::absolute(argv[2]);
  const wine_harness::Wine wine = {argv[3], fs::absolute(argv[4])};
  if (!wine_harness::prepare(wine)) return dosbox_harness::skip_status();
  const wine_harness::Session session{wine, true};

  Checker checker("the Windows Patcher's file calls");
  std::error_code error;
  fs::remove_all(folder, error);
  fs::create_directories(folder);
  const Bytes target = counting(target_size, 17);
  const Bytes patch = korvanel::testing::patch_executable(
      stub, korvanel::testing::ips_stream(records), "GAME.BIN", "korvanel test: file calls");
  const korvanel::oracle::PatcherResult expected =
      korvanel::oracle::run_patcher(patch, target, true);
  if (!write_file(folder / "PATCH.EXE", patch) || !write_file(folder / "GAME.BIN", target)) {
    checker.fail("cannot write the files");
    return checker.finish() ? 0 : 1;
  }

  std::vector<std::string> environment = wine_harness::environment(wine);
  for (std::string& variable : environment) {
    if (variable.rfind("WINEDEBUG=", 0) == 0) variable = "WINEDEBUG=+relay";
  }
  const pid_t patcher = dosbox_harness::spawn({wine.program, "PATCH.EXE"}, environment, folder,
                                              "/dev/null", folder / "OUT.TXT",
                                              folder / "relay.log");
  const int code = patcher < 0 ? -1 : dosbox_harness::wait_for(patcher);
  if (code != 0) checker.fail("the Patcher's exit code is " + std::to_string(code));
  Bytes after;
  if (!read_file(folder / "GAME.BIN", after)) {
    checker.fail("the target is gone");
  } else {
    checker.expect_bytes("target", after, expected.target);
  }

  std::vector<std::string> lines;
  {
    std::ifstream log(folder / "relay.log");
    for (std::string line; std::getline(log, line);) lines.push_back(line);
  }
  // The Patcher's thread is the one that opens its target.
  std::string thread;
  for (const std::string& line : lines) {
    if (line.find("Call KERNEL32.CreateFileW(") != std::string::npos &&
        line.find("GAME.BIN") != std::string::npos) {
      thread = line.substr(0, 4);
      break;
    }
  }
  if (thread.empty()) {
    checker.fail("the relay log shows no CreateFileW of GAME.BIN");
    return checker.finish() ? 0 : 1;
  }

  std::map<uint64_t, Open> files;
  int transfers = 0;
  int seeks = 0;
  for (const Call& call : calls_of(lines, thread)) {
    const auto& a = call.arguments;
    if (call.name == "CreateFileW" && !a.empty() && a.back()[0] == '=') {
      const bool own = a[0].find("PATCH.EXE") != std::string::npos;
      const bool game = a[0].find("GAME.BIN") != std::string::npos;
      if (own || game) {
        files[hex(a.back().substr(1))] = Open{own ? "PATCH.EXE" : "GAME.BIN", 0,
                                             own ? patch.size() : target.size()};
      }
      continue;
    }
    if (a.empty() || files.count(hex(a[0])) == 0) continue;
    Open& file = files[hex(a[0])];
    if (call.name == "ReadFile" || call.name == "WriteFile") {
      ++transfers;
      const uint64_t count = hex(a[2]);
      if (hex(a[4]) != 0) checker.fail(call.name + " of " + file.name + " with an OVERLAPPED");
      if (call.name == "WriteFile") {
        file.pointer += count;
        if (file.pointer > file.size) file.size = file.pointer;
      } else if (file.pointer < file.size) {
        file.pointer += std::min(count, file.size - file.pointer);
      }
    } else if (call.name == "SetFilePointerEx" && a.size() == 4) {
      ++seeks;
      const uint64_t distance = hex(a[1]);
      const uint64_t method = hex(a[3]);
      const uint64_t to = method == 0   ? distance
                          : method == 1 ? file.pointer + distance
                                        : file.size + distance;
      if (method == 0 && to == file.pointer) {
        checker.fail("a seek of " + file.name + " to " + std::to_string(to) +
                     ", where its pointer stands");
      }
      file.pointer = to;
    } else if (call.name == "SetEndOfFile") {
      file.size = file.pointer;
    }
  }
  // A log the parse did not understand would pass every check above.
  if (files.size() != 2) checker.fail("the relay log does not show both files opened");
  if (transfers < int(records.size()) || seeks == 0) {
    checker.fail("the relay log shows " + std::to_string(transfers) + " reads and writes and " +
                 std::to_string(seeks) + " seeks of the two files");
  }
  return checker.finish() ? 0 : 1;
}
