// End-to-end test of a Patcher stub for DOS or Windows: builds patch
// executables from the stub, runs each in DOSBox or under wine next to a
// target file, and compares what the Patcher printed, its return code and the
// target's bytes with what the case's records and damage call for. The two
// systems must give the same bytes: the Patcher's texts hold their CR LF.
//
// Usage: patch_executable_test STUB WORK_DIR MAKER dosbox DOSBOX CONF
//        patch_executable_test STUB WORK_DIR MAKER wine WINE PREFIX HOLDER
//   STUB      the Patcher stub (the DOS Patcher joined with the Windows one)
//   WORK_DIR  a directory of our own; each case gets a fresh folder in it
//   MAKER     a maker that carries STUB, or "-"; when given, the cases marked
//             for it have their patch executable written by the maker from an
//             IPS file and three answers, and the result must equal what the
//             test assembles itself
//   DOSBOX    the dosbox program, CONF the minimal configuration beside it
//   WINE      the wine program, PREFIX the wine prefix to make and use,
//             HOLDER a Windows program that holds GAME.BIN open (hold_open.cpp)
//
// Exit code 0 when every case passes, 1 when one fails, 77 (skip) when
// DOSBox or wine cannot be started (1 under CI=true).

#include <fcntl.h>
#include <signal.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/platform/dos/dosbox_harness.h"
#include "tests/platform/signing_harness.h"
#include "tests/platform/win32/wine_harness.h"
#include "tests/support/guard_builder.h"
#include "tests/support/ips_builder.h"

