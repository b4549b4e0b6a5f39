// End-to-end test of the maker KORVANEL.EXE, which is a DOS program and a
// Windows program in one file: runs it in DOSBox or under wine as
//   KORVANEL.EXE <arguments> < ANSWERS.TXT > OUT.TXT
// once per case, each in a folder of its own, and compares the console bytes
// (CR LF line ends), the return code, the files left in the folder and, when
// a patch executable is written, its bytes with what the host maker writes
// for the same IPS file and answers; that patch executable is then run the
// same way and must patch its target.
//
// Before that, on the host: KORVANEL.EXE must be its image followed by the
// Patcher stub, the image's MZ header must describe no more than the image
// (so DOS never loads the stub), and the stub length and magic generated for
// the maker must be the stub file's.
//
// Usage: maker_executable_test MAKER IMAGE STUB CONSTANTS HOST_MAKER WORK_DIR dosbox DOSBOX CONF
//        maker_executable_test MAKER IMAGE STUB CONSTANTS HOST_MAKER WORK_DIR wine WINE PREFIX
//   MAKER       KORVANEL.EXE
//   IMAGE       its program image alone (the DOS maker joined with the Windows one)
//   STUB        the Patcher stub (the DOS Patcher joined with the Windows one)
//   CONSTANTS   the generated source with the maker's stub figures
//   HOST_MAKER  the host maker that carries the same stub (build/korvanel)
//   WORK_DIR    a directory of our own; each case gets a fresh folder in it
//   DOSBOX      the dosbox program, CONF the minimal configuration for it
//   WINE        the wine program, PREFIX the wine prefix to make and use
//
// Exit code 0 when every check passes, 1 when one fails, 77 (skip) when
// DOSBox or wine cannot run (1 under CI=true).

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/platform/dos/dosbox_harness.h"
#include "tests/platform/signing_harness.h"
#include "tests/platform/win32/wine_harness.h"
#include "tests/support/ips_builder.h"
#include "tests/support/target_spellings.h"

namespace {

using dosbox_harness::Bytes;
using dosbox_harness::bytes_of;
using dosbox_harness::Checker;
using dosbox_harness::DosResult;
using dosbox_harness::read_file;
using dosbox_harness::write_file;
namespace fs = dosbox_harness::fs;

// Where the programs run: DOSBox, or wine.
struct Runner {
  bool under_wine;
  dosbox_harness::Dosbox dosbox;
  wine_harness::Wine wine;
  std::string dos_setup = {};  // in DOSBox, a command run before each program
};

// Runs `program` with `arguments` and standard input from `input` on the
// case's drive (folder/c, drive C: in DOSBox, the current directory under
// wine). What the program printed is also kept in folder/NAME-console.txt,
// the emulator's own output in folder/NAME.log; the files the run itself
// writes are taken off the drive again, so that only what the programs wrote
// is left there.
DosResult run_on_drive(const Runner& runner, const fs::path& folder, const std::string& program,
                       const std::vector<std::string>& arguments, const std::string& input,
                       const std::string& name) {
  const fs::path drive = folder / "c";
  DosResult result;
  if (runner.under_wine) {
    const pid_t process =
        wine_harness::start(runner.wine, drive, program, arguments,
                            input.empty() ? fs::path("/dev/null") : drive / input,
                            drive / "OUT.TXT", folder / (name + ".log"));
    const int code = process < 0 ? -1 : dosbox_harness::wait_for(process);
    result = dosbox_harness::read_back(drive);
    if (code >= 0) result.return_code = bytes_of(std::to_string(code) + "\r\n");
  } else {
    // Arguments apart by tabs, which DOS's command tail separates too.
    std::string command_line = program;
    for (size_t i = 0; i < arguments.size(); ++i) {
      command_line += (i == 0 ? " " : "\t") + arguments[i];
    }
    if (!input.empty()) command_line += " < " + input;
    result = dosbox_harness::run_command(runner.dosbox, drive, command_line, folder / "home",
                                         folder / (name + ".log"), runner.dos_setup);
  }
  if (result.console) write_file(folder / (name + "-console.txt"), *result.console);
  dosbox_harness::remove_run_files(drive);
  return result;
}

// Every file under `folder`, as paths relative to it.
std::set<std::string> files_under(const fs::path& folder) {
  std::set<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) files.insert(fs::relative(entry.path(), folder).string());
  }
  return files;
}

