// The target named on the Patcher's command line, as a user of this system
// names it: any path, in any bytes; and the patch executable itself, under
// any name, is never the target. (A running program's file cannot be opened
// for writing here, so the system refuses it too; the Patcher's own test of
// it is held in-process, in layer_faults_test.cpp.)
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "harness.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

const std::string info = "Patch v2";
const std::string original = "original target bytes";
const std::string ips = encode_ips({Record::plain(0, "PATCHED!")});
const std::string patched = "PATCHED!" + original.substr(8);

struct Case {
  const char* what;
  // Lays out the files beside the patch executable in `run`, a directory
  // below `top`, which also holds TOOL.EXE, the trailer's target.
  std::function<void(const std::string& top, const std::string& run)> lay_out;
  std::vector<std::string> arguments;  // none: the absolute path of TOOL.EXE
  // The file, relative to `top`, that ends patched; empty when none does.
  std::string patched_file;
  // What the run prints for these arguments.
  std::function<std::string(const std::vector<std::string>&)> shown;
};

std::string found(const std::vector<std::string>& arguments) {
  return searching_given(arguments[0], info_field(info)) + patching_text + patched_text;
}

std::string refused(const std::vector<std::string>& arguments) {
  return searching_given(arguments[0], info_field(info)) + not_found_given(arguments[0]);
}

TEST(NamedTarget, IsPatchedAndTheOwnFileNever) {
  const std::string long_name = "Castlevania (USA) [a name far longer than DOS's] $1.nes";
  const std::string any_bytes = "\xff\xfe\x01 $\x9a.bin";  // no UTF-8, a control, a '$'
  const auto nothing = [](const std::string&, const std::string&) {};
  const Case cases[] = {
      {"a long name with blanks in another directory",
       [&](const std::string& top, const std::string&) {
         fs::create_directories(top + "/other games");
         write_file(top + "/other games/" + long_name, original);
       },
       {"../other games/" + long_name}, "other games/" + long_name, found},
      // Its path is the directory's, known only once it is made.
      {"an absolute path", nothing, {}, "TOOL.EXE", found},
      {"a name in any bytes",
       [&](const std::string&, const std::string& run) { write_file(run + "/" + any_bytes, original); },
       {any_bytes}, "run/" + any_bytes, found},
      {"a link to the target",
       [](const std::string& top, const std::string& run) {
         fs::create_symlink(top + "/TOOL.EXE", run + "/tool-link");
       },
       {"tool-link"}, "TOOL.EXE", found},
      {"a file that is not there", nothing, {"../MISSING.BIN"}, "", refused},
      {"a directory", nothing, {".."}, "", refused},
      {"two arguments", nothing, {"../TOOL.EXE", "../TOOL.EXE"}, "",
       [](const std::vector<std::string>&) {
         return patcher_banner + "\r\nError: Too many arguments.\r\n";
       }},
      {"the patch executable by its name", nothing, {"NEW.EXE"}, "", refused},
      {"the patch executable by another spelling of its path", nothing, {"../run/./NEW.EXE"}, "",
       refused},
      {"the patch executable by a symbolic link",
       [](const std::string&, const std::string& run) {
         fs::create_symlink("NEW.EXE", run + "/self.bin");
       },
       {"self.bin"}, "", refused},
      {"the patch executable by a hard link",
       [](const std::string&, const std::string& run) {
         fs::create_hard_link(run + "/NEW.EXE", run + "/HARD.BIN");
       },
       {"HARD.BIN"}, "", refused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string top = dir.path();
    const std::string run = dir / "run";
    fs::create_directories(run);
    write_file(dir / "TOOL.EXE", original);
    const std::string exe = make_patch(run, ips, "..\\TOOL.EXE", info);
    fs::remove(run + "/fix.ips");
    c.lay_out(top, run);
    std::vector<std::string> arguments = c.arguments;
    if (arguments.empty()) arguments = {top + "/TOOL.EXE"};
    auto before = snapshot(top);

    const Outcome shown = run_patch(run, "NEW.EXE", arguments);
    EXPECT_EQ(shown.status, 0);
    EXPECT_EQ(shown.out, c.shown(arguments));
    EXPECT_EQ(read_file(run + "/NEW.EXE"), exe);
    auto after = snapshot(top);
    if (!c.patched_file.empty()) {
      EXPECT_EQ(read_file(top + "/" + c.patched_file), patched);
      before.erase(c.patched_file);
      after.erase(c.patched_file);
    }
    EXPECT_EQ(after, before);
  }
}

// A guarded patch judges the file the command line names, never the
// trailer's, which is the original here: the named file is the original (by
// a relative path and by its absolute one), the result, or another file.
TEST(NamedTarget, GuardedPatchJudgesTheNamedFile) {
  TempDir made;
  write_file(made / "fix.ips", ips);
  write_file(made / "TOOL.EXE", original);
  const Outcome maker =
      run_maker(made.path(), "fix.ips", answers("TOOL.EXE", info, "NEW.EXE"), "TOOL.EXE");
  ASSERT_EQ(maker.out, maker_success("NEW.EXE")) << maker.err;
  const std::string exe = read_file(made / "NEW.EXE");
  // The last byte, which no record writes.
  const std::string other = original.substr(0, original.size() - 1) + "!";
  struct Guarded {
    const char* what;
    std::string named;     // the named file's bytes
    std::string argument;  // empty: its absolute path
    std::string shown;     // behind the search line
    std::string after;     // the named file's bytes afterwards
  };
  const Guarded cases[] = {
      {"the original by a relative path", original, "dir/tool.bin", patching_text + patched_text,
       patched},
      {"the original by its absolute path", original, "", patching_text + patched_text, patched},
      {"the result", patched, "dir/tool.bin", "\r\nThis file is already patched.\r\n", patched},
      {"another file", other, "dir/tool.bin",
       "\r\nError: This is not the file this patch was made for.\r\n", other},
  };
  for (const Guarded& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_file(dir / "NEW.EXE", exe, 0755);
    write_file(dir / "TOOL.EXE", original);
    fs::create_directories(dir / "dir");
    write_file(dir / "dir/tool.bin", c.named);
    const std::string argument = c.argument.empty() ? dir / "dir/tool.bin" : c.argument;
    const Outcome shown = run_patch(dir.path(), "NEW.EXE", {argument});
    EXPECT_EQ(shown.status, 0);
    EXPECT_EQ(shown.out, searching_given(argument, info_field(info)) + c.shown);
    EXPECT_EQ(read_file(dir / "dir/tool.bin"), c.after);
    EXPECT_EQ(read_file(dir / "TOOL.EXE"), original);
    EXPECT_EQ(read_file(dir / "NEW.EXE"), exe);
  }
}

}  // namespace
}  // namespace e2e