namespace {

using dosbox_harness::Bytes;
using dosbox_harness::Checker;
using dosbox_harness::read_file;
using dosbox_harness::write_file;
namespace fs = dosbox_harness::fs;

// --- Building patch executables ---------------------------------------------

using korvanel::testing::plain;
using korvanel::testing::Record;
using korvanel::testing::run;

// Bytes that differ from their neighbours and from the targets' bytes, so a
// record written to the wrong place or with the wrong length shows.
Bytes pattern(size_t size, uint32_t seed) {
  Bytes bytes(size);
  uint32_t state = seed;
  for (auto& byte : bytes) {
    state = state * 1103515245u + 12345u;
    byte = uint8_t(state >> 16);
  }
  return bytes;
}

void put_u32_le(Bytes& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(uint8_t(value >> shift));
}
void put_text(Bytes& out, const std::string& text) {
  out.insert(out.end(), text.begin(), text.end());
}

// How a case damages its patch executable.
enum class Damage {
  none,
  trailer_check,  // size_check and ips_size no longer complement each other
  header,         // the stream does not start with "PATCH"
  cut_stream,     // the last record is cut short and the end marker is missing
  overlong,       // ips_size (and its check) claim more bytes than the file has
  // No stream: an ips_size of 0xFFFFFFFF would put its start one byte into
  // the trailer, and the name field holds a whole stream there ("PATCH" in
  // the name, a record writing "HI" at offset 0, "EOF").
  stream_in_trailer,
};

Bytes ips_stream(const std::vector<Record>& records, Damage damage) {
  Bytes ips = korvanel::testing::ips_stream(records);
  if (damage == Damage::header) ips[4] = 'h';
  if (damage == Damage::cut_stream) {
    // Ends inside the last record's data, without the end marker: the whole
    // stream is still described correctly by the trailer, it just is not a
    // complete IPS stream.
    ips.resize(ips.size() - 3 - 7);
  }
  return ips;
}

// The trailer as the maker writes it, field by field.
Bytes trailer(const std::string& target_name, const std::string& info, uint32_t ips_size,
              Damage damage) {
  Bytes out;
  // target_name: 16 bytes, the name, NUL, '$', NULs.
  put_text(out, target_name);
  if (damage == Damage::stream_in_trailer) {
    for (const char byte : {'\0', '\0', '\0', '\0', '\2', 'H', 'I', 'E', 'O', 'F'}) {
      out.push_back(uint8_t(byte));
    }
    ips_size = 0xFFFFFFFF;
  } else {
    out.push_back(0);
    out.push_back('$');
  }
  out.resize(16, 0);
  // info_text: 80 bytes, the text, NUL when it is at most 76 long, spaces up
  // to byte 76, CR LF '$'.
  put_text(out, info);
  if (info.size() <= 76) out.push_back(0);
  out.resize(16 + 77, ' ');
  put_text(out, "\r\n$");
  // size_check and ips_size. An overlong size puts the stream's start before
  // the start of the file; DOSBox lets the seek there succeed, and the
  // Patcher must still refuse the patch.
  if (damage == Damage::overlong) ips_size += 0x100000;
  put_u32_le(out, damage == Damage::trailer_check ? 0u : ~ips_size);
  put_u32_le(out, ips_size);
  return out;
}

// --- Expected results --------------------------------------------------------

enum class Outcome {
  patched,              // every record applied
  not_found,            // no target file
  invalid_before_info,  // refused before the information line (the trailer)
  invalid_after_info,   // refused after the information line (the IPS header)
  invalid_stream,       // refused after "Patching..." with the target untouched
  write_failed,         // a write to the target failed after "Patching...", the target untouched
  too_many_arguments,   // refused after the banner, nothing opened
  already_patched,      // a guarded patch found its result: nothing written
  wrong_file,           // a guarded patch found a file it was not made for: nothing written
};

// A field's text up to its first '$', as DOS function 09h prints it.
std::string up_to_dollar(const Bytes& field) {
  std::string text;
  for (uint8_t byte : field) {
    if (byte == '$') break;
    text.push_back(char(byte));
  }
  return text;
}

// What the Patcher prints; `given` is the target's path as the command line
// gave it, which the texts name in place of the trailer's name.
std::string expected_console(Outcome outcome, const Bytes& trailer_bytes,
                             const std::string& given) {
  const std::string invalid = "\r\nError: It appears that this is not a vaild IPS patch.\r\n";
  const std::string name =
      given.empty() ? up_to_dollar(Bytes(trailer_bytes.begin(), trailer_bytes.begin() + 16))
                    : given;
  std::string text = "Marrowin v0.99\r\n";
  if (outcome == Outcome::too_many_arguments) return text + "\r\nError: Too many arguments.\r\n";
  if (outcome == Outcome::invalid_before_info) return text + invalid;
  text += up_to_dollar(Bytes(trailer_bytes.begin() + 16, trailer_bytes.begin() + 96));
  if (outcome == Outcome::invalid_after_info) return text + invalid;
  text += "\r\nSearching for \"" + name + "\"";
  if (outcome == Outcome::not_found) {
    return text + "\r\nError: Cannot find the file \"" + name + "\".";
  }
  if (outcome == Outcome::already_patched) return text + "\r\nThis file is already patched.\r\n";
  if (outcome == Outcome::wrong_file) {
    return text + "\r\nError: This is not the file this patch was made for.\r\n";
  }
  text += "\r\n\r\nPatching...";
  if (outcome == Outcome::invalid_stream) return text + invalid;
  if (outcome == Outcome::write_failed) return text + "\r\nError: Write error.\r\n";
  return text + "OK\r\nFile patched sucessfully!\r\n";
}

// --- The cases ---------------------------------------------------------------

// What stands in the way of writing the target.
enum class Target {
  plain,
  read_only,  // mode 0444, and immutable when the test runs as root
  full_disk,  // on a file system too small for the records (needs root), the current directory
  // On a file system too small for the records, partly filled, and mounted as
  // a drive D: of its own (needs root; DOSBox only). The trailer names the
  // target as D:NAME, so that PATCH.EXE and the results stay on C:.
  full_drive,
  held_open,  // held open, with no sharing, by another program while the Patcher runs
};

// Who writes a case's patch executable.
enum class Builder {
  test,   // this test, from the stub, the stream and a trailer of its own
  maker,  // the maker, run on the stream as an IPS file
  // The test's patch executable signed by osslsigncode with a self-signed
  // certificate, once, or twice (the second signature nested in the first).
  signed_once,
  signed_twice,
  // Signed once, then its signature removed by osslsigncode, which leaves
  // the signing tool's padding; and signed again after that.
  signature_removed,
  signed_again,
};

struct Case {
  std::string name;
  std::string target_name;  // what the trailer names
  bool target_present;
  Bytes target;  // the target's bytes before the run
  std::vector<Record> records;
  Damage damage;
  bool patch_in_subdirectory;  // started as SUB\PATCH.EXE from the target's folder
  Outcome outcome;
  Builder builder;
  std::string info = {};  // the information line; empty: one made from the case's name
  Target kind = Target::plain;
  bool windows_only = false;
  // Where PATCH.EXE stands when patch_in_subdirectory is set.
  std::string subdirectory = "SUB";
  // Zeros between the stub and the stream, left as a hole in a sparse file.
  uint64_t hole = 0;
  // When set, the patch executable carries a guard for this original.
  std::optional<Bytes> guarded_for = {};
  // The Patcher's arguments, as typed; "<root>" in one stands for the full
  // path of the case's folder (C: in DOSBox, Z:\... under wine). With any,
  // a decoy file of the trailer's name stands in the current directory and
  // must stay as it was.
  std::vector<std::string> arguments = {};
  // Where the target lies, below the case's folder ('/' between parts);
  // empty: the trailer's name, in the current directory.
  std::string target_file = {};
  // The current directory is the subdirectory, which holds PATCH.EXE.
  bool run_in_subdirectory = false;
  // The argument names PATCH.EXE itself, which must stay as it was.
  bool names_the_patch = false;
  // Records between the stub and the stream, as a guarded patch executable
  // carries them ("KVRD" records, tests/support/ips_builder.h).
  Bytes records_in_front = {};
};

// The bytes of the decoy: a file of the trailer's name in the current
// directory, when the target is named on the command line.
Bytes decoy() { return pattern(64, 62); }

// The records of a case whose target is named on the command line.
std::vector<Record> named_records() { return {plain(3, pattern(5, 61)), run(40, 9, 0x00)}; }

// A case whose target is named on the command line: the trailer names
// TOOL.EXE, a decoy.
Case named_on_the_command_line(std::string name, std::vector<std::string> arguments,
                               std::string target_file, Outcome outcome) {
  Case named = {std::move(name), "TOOL.EXE", !target_file.empty(), pattern(64, 60),
                named_records(), Damage::none, false, outcome, Builder::test};
  named.arguments = std::move(arguments);
  named.target_file = std::move(target_file);
  return named;
}

// The same, guarded for the decoy's bytes: the trailer's file is the
// original, and the named file, `target`, is judged.
Case guarded_named(std::string name, std::vector<std::string> arguments, std::string target_file,
                   Bytes target, Outcome outcome) {
  Case named = named_on_the_command_line(std::move(name), std::move(arguments),
                                         std::move(target_file), outcome);
  named.target = std::move(target);
  named.guarded_for = decoy();
  return named;
}

std::vector<Case> cases() {
  const Bytes big_target = pattern(140000, 1);
  const std::vector<Record> full_size_records = {
      plain(0x000010, pattern(4, 2)),
      run(0x000020, 0, 0x77),  // a run of length 0 changes nothing
      plain(0x000100, pattern(65535, 3)),
      run(0x010200, 65535, 0xA5),
      plain(0x000105, pattern(3, 4)),  // overwrites part of the big plain record
  };
  const std::vector<Record> extending_records = {
      plain(990, pattern(30, 5)),  // starts inside the target, ends behind it
      run(1020, 500, 0x5A),        // starts exactly at the new end
      plain(1520, pattern(1, 6)),
  };
  const std::vector<Record> small_records = {plain(3, pattern(5, 7)), run(40, 9, 0x00)};
  // Four runs of 65,535 bytes: more than the small file system of the
  // full-disk case can hold.
  const std::vector<Record> disk_filling_records = {
      run(0x010000, 65535, 1), run(0x030000, 65535, 2), run(0x050000, 65535, 3),
      run(0x070000, 65535, 4)};
  const std::vector<Record> broken_records = {plain(0, pattern(10, 8)), run(50, 20, 0xEE),
                                              plain(100, pattern(200, 9))};

  std::vector<Case> all = {
      {"full-size plain and run records", "GAME.BIN", true, big_target, full_size_records,
       Damage::none, false, Outcome::patched, Builder::test},
      {"records extend the target", "DATA.DAT", true, pattern(1000, 10), extending_records,
       Damage::none, false, Outcome::patched, Builder::test},
      {"started from another directory", "ROM.SMC", true, pattern(64, 11), small_records,
       Damage::none, true, Outcome::patched, Builder::test},
      {"target not found", "MISSING.BIN", false, Bytes(), small_records, Damage::none, false,
       Outcome::not_found, Builder::test},
      {"damaged trailer", "GAME.BIN", true, pattern(64, 12), small_records, Damage::trailer_check,
       false, Outcome::invalid_before_info, Builder::test},
      {"damaged IPS header", "GAME.BIN", true, pattern(64, 13), small_records, Damage::header,
       false, Outcome::invalid_after_info, Builder::test},
      {"stream size past the start of the file", "GAME.BIN", true, pattern(64, 15), small_records,
       Damage::overlong, false, Outcome::invalid_after_info, Builder::test},
      {"stream cut short", "GAME.BIN", true, pattern(400, 14), broken_records, Damage::cut_stream,
       false, Outcome::invalid_stream, Builder::test},
      {"no stream, an ips_size that wraps into the trailer", "APATCH", true, pattern(64, 22),
       small_records, Damage::stream_in_trailer, false, Outcome::invalid_after_info, Builder::test},
      {"made by the maker, longest information line", "TOOL.EXE", true, pattern(1000, 16),
       extending_records, Damage::none, false, Outcome::patched, Builder::maker,
       std::string(77, 'i')},
      {"read-only target", "GAME.BIN", true, pattern(64, 17), small_records, Damage::none, false,
       Outcome::not_found, Builder::test, {}, Target::read_only},
      // Windows programs have paths that DOS names cannot spell.
      {"started from a directory outside the ANSI code page", "ROM.SMC", true, pattern(64, 18),
       small_records, Damage::none, true, Outcome::patched, Builder::test, {}, Target::plain, true,
       "\xD0\x96\xD0\xAF\xE2\x82\xAC"},
      {"disk full", "GAME.BIN", true, pattern(64, 19), disk_filling_records, Damage::none, false,
       Outcome::write_failed, Builder::test, {}, Target::full_disk, true},
      {"drive fills up while the target grows", "D:GAME.BIN", true, pattern(64, 21),
       disk_filling_records, Damage::none, false, Outcome::write_failed, Builder::test, {},
       Target::full_drive},
      {"target held open by another program", "GAME.BIN", true, pattern(64, 20), small_records,
       Damage::none, false, Outcome::not_found, Builder::test, {}, Target::held_open, true},
  };
  // Signed patch executables run as the unsigned ones do. Records whose
  // data grow by one byte from case to case give the file every length
  // modulo 8, so the signing tool pads it with each of its 0 to 7 zeros; an
  // ips_size below 16 MiB ends the trailer in a zero byte (two here).
  for (uint32_t extra = 0; extra < 8; ++extra) {
    all.push_back({"signed, stream of " + std::to_string(20 + extra) + " data bytes", "GAME.BIN",
                   true, pattern(64, 30 + extra), {plain(2, pattern(20 + extra, 40 + extra))},
                   Damage::none, false, Outcome::patched, Builder::signed_once});
  }
  all.push_back({"signed twice", "GAME.BIN", true, pattern(1000, 50), extending_records,
                 Damage::none, false, Outcome::patched, Builder::signed_twice});
  // The same eight paddings left behind when the signature is removed, and
  // a file signed again after that.
  for (uint32_t extra = 0; extra < 8; ++extra) {
    all.push_back({"signature removed, stream of " + std::to_string(20 + extra) + " data bytes",
                   "GAME.BIN", true, pattern(64, 30 + extra),
                   {plain(2, pattern(20 + extra, 40 + extra))}, Damage::none, false,
                   Outcome::patched, Builder::signature_removed});
  }
  all.push_back({"signature removed, then signed again", "GAME.BIN", true, pattern(1000, 52),
                 {plain(2, pattern(23, 43))}, Damage::none, false, Outcome::patched,
                 Builder::signed_again});
  // A record between the stub and the stream, of 16 to 23 bytes (again each
  // padding): the stream is found behind it, signed and with the signature
  // removed. Its kind, 2, is none the Patcher knows, so it steps over it.
  for (uint32_t body = 0; body < 8; ++body) {
    for (const Builder builder : {Builder::signed_once, Builder::signature_removed}) {
      Case behind = {std::string(builder == Builder::signed_once ? "signed" : "signature removed") +
                         ", behind a record of " + std::to_string(16 + body) + " bytes",
                     "GAME.BIN", true, pattern(64, 60 + body), {plain(2, pattern(20, 70))},
                     Damage::none, false, Outcome::patched, builder};
      behind.records_in_front = korvanel::testing::kvrd_record(2, 1, pattern(body, 80));
      all.push_back(behind);
    }
  }
  // A stream that starts past 2 GiB, behind a hole of zeros (Windows only:
  // DOS files end below 2 GiB): every seek in the Patcher's own file is a
  // distance back from its end, and the apply pass finds the stream again.
  Case far = {"stream starting past 2 GiB", "GAME.BIN", true, pattern(1000, 51), extending_records,
              Damage::none, false, Outcome::patched, Builder::test, {}, Target::plain, true};
  far.hole = 0x80000000;
  all.push_back(far);

  // Guarded patches, unsigned and signed: the original and a state an
  // interrupted run left are patched, the result and other versions refused.
  const Bytes original = pattern(1000, 53);
  const Bytes result = korvanel::testing::apply(original, extending_records);
  Bytes half_done = original;
  half_done.resize(1200, 0);  // grown in part, no record written yet
  Bytes other = original;
  other[500] ^= 1;
  struct Guarded {
    const char* what;
    Bytes target;
    Outcome outcome;
  };
  const Guarded guarded[] = {
      {"the original", original, Outcome::patched},
      {"a state an interrupted run left", half_done, Outcome::patched},
      {"the result", result, Outcome::already_patched},
      {"another version", other, Outcome::wrong_file},
      {"the original cut short", Bytes(original.begin(), original.end() - 1), Outcome::wrong_file},
  };
  for (const Guarded& g : guarded) {
    for (const Builder builder : {Builder::test, Builder::signed_once}) {
      Case c = {std::string("guarded, ") + g.what + (builder == Builder::test ? "" : ", signed"),
                "GAME.BIN", true, g.target, extending_records, Damage::none, false, g.outcome,
                builder};
      c.guarded_for = original;
      all.push_back(c);
    }
  }

  // The target named on the command line, as DOS and Windows users name it.
  all.push_back(named_on_the_command_line("named by its full path", {"<root>\\GAMES\\GAME.BIN"},
                                          "GAMES/GAME.BIN", Outcome::patched));
  Case above = named_on_the_command_line("named from the directory below it", {"..\\GAME.BIN"},
                                         "GAME.BIN", Outcome::patched);
  above.run_in_subdirectory = true;
  all.push_back(above);
  Case missing = named_on_the_command_line("named but not there", {"NONE.BIN"}, "NONE.BIN",
                                           Outcome::not_found);
  missing.target_present = false;
  all.push_back(missing);
  all.push_back(named_on_the_command_line("two arguments", {"GAME.BIN", "GAME.BIN"}, "GAME.BIN",
                                          Outcome::too_many_arguments));
  // The patch executable itself, in other spellings, is never the target.
  for (const std::string& own : {std::string("patch.exe"), std::string("<root>\\PATCH.EXE"),
                                 std::string("SUB\\..\\PATCH.EXE")}) {
    Case self = named_on_the_command_line("the patch executable itself as " + own, {own}, "",
                                          Outcome::not_found);
    self.names_the_patch = true;
    all.push_back(self);
  }
  // The trailer's name may be the patch executable's own, as when a patch
  // executable was written under the name of its target.
  Case own_name = {"the trailer names the patch executable itself", "PATCH.EXE", false, Bytes(),
                   small_records, Damage::none, false, Outcome::not_found, Builder::test};
  own_name.names_the_patch = true;
  all.push_back(own_name);
  // As Explorer starts a patch executable that a file is dropped onto: the
  // file's full path, with blanks and characters outside ASCII, one argument
  // (wine quotes it), and another current directory.
  Case dropped = named_on_the_command_line(
      "dropped: a full path with blanks and characters outside ASCII",
      {"<root>\\\xD0\x9C\xD0\xBE\xD0\xB8 \xD0\xB8\xD0\xB3\xD1\x80\xD1\x8B\\Castlevania (USA) "
       "\xC3\xA9\xE2\x82\xAC.nes"},
      "\xD0\x9C\xD0\xBE\xD0\xB8 \xD0\xB8\xD0\xB3\xD1\x80\xD1\x8B/Castlevania (USA) "
      "\xC3\xA9\xE2\x82\xAC.nes",
      Outcome::patched);
  dropped.patch_in_subdirectory = true;
  dropped.windows_only = true;
  all.push_back(dropped);
  // Guarded, the target named on the command line: the named file is judged,
  // not the trailer's (the original, which stays as it was), by a full path
  // and by one in characters outside ASCII.
  const Bytes named_result = korvanel::testing::apply(decoy(), named_records());
  Bytes named_other = decoy();
  named_other[20] ^= 1;  // a byte no record writes
  const std::string wide = "\xD0\x9C\xD0\xBE\xD0\xB8 \xD0\xB8\xD0\xB3\xD1\x80\xD1\x8B/\xC3\xA9.bin";
  std::string wide_argument = "<root>\\" + wide;
  std::replace(wide_argument.begin(), wide_argument.end(), '/', '\\');
  const struct {
    const char* what;
    Bytes target;
    Outcome outcome;
  } guarded_by_argument[] = {
      {"the original", decoy(), Outcome::patched},
      {"the result", named_result, Outcome::already_patched},
      {"another version", named_other, Outcome::wrong_file},
  };
  for (const auto& g : guarded_by_argument) {
    all.push_back(guarded_named(std::string("guarded, named by its full path: ") + g.what,
                                {"<root>\\GAMES\\GAME.BIN"}, "GAMES/GAME.BIN", g.target,
                                g.outcome));
    Case in_wide = guarded_named(
        std::string("guarded, named by a path outside ASCII: ") + g.what, {wide_argument}, wide,
        g.target, g.outcome);
    in_wide.windows_only = true;
    all.push_back(in_wide);
  }
  // A full path of 260 characters and more, which Windows opens only in the
  // long form.
  const std::string deep = std::string(90, 'd') + "/" + std::string(90, 'e') + "/" +
                           std::string(90, 'f') + "/Long target name.bin";
  std::string deep_argument = "<root>\\" + deep;
  std::replace(deep_argument.begin(), deep_argument.end(), '/', '\\');
  Case long_path = named_on_the_command_line("a full path of more than 260 characters",
                                             {deep_argument}, deep, Outcome::patched);
  long_path.windows_only = true;
  all.push_back(long_path);
  Case long_guarded = guarded_named("guarded, named by a full path of more than 260 characters: "
                                    "the result",
                                    {deep_argument}, deep, named_result, Outcome::already_patched);
  long_guarded.windows_only = true;
  all.push_back(long_guarded);
  return all;
}

// --- Preparing a case --------------------------------------------------------

struct Prepared {
  fs::path folder;  // the results: OUT.TXT, RC.TXT, logs
  fs::path drive;   // the folder of the run: the target, PATCH.EXE
  fs::path target;  // the target file
  fs::path decoy;   // a file of the trailer's name that must stay as it was, if any
  fs::path patch;   // PATCH.EXE
  Bytes patch_bytes;
  std::vector<std::string> arguments;  // the Patcher's, "<root>" replaced
  Bytes trailer_bytes;
  std::string problem;  // why the case failed before the run, if it did
  std::string skipped;  // why the case cannot run here, if it cannot
  pid_t process = -1;
  pid_t holder = -1;  // the program holding the target open, if any
};

// Waits until the holder has the target open (it says so with HELD.TXT).
// False, with the case's problem set, when it never does.
bool wait_until_held(Prepared& prepared) {
  for (int waited = 0; waited < 3000; ++waited) {
    if (fs::exists(prepared.drive / "HELD.TXT")) return true;
    usleep(10000);
  }
  prepared.problem = "the program that holds the target open did not start";
  kill(prepared.holder, SIGKILL);
  dosbox_harness::wait_for(prepared.holder);
  prepared.holder = -1;
  return false;
}

// Sets or clears the immutable flag, which keeps even root from writing a
// file. False when the file system or the test's rights do not allow it.
bool set_immutable(const fs::path& path, bool immutable) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    flags = immutable ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return done;
}