// --- The patch ---------------------------------------------------------------

using korvanel::testing::plain;
using korvanel::testing::run;

const std::vector<korvanel::testing::Record> records = {
    plain(3, {'K', 'O', 'R', 'V'}),
    run(40, 300, 0xA5),  // a run that extends the target
    plain(10, {0x00, 0xFF}),
};

Bytes ips_file() { return korvanel::testing::ips_stream(records); }

Bytes original_target() {
  Bytes target(64);
  for (size_t i = 0; i < target.size(); ++i) target[i] = uint8_t(0x40 + i);
  return target;
}

Bytes patched_target() { return korvanel::testing::apply(original_target(), records); }

// --- The cases ---------------------------------------------------------------

// The maker's texts. On the DOS console every "\n" becomes CR LF.
const std::string banner = "Tessalon\n\n";
const std::string usage =
    "Usage: korvanel <ipsfile.ips>\n       korvanel <ipsfile.ips> <originalfile>\n\n";
const std::string all_prompts = "File to patch>IPS Info>EXE Filename>";
std::string quoted(const std::string& before, const std::string& name, const std::string& after) {
  return before + "\"" + name + "\"" + after;
}

Bytes in_text_mode(const std::string& text) {
  Bytes bytes;
  for (char c : text) {
    if (c == '\n') bytes.push_back('\r');
    bytes.push_back(uint8_t(c));
  }
  return bytes;
}

const std::string target_name = "GAME.BIN";
const std::string info_line = "korvanel's maker under test";

std::string answers(const std::string& output) {
  return target_name + "\n" + info_line + "\n" + output + "\n";
}

enum class Maker { complete, image_only };
enum class Ips { valid, invalid, absent };

struct Case {
  std::string name;
  Maker maker;
  std::vector<std::string> arguments;
  Ips ips;
  std::string input;  // ANSWERS.TXT, the maker's standard input
  std::string console;
  int status;
  std::string output = {};     // the host path of the patch executable it writes, if any
  bool output_exists = false;  // an older file of that name is there beforehand
};

