// The native Patcher is a static program: it needs no dynamic loader and no
// C library, so a patch executable runs on a Linux system that has nothing
// but the kernel, here an empty root directory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <vector>

#include "harness.h"
#include "tests/support/ips_builder.h"
#include "tests/support/same_bytes.h"
#include "tests/support/skips.h"

namespace e2e {
namespace {

// Where the children start: the tests need no directory of their own.
const std::string system_root = "/";

// readelf's table of the stub's program headers, one line each.
Outcome program_headers() {
  Launch launch;
  launch.program = "readelf";
  launch.arguments = {"readelf", "--program-headers", "--wide", stub_path()};
  launch.directory = system_root;
  return run(launch);
}

TEST(StaticPatcher, ProgramHeadersNameNoInterpreterAndNoDynamicSection) {
  const Outcome shown = program_headers();
  ASSERT_EQ(shown.status, 0) << shown.err;
  // A listing of what the kernel maps, so that the absences below mean something.
  ASSERT_NE(shown.out.find("LOAD"), std::string::npos) << shown.out;
  EXPECT_EQ(shown.out.find("INTERP"), std::string::npos) << shown.out;
  EXPECT_EQ(shown.out.find("DYNAMIC"), std::string::npos) << shown.out;
}

// However small the stub is made, the kernel maps no memory of it both
// writable and executable, and its stack not executable: a program header
// says so for the stack, without which kernels before 5.8 would make every
// readable mapping executable too.
TEST(StaticPatcher, ProgramHeadersMapNothingWritableAndExecutable) {
  const Outcome shown = program_headers();
  ASSERT_EQ(shown.status, 0) << shown.err;
  // Each header's line: its type, five numbers (offset, addresses, sizes),
  // its flags as one or two words ("R E", "RW") and its alignment.
  std::istringstream lines(shown.out);
  int loads = 0;
  bool stack_seen = false;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream line_words(line);
    std::vector<std::string> words;
    for (std::string word; line_words >> word;) words.push_back(word);
    if (words.size() < 8 || (words[0] != "LOAD" && words[0] != "GNU_STACK")) continue;
    const std::string type = words[0];
    std::string flags;
    for (size_t i = 6; i + 1 < words.size(); ++i) flags += words[i];
    const bool writable = flags.find('W') != std::string::npos;
    const bool executable = flags.find('E') != std::string::npos;
    SCOPED_TRACE(line);
    if (type == "LOAD") {
      ++loads;
      EXPECT_FALSE(writable && executable);
    } else {
      stack_seen = true;
      EXPECT_TRUE(writable);
      EXPECT_FALSE(executable);
    }
  }
  EXPECT_GE(loads, 2) << shown.out;  // the code, and the writable data apart from it
  EXPECT_TRUE(stack_seen) << shown.out;
}

// Only the patch executable and its target are copied into the new root;
// chroot(8) runs it there by its path, as there is no /proc to find it by.
TEST(StaticPatcher, PatchesInAnEmptyRoot) {
  if (geteuid() != 0) KORVANEL_SKIP("chroot needs root");
  const std::string info = "Patch v2";
  const std::string original = "original target bytes";
  TempDir maker_dir;
  make_patch(maker_dir.path(), encode_ips({Record::plain(0, "PATCHED!"), Record::run(30, 3, '!')}),
             "tool.exe", info);
  TempDir root;
  std::filesystem::copy_file(maker_dir / "NEW.EXE", root / "NEW.EXE");
  write_file(root / "TOOL.EXE", original);

  Launch launch;
  launch.program = "chroot";
  launch.arguments = {"chroot", root.path(), "/NEW.EXE"};
  launch.directory = system_root;
  const Outcome shown = run(launch);
  if (shown.status == 125 && shown.err.find("Operation not permitted") != std::string::npos) {
    KORVANEL_SKIP("this system refuses chroot: " + shown.err);
  }

  EXPECT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(shown.err, "");
  EXPECT_EQ(shown.out,
            searching(name_field("tool.exe"), info_field(info)) + patching_text + patched_text);
  EXPECT_SAME_BYTES(read_file(root / "TOOL.EXE"),
                    "PATCHED!" + original.substr(8) + std::string(9, '\0') + "!!!");
  EXPECT_SAME_BYTES(read_file(root / "NEW.EXE"), read_file(maker_dir / "NEW.EXE"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root.path()),
                          std::filesystem::directory_iterator()),
            2)
      << "the run made a file";
}

// A record at the stub's end (where trim_elf cut the Linux stub, behind its
// segments' file data), as a guarded patch executable carries one: the
// static Patcher reads its own ELF headers and finds the stream behind it.
TEST(StaticPatcher, FindsItsStreamBehindARecordAtItsStubsEnd) {
  const std::string info = "Patch v3";
  const std::string original = "original target bytes";
  TempDir dir;
  std::string patch = make_patch(dir.path(), encode_ips({Record::plain(4, "NEW")}), "TOOL.EXE", info);
  // "KVRD", kind 2 (no kind the Patcher knows, so it steps over it), version
  // 1, length 20, a body of 4 bytes, then the CRC-32 of the 16 bytes before it.
  std::string record = std::string("KVRD\2\0\1\0", 8) + le32(20) + "body";
  record += le32(korvanel::testing::reference_crc32(
      korvanel::testing::Bytes(record.begin(), record.end())));
  const size_t stub_end = read_file(stub_path()).size();
  ASSERT_EQ(patch.compare(stub_end, 5, "PATCH"), 0);
  patch.insert(stub_end, record);
  write_file(dir / "REC.EXE", patch, 0755);
  write_file(dir / "TOOL.EXE", original);
  const Outcome shown = run_patch(dir.path(), "REC.EXE");
  EXPECT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(shown.out,
            searching(name_field("TOOL.EXE"), info_field(info)) + patching_text + patched_text);
  EXPECT_SAME_BYTES(read_file(dir / "TOOL.EXE"), "origNEW" + original.substr(7));
}

}  // namespace
}  // namespace e2e