bool on_small_disk(const Case& test) {
  return test.kind == Target::full_disk || test.kind == Target::full_drive;
}

// Where a case's small file system is mounted: inside its folder, which
// leaves room for the results beside it.
fs::path small_disk_of(const fs::path& folder) { return folder / "disk"; }

// The folder a case runs in: the case's own, or for a full disk the small file
// system.
fs::path drive_of(const Case& test, const fs::path& folder) {
  return test.kind == Target::full_disk ? small_disk_of(folder) : folder;
}

// The target file: a name with a drive D: stands on the small file system.
fs::path target_of(const Case& test, const fs::path& folder) {
  if (test.kind == Target::full_drive) return small_disk_of(folder) / test.target_name.substr(2);
  if (!test.target_file.empty()) return drive_of(test, folder) / test.target_file;
  return drive_of(test, folder) / test.target_name;
}

// The case's folder as the system that runs it spells its full path.
std::string root_as_spelled(const fs::path& drive, bool under_wine) {
  if (!under_wine) return "C:";
  std::string root = "Z:" + fs::absolute(drive).string();
  std::replace(root.begin(), root.end(), '/', '\\');
  return root;
}

// The case's arguments with "<root>" replaced.
std::vector<std::string> arguments_of(const Case& test, const fs::path& drive, bool under_wine) {
  std::vector<std::string> arguments = test.arguments;
  for (std::string& argument : arguments) {
    const size_t at = argument.find("<root>");
    if (at != std::string::npos) argument.replace(at, 6, root_as_spelled(drive, under_wine));
  }
  return arguments;
}