std::vector<Case> cases() {
  const std::string invalid_name = "FILENAME.DAT1";  // 13 characters
  return {
      {"no argument", Maker::complete, {}, Ips::valid, answers("NEW.EXE"), banner + usage, 1},
      {"three arguments", Maker::complete, {"FIX.IPS", "FIX.IPS", "FIX.IPS"}, Ips::valid,
       answers("NEW.EXE"), banner + usage, 1},
      {"stub cut off", Maker::image_only, {"FIX.IPS"}, Ips::valid, answers("NEW.EXE"),
       banner + "Error loading program.\n\n", 1},
      {"missing IPS file", Maker::complete, {"NOPE.IPS"}, Ips::absent, answers("NEW.EXE"),
       banner + quoted("Can't find ", "NOPE.IPS", ".\n\n"), 1},
      {"invalid IPS file", Maker::complete, {"FIX.IPS"}, Ips::invalid, answers("NEW.EXE"),
       banner + "Invalid IPS patch file.\n\n", 1},
      {"13-character target name", Maker::complete, {"FIX.IPS"}, Ips::valid,
       invalid_name + "\n" + info_line + "\nNEW.EXE\n",
       banner + "File to patch>" + "Error: Filename is invalid.\n\n", 1},
      {"input ends after the target name", Maker::complete, {"FIX.IPS"}, Ips::valid,
       target_name + "\n", banner + all_prompts + quoted("Can't open ", "", ".\n\n"), 1},
      {"output names the IPS file", Maker::complete, {"FIX.IPS"}, Ips::valid, answers(".\\fix.ips"),
       banner + all_prompts + quoted("Can't open ", ".\\fix.ips", ".\n\n"), 1},
      {"output names the maker", Maker::complete, {"FIX.IPS"}, Ips::valid, answers("korvanel.exe"),
       banner + all_prompts + quoted("Can't open ", "korvanel.exe", ".\n\n"), 1},
      // The file the patch is for, in another spelling of its name.
      {"output names the target", Maker::complete, {"FIX.IPS"}, Ips::valid, answers("game.bin"),
       banner + all_prompts + quoted("Can't open ", "game.bin", ".\n\n"), 1},
      // Not written under the 79 characters a reply keeps.
      {"output name of 80 characters", Maker::complete, {"FIX.IPS"}, Ips::valid,
       answers(std::string(76, 'N') + ".EXE"),
       banner + all_prompts + quoted("Can't open ", std::string(76, 'N') + ".EX", ".\n\n"), 1},
      // An alternate data stream on Windows, no name at all on DOS.
      {"output names a data stream", Maker::complete, {"FIX.IPS"}, Ips::valid,
       answers("NEW.EXE:s"), banner + all_prompts + quoted("Can't open ", "NEW.EXE:s", ".\n\n"), 1},
      {"output in a missing directory", Maker::complete, {"FIX.IPS"}, Ips::valid,
       answers("NONE\\NEW.EXE"),
       banner + all_prompts + quoted("Can't open ", "NONE\\NEW.EXE", ".\n\n"), 1},
      {"success", Maker::complete, {"FIX.IPS"}, Ips::valid, answers("NEW.EXE"),
       banner + all_prompts + quoted("\nEXE Patch ", "NEW.EXE", " created."), 0, "NEW.EXE"},
      // With the original named: a guarded patch executable.
      {"success with the original", Maker::complete, {"FIX.IPS", "GAME.BIN"}, Ips::valid,
       answers("NEW.EXE"), banner + all_prompts + quoted("\nEXE Patch ", "NEW.EXE", " created."), 0,
       "NEW.EXE"},
      {"missing original", Maker::complete, {"FIX.IPS", "NOPE.BIN"}, Ips::valid, answers("NEW.EXE"),
       banner + quoted("Can't find ", "NOPE.BIN", ".\n\n"), 1},
      // Ctrl-Z ends redirected input on DOS: the last answer is the name
      // before it, without the Ctrl-Z.
      {"input ended by Ctrl-Z", Maker::complete, {"FIX.IPS"}, Ips::valid,
       target_name + "\n" + info_line + "\nNEW.EXE\x1A",
       banner + all_prompts + quoted("\nEXE Patch ", "NEW.EXE", " created."), 0, "NEW.EXE"},
      {"output is the NUL device", Maker::complete, {"FIX.IPS"}, Ips::valid, answers("NUL"),
       banner + all_prompts + quoted("\nEXE Patch ", "NUL", " created."), 0},
      {"success over an older file in a subdirectory", Maker::complete, {"FIX.IPS"}, Ips::valid,
       answers("SUB\\NEW.EXE"),
       banner + all_prompts + quoted("\nEXE Patch ", "SUB\\NEW.EXE", " created."), 0, "SUB/NEW.EXE",
       true},
  };
}

struct Programs {
  std::string maker, image, host_maker;
  Runner runner;
};

bool run_case(const Case& test, const Programs& programs, const fs::path& folder) {
  Checker check(test.name);
  std::error_code error;
  fs::remove_all(folder, error);
  const fs::path drive = folder / "c";
  fs::create_directories(drive / "SUB");

  // The inputs, which every run must leave as they are.
  Bytes maker;
  read_file(test.maker == Maker::complete ? programs.maker : programs.image, maker);
  Bytes ips = ips_file();
  if (test.ips == Ips::invalid) ips.resize(ips.size() - 3);  // no end marker
  const Bytes old_output = bytes_of("an older file of the output's name");
  std::vector<std::pair<std::string, Bytes>> inputs = {{"KORVANEL.EXE", maker},
                                                       {"ANSWERS.TXT", bytes_of(test.input)},
                                                       {"GAME.BIN", original_target()}};
  if (test.ips != Ips::absent) inputs.push_back({"FIX.IPS", ips});
  if (test.output_exists) inputs.push_back({test.output, old_output});
  for (const auto& [name, bytes] : inputs) {
    if (!write_file(drive / name, bytes)) {
      check.fail("cannot write " + name);
      return check.finish();
    }
  }

  const DosResult made = run_on_drive(programs.runner, folder, "KORVANEL.EXE", test.arguments,
                                      "ANSWERS.TXT", "maker");
  if (!made.console) {
    check.fail("no console output captured");
  } else {
    check.expect_bytes("console", *made.console, in_text_mode(test.console));
  }
  if (made.code() < 0) {
    check.fail("no return code recorded (the program did not run to its end)");
  } else if (made.code() != test.status) {
    check.fail("return code " + std::to_string(made.code()) + ", expected " +
               std::to_string(test.status));
  }

  // Nothing else is left behind: no temporary file, no partial output.
  std::set<std::string> expected_files;
  for (const auto& input : inputs) expected_files.insert(input.first);
  if (!test.output.empty()) expected_files.insert(test.output);
  const std::set<std::string> files = files_under(drive);
  if (files != expected_files) {
    std::string listing;
    for (const std::string& file : files) listing += " " + file;
    check.fail("files after the run:" + listing);
  }
  for (const auto& [name, bytes] : inputs) {
    if (name == test.output) continue;
    Bytes now;
    if (!read_file(drive / name, now)) {
      check.fail(name + " was removed");
    } else {
      check.expect_bytes(name, now, bytes);
    }
  }
  if (test.output.empty()) return check.finish();

  // The host maker, given the same arguments, IPS file, original and
  // answers, writes the same bytes.
  const fs::path host = folder / "host";
  fs::create_directories(host);
  write_file(host / "FIX.IPS", ips);
  write_file(host / "GAME.BIN", original_target());
  write_file(host / "ANSWERS.TXT", bytes_of(answers("NEW.EXE")));
  std::vector<std::string> host_command{programs.host_maker};
  host_command.insert(host_command.end(), test.arguments.begin(), test.arguments.end());
  Bytes expected_patch;
  if (dosbox_harness::run(host_command, host, host / "ANSWERS.TXT", folder / "host.log") != 0 ||
      !read_file(host / "NEW.EXE", expected_patch)) {
    check.fail("the host maker did not write NEW.EXE");
    return check.finish();
  }
  Bytes patch;
  read_file(drive / test.output, patch);
  if (patch != expected_patch) {
    check.fail("the patch executable (" + std::to_string(patch.size()) +
               " bytes) differs from the host maker's (" + std::to_string(expected_patch.size()) +
               " bytes)");
    return check.finish();
  }

  // And it patches its target on the same system.
  std::string patch_command = test.output;
  for (char& c : patch_command) {
    if (c == '/') c = '\\';
  }
  const DosResult patched = run_on_drive(programs.runner, folder, patch_command, {}, "", "patch");
  if (patched.code() != 0) {
    check.fail("the patch executable returned " + std::to_string(patched.code()));
  }
  Bytes target;
  read_file(drive / target_name, target);
  if (target != patched_target()) check.fail("the target is not patched as the records say");
  return check.finish();
}

// Empties the case's folder and makes its drive, folder/c, which it returns.
fs::path fresh_drive(const fs::path& folder) {
  std::error_code error;
  fs::remove_all(folder, error);
  fs::create_directories(folder / "c");
  return folder / "c";
}

// An output name that DOS or Windows reads as the target's: refused with
// "Can't open" and status 1, the target here or not, and the folder left as
// it was.
bool run_spelling_case(const korvanel::testing::PlacedSpelling& spelling, bool target_present,
                       const Programs& programs, const fs::path& folder) {
  Checker check("output \"" + spelling.output + "\" for " + spelling.target +
                (target_present ? ", the target here" : ", no target here"));
  const fs::path drive = fresh_drive(folder);
  Bytes maker;
  read_file(programs.maker, maker);
  std::vector<std::pair<std::string, Bytes>> inputs = {
      {"KORVANEL.EXE", maker},
      {"ANSWERS.TXT", bytes_of(spelling.target + "\n" + info_line + "\n" + spelling.output + "\n")},
      {"FIX.IPS", ips_file()}};
  if (target_present) inputs.push_back({spelling.target, original_target()});
  for (const auto& [name, bytes] : inputs) {
    if (!write_file(drive / name, bytes)) {
      check.fail("cannot write " + name);
      return check.finish();
    }
  }

  const DosResult made =
      run_on_drive(programs.runner, folder, "KORVANEL.EXE", {"FIX.IPS"}, "ANSWERS.TXT", "maker");
  if (!made.console) {
    check.fail("no console output captured");
  } else {
    check.expect_bytes("console", *made.console,
                       in_text_mode(banner + all_prompts +
                                    quoted("Can't open ", spelling.output, ".\n\n")));
  }
  if (made.code() != 1) check.fail("return code " + std::to_string(made.code()) + ", expected 1");
  std::set<std::string> expected_files;
  for (const auto& input : inputs) expected_files.insert(input.first);
  if (files_under(drive) != expected_files) check.fail("files were added or removed");
  for (const auto& [name, bytes] : inputs) {
    Bytes now;
    if (!read_file(drive / name, now)) {
      check.fail(name + " was removed");
    } else {
      check.expect_bytes(name, now, bytes);
    }
  }
  return check.finish();
}