// Takes away what a case put in the way of its target: the immutable flag,
// and the small file system.
void release(const Case& test, const fs::path& folder) {
  if (test.kind == Target::read_only) set_immutable(target_of(test, folder), false);
  if (on_small_disk(test)) ::umount2(small_disk_of(folder).c_str(), MNT_DETACH);
}

// Writes the patch executable with the maker: the stream as FIX.IPS, the
// three answers on standard input. Returns what went wrong, or "".
std::string make_with_maker(const std::string& maker, const Case& test, const std::string& info,
                            const Bytes& ips, const fs::path& folder) {
  const std::string answers = test.target_name + "\n" + info + "\nPATCH.EXE\n";
  if (!write_file(folder / "FIX.IPS", ips) ||
      !write_file(folder / "ANSWERS.TXT", dosbox_harness::bytes_of(answers))) {
    return "cannot write the maker's input";
  }
  const pid_t process =
      dosbox_harness::spawn({maker, "FIX.IPS"}, dosbox_harness::inherited_environment(), folder,
                            folder / "ANSWERS.TXT", folder / "maker.log");
  if (process < 0) return "cannot start the maker " + maker;
  const int status = dosbox_harness::wait_for(process);
  if (status != 0) return "the maker exited with " + std::to_string(status);
  return "";
}

// How the case's patch executable is started, from the current directory.
std::string program_of(const Case& test) {
  return test.patch_in_subdirectory ? test.subdirectory + "\\PATCH.EXE" : "PATCH.EXE";
}

// The directory the case runs in.
fs::path current_directory(const Case& test, const Prepared& prepared) {
  return test.run_in_subdirectory ? prepared.drive / test.subdirectory : prepared.drive;
}

// The DOS command line of the case: the program and its arguments, from the
// current directory.
std::string command_line(const Case& test, const Prepared& prepared) {
  std::string line = test.run_in_subdirectory ? "CD " + test.subdirectory + "\r\n" : "";
  line += program_of(test);
  for (const std::string& argument : prepared.arguments) line += " " + argument;
  return line;
}

bool prepare(const Case& test, const Bytes& stub, const std::string& maker, const fs::path& folder,
             bool under_wine, Prepared& prepared) {
  std::error_code error;
  release(test, folder);
  fs::remove_all(folder, error);
  const fs::path drive = drive_of(test, folder);
  fs::create_directories(drive);
  prepared.folder = folder;
  prepared.drive = drive;
  prepared.target = target_of(test, folder);
  prepared.arguments = arguments_of(test, drive, under_wine);
  if (on_small_disk(test)) {
    fs::create_directories(small_disk_of(folder));
    // 192 KiB, or 512 KiB of which a file takes 128 KiB: less than the
    // records' 512 KiB either way, so the disk fills up on the way.
    const bool partly_filled = test.kind == Target::full_drive;
    if (::mount("korvanel-test", small_disk_of(folder).c_str(), "tmpfs", 0,
                partly_filled ? "size=512k" : "size=192k") != 0) {
      prepared.skipped = "a small file system cannot be mounted here (that needs root)";
      return true;
    }
    const fs::path filler = small_disk_of(folder) / "FILLER.BIN";
    if (partly_filled && !write_file(filler, pattern(128 * 1024, 22))) return false;
  }
  fs::create_directories(drive / test.subdirectory);

  const std::string info = test.info.empty() ? "korvanel test: " + test.name : test.info;
  const Bytes ips = ips_stream(test.records, test.damage);
  prepared.trailer_bytes = trailer(test.target_name, info, uint32_t(ips.size()), test.damage);
  Bytes patch = stub;
  patch.insert(patch.end(), test.records_in_front.begin(), test.records_in_front.end());
  if (test.guarded_for) {
    const Bytes guard = korvanel::testing::guard_record(*test.guarded_for, test.records);
    patch.insert(patch.end(), guard.begin(), guard.end());
  }
  patch.insert(patch.end(), ips.begin(), ips.end());
  patch.insert(patch.end(), prepared.trailer_bytes.begin(), prepared.trailer_bytes.end());
  if (test.hole != 0) {
    // The stub, the hole, the stream and the trailer, written around the hole.
    const fs::path path = drive / "PATCH.EXE";
    FILE* file = std::fopen(path.c_str(), "wb");
    const bool written =
        file != nullptr && std::fwrite(stub.data(), 1, stub.size(), file) == stub.size() &&
        ::fseeko(file, off_t(stub.size() + test.hole), SEEK_SET) == 0 &&
        std::fwrite(patch.data() + stub.size(), 1, patch.size() - stub.size(), file) ==
            patch.size() - stub.size();
    if (file == nullptr || std::fclose(file) != 0 || !written) return false;
    if (test.target_present && !write_file(prepared.target, test.target)) return false;
    return write_file(folder / "RUN.BAT",
                      dosbox_harness::batch_file(command_line(test, prepared)));
  }

  const fs::path patch_path = test.patch_in_subdirectory || test.run_in_subdirectory
                                  ? drive / test.subdirectory / "PATCH.EXE"
                                  : drive / "PATCH.EXE";
  prepared.patch = patch_path;
  if (test.builder == Builder::maker) {
    prepared.problem = make_with_maker(maker, test, info, ips, folder);
    Bytes made;
    if (prepared.problem.empty() &&
        (!read_file(patch_path, made) || made != signing_harness::with_file_checksum(patch))) {
      prepared.problem =
          "the maker's patch executable is not the stub, the IPS file and the trailer, with "
          "the file's checksum";
    }
  } else if (!write_file(patch_path, patch)) {
    return false;
  } else if (test.builder != Builder::test) {
    prepared.problem =
        signing_harness::sign(patch_path, folder, test.builder == Builder::signed_twice);
    if (prepared.problem.empty() && (test.builder == Builder::signature_removed ||
                                     test.builder == Builder::signed_again)) {
      prepared.problem = signing_harness::remove_signature(patch_path, folder);
      // The stub's end, where the stream begins, as the joining tool records it.
      const long stream_start = long(signing_harness::u32_at(patch, 0x38));
      Bytes removed;
      if (prepared.problem.empty() &&
          (!read_file(patch_path, removed) || removed.size() < patch.size() ||
           removed.size() - patch.size() >= 8 ||
           !std::equal(patch.begin() + stream_start, patch.end(), removed.begin() + stream_start) ||
           std::any_of(removed.begin() + long(patch.size()), removed.end(),
                       [](uint8_t b) { return b != 0; }))) {
        prepared.problem =
            "the file without its signature is not the unsigned file and 0 to 7 zeros";
      }
    }
    if (prepared.problem.empty() && test.builder == Builder::signed_again) {
      prepared.problem = signing_harness::sign(patch_path, folder, false);
    }
  }
  if (test.target_present) {
    fs::create_directories(prepared.target.parent_path());
    if (!write_file(prepared.target, test.target)) return false;
  }
  if (!test.arguments.empty()) {
    prepared.decoy = current_directory(test, prepared) / test.target_name;
    if (prepared.decoy != prepared.target && !write_file(prepared.decoy, decoy())) {
      return false;
    }
  }
  if (!read_file(patch_path, prepared.patch_bytes)) return false;
  if (test.kind == Target::read_only) {
    fs::permissions(prepared.target, fs::perms::owner_read | fs::perms::group_read |
                                         fs::perms::others_read);
    // Root may write a file of mode 0444 all the same, and so may DOSBox and
    // wine when run by root.
    if (::geteuid() == 0 && !set_immutable(prepared.target, true)) {
      prepared.skipped = "running as root, and the target cannot be made immutable here";
    }
  }
  return write_file(folder / "RUN.BAT", dosbox_harness::batch_file(command_line(test, prepared)));
}