// The spellings of the case's drive `drive` as the current directory of a
// program run there: under wine its host path on drive Z:, in DOSBox the
// root of drive C:, which has no directory above it.
korvanel::testing::CurrentDirectory current_directory(const Runner& runner, const fs::path& drive) {
  if (!runner.under_wine) return {"C:\\", "C:", ""};
  std::string full = "Z:" + drive.string() + "\\";
  for (char& c : full) {
    if (c == '/') c = '\\';
  }
  return {full, "Z:", "..\\" + drive.filename().string() + "\\"};
}

// A target's name outside ASCII, typed in what the system's maker reads
// (UTF-8 under Windows, code page 437 bytes on DOS), goes into the trailer in
// code page 437, byte for byte as the host maker writes it for the UTF-8
// name. Under wine the patch executable then finds the host file named in
// UTF-8. DOSBox (0.74) lists a host file named by the code page's byte but
// opens none whose name is outside ASCII, so there the patch is not run.
bool run_name_encoding_case(const Programs& programs, const fs::path& folder) {
  Checker check("target name outside ASCII");
  const std::string utf8_name = "\xC3\x9C.BIN";  // Ü.BIN
  const std::string dos_name = "\x9A.BIN";
  const bool wine = programs.runner.under_wine;
  const std::string typed = wine ? utf8_name : dos_name;
  const fs::path drive = fresh_drive(folder);
  Bytes maker;
  read_file(programs.maker, maker);
  write_file(drive / "KORVANEL.EXE", maker);
  write_file(drive / "FIX.IPS", ips_file());
  write_file(drive / "ANSWERS.TXT", bytes_of(typed + "\n" + info_line + "\nNEW.EXE\n"));
  const DosResult made =
      run_on_drive(programs.runner, folder, "KORVANEL.EXE", {"FIX.IPS"}, "ANSWERS.TXT", "maker");
  if (made.code() != 0) check.fail("the maker returned " + std::to_string(made.code()));

  const fs::path host = folder / "host";
  fs::create_directories(host);
  write_file(host / "FIX.IPS", ips_file());
  write_file(host / "ANSWERS.TXT", bytes_of(utf8_name + "\n" + info_line + "\nNEW.EXE\n"));
  Bytes expected_patch, patch;
  if (dosbox_harness::run({programs.host_maker, "FIX.IPS"}, host, host / "ANSWERS.TXT",
                          folder / "host.log") != 0 ||
      !read_file(host / "NEW.EXE", expected_patch) || !read_file(drive / "NEW.EXE", patch)) {
    check.fail("a maker did not write NEW.EXE");
    return check.finish();
  }
  check.expect_bytes("the patch executable against the host maker's", patch, expected_patch);
  const Bytes field(patch.end() - 104, patch.end() - 88);
  const Bytes expected_field = korvanel::testing::name_field(dos_name);
  if (field != expected_field) check.fail("the trailer's name is not in code page 437");

  if (!wine) return check.finish();
  const fs::path target = drive / utf8_name;
  write_file(target, original_target());
  const DosResult patched = run_on_drive(programs.runner, folder, "NEW.EXE", {}, "", "patch");
  if (patched.code() != 0) check.fail("the patch returned " + std::to_string(patched.code()));
  Bytes now;
  if (!read_file(target, now) || now != patched_target()) {
    check.fail("the target of that name is not patched");
  }
  return check.finish();
}