// --- Checking ----------------------------------------------------------------

bool check(const Case& test, const Prepared& prepared) {
  if (!prepared.skipped.empty()) return dosbox_harness::skip_case(test.name, prepared.skipped);
  Checker checker(test.name);
  if (!prepared.problem.empty()) {
    checker.fail(prepared.problem);
    return checker.finish();
  }

  const dosbox_harness::DosResult result = dosbox_harness::read_back(prepared.folder);
  if (!result.console) {
    checker.fail("no console output captured");
  } else {
    checker.expect_bytes("console output", *result.console,
                         dosbox_harness::bytes_of(expected_console(
                             test.outcome, prepared.trailer_bytes,
                             prepared.arguments.empty() ? "" : prepared.arguments[0])));
  }

  if (!result.return_code) {
    checker.fail("no return code recorded (did the Patcher hang or crash?)");
  } else if (*result.return_code != Bytes{'0', '\r', '\n'}) {
    checker.fail("return code " + dosbox_harness::shown(*result.return_code) + ", expected 0");
  }

  Bytes now;
  if (!prepared.patch.empty() && (!read_file(prepared.patch, now) || now != prepared.patch_bytes)) {
    checker.fail("PATCH.EXE was changed");
  }
  if (!prepared.decoy.empty() && prepared.decoy != prepared.target &&
      (!read_file(prepared.decoy, now) || now != decoy())) {
    checker.fail("the file of the trailer's name was changed");
  }
  const fs::path& target_path = prepared.target;
  if (test.names_the_patch) {
    // The target is PATCH.EXE, checked above.
  } else if (!test.target_present) {
    if (fs::exists(target_path)) checker.fail("a target file was created");
  } else {
    // A full disk is found while the target grows, before any record is
    // written; the growth is undone.
    const Bytes expected_target = test.outcome == Outcome::patched
                                      ? korvanel::testing::apply(test.target, test.records)
                                      : test.target;
    Bytes target;
    if (!read_file(target_path, target)) {
      checker.fail("target file missing after the run");
    } else if (target != expected_target) {
      size_t first = 0;
      while (first < target.size() && first < expected_target.size() &&
             target[first] == expected_target[first]) {
        ++first;
      }
      checker.fail("target bytes differ: size " + std::to_string(target.size()) + ", expected " +
                   std::to_string(expected_target.size()) + ", first difference at " +
                   std::to_string(first));
    }
  }
  return checker.finish();
}

}  // namespace