// Under wine: in a folder about 200 characters deep (wine starts no program
// in a current folder of 260 or more), the maker, started from a subfolder,
// reads its own file and the IPS file there and writes its output, and its
// temporary file, there too: all their full paths have more than 260
// characters and so take the \\?\ form; the patch executable, started
// there by that path, finds its own file by it and patches its target.
bool run_long_path_case(const Programs& programs, const fs::path& folder) {
  Checker check("paths of more than 260 characters");
  fs::path deep = fresh_drive(folder);
  while (deep.string().size() < 200) deep /= "a-folder-of-a-long-name";
  const std::string subfolder = "a-subfolder-with-a-name-of-36-chars";
  const std::string output = subfolder + "\\a-patch-executable-of-a-long-name.EXE";
  const std::string maker = subfolder + "\\the-maker-under-a-long-name.EXE";
  const std::string ips = subfolder + "\\an-ips-file-under-a-long-name.ips";
  fs::create_directories(deep / subfolder);
  Bytes maker_bytes;
  read_file(programs.maker, maker_bytes);
  write_file(deep / subfolder / "the-maker-under-a-long-name.EXE", maker_bytes);
  write_file(deep / subfolder / "an-ips-file-under-a-long-name.ips", ips_file());
  write_file(deep / "ANSWERS.TXT", bytes_of(answers(output)));
  write_file(deep / target_name, original_target());
  for (const std::string& name : {output, maker, ips}) {
    if ((deep / subfolder).string().size() + name.size() - subfolder.size() <= 260) {
      check.fail(name + ": its path is not long enough");
    }
  }

  const pid_t made = wine_harness::start(programs.runner.wine, deep, maker, {ips},
                                         deep / "ANSWERS.TXT", folder / "maker-console.txt",
                                         folder / "maker.log");
  const int made_code = made < 0 ? -1 : dosbox_harness::wait_for(made);
  Bytes console;
  read_file(folder / "maker-console.txt", console);
  check.expect_bytes("console", console,
                     in_text_mode(banner + all_prompts + quoted("\nEXE Patch ", output, " created.")));
  if (made_code != 0) check.fail("the maker returned " + std::to_string(made_code));
  std::set<std::string> expected = {"ANSWERS.TXT", target_name,
                                    subfolder + "/the-maker-under-a-long-name.EXE",
                                    subfolder + "/an-ips-file-under-a-long-name.ips",
                                    subfolder + "/a-patch-executable-of-a-long-name.EXE"};
  if (files_under(deep) != expected) check.fail("the folder holds other files than the output");

  const pid_t patched =
      wine_harness::start(programs.runner.wine, deep, output, {}, "/dev/null",
                          folder / "patch-console.txt", folder / "patch.log");
  const int patched_code = patched < 0 ? -1 : dosbox_harness::wait_for(patched);
  if (patched_code != 0) check.fail("the patch executable returned " + std::to_string(patched_code));
  Bytes target;
  if (!read_file(deep / target_name, target) || target != patched_target()) {
    check.fail("the target is not patched");
  }
  return check.finish();
}

// The host-side checks of KORVANEL.EXE's make-up.
bool check_layout(const std::string& maker_path, const std::string& image_path,
                  const std::string& stub_path, const std::string& constants_path) {
  Checker check("KORVANEL.EXE is its image followed by the Patcher stub");
  Bytes maker, image, stub, constants;
  if (!read_file(maker_path, maker) || !read_file(image_path, image) ||
      !read_file(stub_path, stub) || !read_file(constants_path, constants) || image.size() < 6 ||
      stub.size() < 4) {
    check.fail("cannot read the maker, its image, the stub and the constants");
    return check.finish();
  }
  Bytes joined = image;
  joined.insert(joined.end(), stub.begin(), stub.end());
  // So its last stub-length bytes are the stub file; its checksum covers the
  // whole file, the stub included.
  if (maker != signing_harness::with_file_checksum(joined)) {
    check.fail("KORVANEL.EXE is not the image followed by the stub, with the whole file's checksum");
  }

  // Bytes 2..5 of the MZ header: bytes in the last 512-byte page (0: a full
  // page), then the number of pages.
  const uint32_t last_page = uint32_t(image[2] | image[3] << 8);
  const uint32_t pages = uint32_t(image[4] | image[5] << 8);
  const uint32_t loaded = pages * 512 - (last_page == 0 ? 0 : 512 - last_page);
  // The image is the DOS program and, behind it, the Windows one, whose PE
  // headers e_lfanew (bytes 0x3C..0x3F) points at: DOS must load none of it.
  const uint32_t windows_part = image.size() >= 0x40 ? uint32_t(image[0x3C] | image[0x3D] << 8 |
                                                                image[0x3E] << 16 | image[0x3F] << 24)
                                                     : 0;
  if (image[0] != 'M' || image[1] != 'Z' || windows_part == 0 || loaded > windows_part) {
    check.fail("the MZ header describes " + std::to_string(loaded) +
               " bytes, the Windows part starts at " + std::to_string(windows_part));
  }
  // Both programs ask Windows to run them with the rights of whoever starts
  // them (their manifest), so that it neither elevates nor virtualises them.
  // And they take paths longer than 260 characters where Windows allows it.
  const std::string invoker = "level=\"asInvoker\"";
  const std::string long_paths = "<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/"
                                 "WindowsSettings\">true</longPathAware>";
  for (const Bytes* program : {&image, &stub}) {
    for (const std::string* setting : {&invoker, &long_paths}) {
      if (std::search(program->begin(), program->end(), setting->begin(), setting->end()) ==
          program->end()) {
        check.fail("a Windows part's manifest lacks " + *setting);
      }
    }
  }

  const std::string source(constants.begin(), constants.end());
  std::smatch length, magic;
  char expected_magic[64];
  std::snprintf(expected_magic, sizeof expected_magic, "0x%02x, 0x%02x, 0x%02x, 0x%02x, ", stub[0],
                stub[1], stub[2], stub[3]);
  if (!std::regex_search(source, length, std::regex("stub_length = (\\d+);")) ||
      std::stoul(length[1]) != stub.size()) {
    check.fail("the generated stub length is not the stub's size " + std::to_string(stub.size()));
  }
  if (!std::regex_search(source, magic,
                         std::regex("stub_magic\\[stub_magic_size\\] = \\{([^}]*)\\}")) ||
      magic[1] != expected_magic) {
    check.fail("the generated stub magic is not the stub's first four bytes");
  }
  return check.finish();
}

}  // namespace

// A signed KORVANEL.EXE, signed once and twice (the second signature nested
// in the first), finds its stub in front of its certificate table, and so
// does one whose signature was signed once and then removed (osslsigncode
// remove-signature), in front of the padding left: every case that writes a
// patch executable writes, byte for byte, what the host maker writes
// (run_case compares them) and patches its target.
bool run_signed_makers(const Programs& programs, const fs::path& work) {
  bool all_passed = true;
  enum class Signing { once, twice, removed };
  for (const Signing signing : {Signing::once, Signing::twice, Signing::removed}) {
    const bool nested = signing == Signing::twice;
    const char* const how = signing == Signing::once    ? "signed"
                            : signing == Signing::twice ? "signed twice"
                                                        : "signature removed";
    const fs::path folder = work / (signing == Signing::once    ? "signed-once"
                                    : signing == Signing::twice ? "signed-twice"
                                                                : "signature-removed");
    std::error_code error;
    fs::remove_all(folder, error);
    fs::create_directories(folder);
    Programs signed_programs = programs;
    signed_programs.maker = (folder / "KORVANEL.EXE").string();
    fs::copy_file(programs.maker, signed_programs.maker, error);
    std::string problem = signing_harness::sign(signed_programs.maker, folder, nested);
    if (!error && problem.empty() && signing == Signing::removed) {
      problem = signing_harness::remove_signature(signed_programs.maker, folder);
    }
    if (error || !problem.empty()) {
      Checker check(std::string("KORVANEL.EXE ") + how);
      check.fail(error ? "cannot copy KORVANEL.EXE" : problem);
      all_passed = check.finish() && all_passed;
      continue;
    }
    const std::vector<Case> all = cases();
    for (size_t i = 0; i < all.size(); ++i) {
      if (all[i].output.empty() || all[i].maker != Maker::complete) continue;
      Case test = all[i];
      test.name = std::string(how) + ": " + test.name;
      all_passed = run_case(test, signed_programs, folder / ("case" + std::to_string(i))) &&
                   all_passed;
    }
  }
  return all_passed;
}