int main(int argc, char** argv) {
  const bool under_wine = argc == 8 && std::string(argv[4]) == "wine";
  if (!under_wine && (argc != 7 || std::string(argv[4]) != "dosbox")) {
    std::fprintf(stderr,
                 "usage: %s STUB WORK_DIR MAKER dosbox DOSBOX CONF\n"
                 "       %s STUB WORK_DIR MAKER wine WINE PREFIX HOLDER\n",
                 argv[0], argv[0]);
    return 2;
  }
  const fs::path work = fs::absolute(argv[2]);
  const std::string maker = std::string(argv[3]) == "-" ? "" : fs::absolute(argv[3]).string();
  const std::string holder = under_wine ? fs::absolute(argv[7]).string() : "";
  const dosbox_harness::Dosbox dosbox = {argv[5], under_wine ? "" : fs::absolute(argv[6]).string()};
  const wine_harness::Wine wine = {argv[5], fs::absolute(argv[6])};

  Bytes stub;
  if (!dosbox_harness::read_mz_stub(argv[1], stub)) return 1;
  if (under_wine ? !wine_harness::prepare(wine) : !dosbox_harness::can_run(dosbox.program)) {
    return dosbox_harness::skip_status();
  }
  const wine_harness::Session session{wine, under_wine};

  std::vector<Case> all;
  for (Case& test : cases()) {
    if (test.builder == Builder::maker && maker.empty()) continue;
    if (test.windows_only && !under_wine) continue;
    if (test.kind == Target::full_drive && under_wine) continue;
    all.push_back(std::move(test));
  }
  std::vector<Prepared> prepared(all.size());
  for (size_t i = 0; i < all.size(); ++i) {
    if (!prepare(all[i], stub, maker, work / ("case" + std::to_string(i)), under_wine,
                 prepared[i])) {
      std::fprintf(stderr, "cannot write the files of case '%s'\n", all[i].name.c_str());
      return 1;
    }
  }

  // The cases run in parallel, each in its own folder, a few at a time.
  const size_t at_once = 4;
  for (size_t first = 0; first < all.size(); first += at_once) {
    const size_t last = std::min(all.size(), first + at_once);
    for (size_t i = first; i < last; ++i) {
      if (!prepared[i].problem.empty() || !prepared[i].skipped.empty()) continue;
      const fs::path& folder = prepared[i].folder;
      if (all[i].kind == Target::held_open) {
        prepared[i].holder = wine_harness::start(wine, prepared[i].drive, holder, {}, "/dev/null",
                                                 folder / "holder.txt", folder / "holder.log");
        if (!wait_until_held(prepared[i])) continue;
      }
      prepared[i].process =
          under_wine
              ? wine_harness::start(wine, current_directory(all[i], prepared[i]),
                                    program_of(all[i]), prepared[i].arguments, "/dev/null",
                                    folder / "OUT.TXT", folder / "wine.log")
              : dosbox_harness::start(
                    dosbox, folder, folder / "home", folder / "dosbox.log",
                    all[i].kind == Target::full_drive ? small_disk_of(folder) : fs::path());
      if (prepared[i].process < 0) std::printf("cannot start %s\n", argv[5]);
    }
    for (size_t i = first; i < last; ++i) {
      if (prepared[i].process < 0) continue;
      const int code = dosbox_harness::wait_for(prepared[i].process);
      if (prepared[i].holder >= 0) {
        write_file(prepared[i].drive / "RELEASE.TXT", Bytes());
        dosbox_harness::wait_for(prepared[i].holder);
      }
      // Under wine the exit code is the program's; it is recorded as the
      // batch file records it in DOSBox.
      if (under_wine && code >= 0) {
        write_file(prepared[i].folder / "RC.TXT",
                   dosbox_harness::bytes_of(std::to_string(code) + "\r\n"));
      }
    }
  }

  bool all_passed = true;
  for (size_t i = 0; i < all.size(); ++i) {
    all_passed = check(all[i], prepared[i]) && all_passed;
    release(all[i], prepared[i].folder);
  }
  return all_passed ? 0 : 1;
}