// DOS 7.10 and later know FAT32's files of 2 GiB or more, whose patch
// executable opens its target with function 6Ch (platform/dos/files.cpp):
// each case that writes a patch executable, and that patch executable, in
// DOSBox reporting DOS 7.10.
bool run_on_dos_7_10(const Programs& programs, const fs::path& work) {
  Programs on_7_10 = programs;
  on_7_10.runner.dos_setup = "VER SET 7 10";
  bool all_passed = true;
  const std::vector<Case> all = cases();
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i].output.empty() || all[i].maker != Maker::complete) continue;
    Case test = all[i];
    test.name = "DOS 7.10: " + test.name;
    all_passed = run_case(test, on_7_10, work / ("dos-7.10-case" + std::to_string(i))) && all_passed;
  }
  return all_passed;
}

int main(int argc, char** argv) {
  if (argc != 10 || (std::string(argv[7]) != "dosbox" && std::string(argv[7]) != "wine")) {
    std::fprintf(stderr,
                 "usage: %s MAKER IMAGE STUB CONSTANTS HOST_MAKER WORK_DIR dosbox DOSBOX CONF\n"
                 "       %s MAKER IMAGE STUB CONSTANTS HOST_MAKER WORK_DIR wine WINE PREFIX\n",
                 argv[0], argv[0]);
    return 2;
  }
  const bool under_wine = std::string(argv[7]) == "wine";
  const Programs programs = {
      fs::absolute(argv[1]).string(),
      fs::absolute(argv[2]).string(),
      fs::absolute(argv[5]).string(),
      {under_wine,
       {argv[8], under_wine ? "" : fs::absolute(argv[9]).string()},
       {argv[8], fs::absolute(argv[9])}}};
  bool all_passed = check_layout(argv[1], argv[2], argv[3], argv[4]);

  const bool can_run = under_wine ? wine_harness::prepare(programs.runner.wine)
                                  : dosbox_harness::can_run(programs.runner.dosbox.program);
  if (!can_run) return all_passed ? dosbox_harness::skip_status() : 1;
  const wine_harness::Session session{programs.runner.wine, under_wine};
  const fs::path work = fs::absolute(argv[6]);
  const std::vector<Case> all = cases();
  for (size_t i = 0; i < all.size(); ++i) {
    all_passed = run_case(all[i], programs, work / ("case" + std::to_string(i))) && all_passed;
  }
  all_passed = run_name_encoding_case(programs, work / "name-encoding") && all_passed;
  if (under_wine) all_passed = run_long_path_case(programs, work / "long-paths") && all_passed;
  if (!under_wine) all_passed = run_on_dos_7_10(programs, work) && all_passed;
  const std::vector<korvanel::testing::TargetSpelling> spellings =
      korvanel::testing::target_spellings();
  for (size_t i = 0; i < spellings.size(); ++i) {
    for (const bool present : {false, true}) {
      const fs::path folder =
          work / ("spelling" + std::to_string(i) + (present ? "-present" : "-absent"));
      all_passed = run_spelling_case({spellings[i].target, spellings[i].output}, present, programs,
                                     folder) &&
                   all_passed;
    }
  }
  // Under wine the drive's full path is part of an answer, which must fit
  // the 79 characters a reply keeps: these cases run in a short folder.
  char short_folder[] = "/tmp/kvlXXXXXX";
  if (mkdtemp(short_folder) == nullptr) {
    Checker check("a folder for the spellings of the current directory");
    check.fail("mkdtemp failed");
    check.finish();
    return 1;
  }
  const fs::path placed_work = short_folder;
  const size_t placed = korvanel::testing::spellings_in_the_current_directory(
                            current_directory(programs.runner, placed_work))
                            .size();
  for (size_t i = 0; i < placed; ++i) {
    for (const bool present : {false, true}) {
      const fs::path folder = placed_work / (std::to_string(i) + (present ? "p" : "a"));
      const korvanel::testing::PlacedSpelling spelling =
          korvanel::testing::spellings_in_the_current_directory(
              current_directory(programs.runner, folder / "c"))[i];
      all_passed = run_spelling_case(spelling, present, programs, folder) && all_passed;
    }
  }
  std::error_code removed;
  fs::remove_all(placed_work, removed);
  all_passed = run_signed_makers(programs, work) && all_passed;
  return all_passed ? 0 : 1;
}
