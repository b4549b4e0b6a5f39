// Every way a maker run can fail: the exact console text, status 1, and the
// directory exactly as it was before (no output, no temporary file left, an
// existing output and the inputs untouched).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "harness.h"

namespace e2e {
namespace {

const std::string valid_ips = encode_ips({Record::plain(2, "ab"), Record::run(9, 4, 'r')});
// An IPS file of about 200 KB, so that the output is written out in several
// stretches.
const std::string long_ips = encode_ips(
    {Record::plain(0, std::string(50000, 'a')), Record::plain(50000, std::string(50000, 'b')),
     Record::plain(100000, std::string(50000, 'c')),
     Record::plain(150000, std::string(50000, 'd'))});
const std::string prompts = "Tessalon\n\nFile to patch>IPS Info>EXE Filename>";

using Setup = std::function<void(const std::string& dir)>;

void with_ips(const std::string& dir) { write_file(dir + "/fix.ips", valid_ips); }

// The IPS file plus an older patch executable where the output would go.
void with_old_output(const std::string& dir) {
  with_ips(dir);
  write_file(dir + "/NEW.EXE", "an older patch executable", 0755);
}

// The IPS file plus a copy of the maker, so the maker can be named as output.
void with_maker_copy(const std::string& dir) {
  with_ips(dir);
  write_file(dir + "/korvanel", read_file(maker_path()), 0755);
  ASSERT_EQ(symlink("korvanel", (dir + "/maker-link").c_str()), 0);
}

Setup with_ips_content(std::string content) {
  return [content](const std::string& dir) { write_file(dir + "/fix.ips", content); };
}

struct MakerFailure {
  const char* label;
  Setup setup;
  // The maker to run: empty for the built one, else a path inside the
  // directory that the setup has put there, run by that relative name.
  std::string program;
  std::vector<std::string> arguments;  // after argument 0
  std::string input;
  std::string expected;
  std::optional<off_t> file_size_limit = std::nullopt;
  bool unprivileged = false;
};

// Failure messages name the row.
void PrintTo(const MakerFailure& row, std::ostream* out) { *out << row.label; }

class MakerFailures : public testing::TestWithParam<MakerFailure> {};

// "{dir}" in a row stands for the temporary directory's own name.
std::string substitute(std::string text, const std::string& directory_name) {
  for (size_t at; (at = text.find("{dir}")) != std::string::npos;) {
    text.replace(at, 5, directory_name);
  }
  return text;
}

TEST_P(MakerFailures, ReportAndLeaveTheDirectoryAsItWas) {
  const MakerFailure& row = GetParam();
  TempDir dir;
  row.setup(dir.path());
  if (HasFatalFailure()) return;
  const std::string name = dir.path().substr(dir.path().rfind('/') + 1);
  const auto before = snapshot(dir.path());

  Launch launch;
  launch.program = row.program.empty() ? maker_path() : row.program;
  launch.arguments = {launch.program};
  for (const std::string& argument : row.arguments) launch.arguments.push_back(argument);
  launch.directory = dir.path();
  launch.input = substitute(row.input, name);
  launch.file_size_limit = row.file_size_limit;
  launch.unprivileged = row.unprivileged;
  const Outcome made = run(launch);

  EXPECT_EQ(made.status, 1) << made.err;
  EXPECT_EQ(made.out, substitute(row.expected, name));
  EXPECT_EQ(snapshot(dir.path()), before);
}

std::vector<MakerFailure> failure_rows() {
  const std::string usage =
      "Tessalon\n\nUsage: korvanel <ipsfile.ips>\n       korvanel <ipsfile.ips> <originalfile>\n\n";
  const std::string load_error = "Tessalon\n\nError loading program.\n\n";
  const std::string invalid = "Tessalon\n\nInvalid IPS patch file.\n\n";
  const std::string name_invalid = "Tessalon\n\nFile to patch>Error: Filename is invalid.\n\n";
  auto cannot_open = [&](const std::string& name) {
    return prompts + "Can't open \"" + name + "\".\n\n";
  };
  auto cannot_write = [&](const std::string& name) {
    return prompts + "Can't write \"" + name + "\".\n\n";
  };
  const std::string good_answers = answers("TOOL.EXE", "info", "NEW.EXE");
  const std::vector<std::string> ips_argument = {"fix.ips"};

  std::vector<MakerFailure> rows = {
      {"no_argument", with_ips, "", {}, good_answers, usage},
      {"three_arguments", with_ips, "", {"fix.ips", "fix.ips", "fix.ips"}, good_answers, usage},
      {"maker_without_stub",
       [](const std::string& dir) {
         with_ips(dir);
         write_file(dir + "/bare", read_file(maker_image_path()), 0755);
       },
       "./bare", ips_argument, good_answers, load_error},
      {"maker_with_its_last_byte_cut",
       [](const std::string& dir) {
         with_ips(dir);
         const std::string maker = read_file(maker_path());
         write_file(dir + "/cut", maker.substr(0, maker.size() - 1), 0755);
       },
       "./cut", ips_argument, good_answers, load_error},
      {"ips_missing", with_ips, "", {"missing.ips"}, good_answers,
       "Tessalon\n\nCan't find \"missing.ips\".\n\n"},
      {"ips_missing_in_a_missing_directory", with_ips, "", {"nowhere/fix.ips"}, good_answers,
       "Tessalon\n\nCan't find \"nowhere/fix.ips\".\n\n"},
      {"ips_is_a_directory",
       [](const std::string& dir) {
         with_ips(dir);
         std::filesystem::create_directory(dir + "/patches.ips");
       },
       "", {"patches.ips"}, good_answers, "Tessalon\n\nCan't find \"patches.ips\".\n\n"},
      {"target_name_of_13", with_old_output, "", ips_argument,
       answers("ABCDEFGHI.EXE", "info", "NEW.EXE"), name_invalid},
      {"target_name_of_13_with_crlf", with_old_output, "", ips_argument,
       "ABCDEFGHI.EXE\r\ninfo\r\nNEW.EXE\r\n", name_invalid},
      {"target_name_of_200", with_old_output, "", ips_argument,
       answers(std::string(200, 'N'), "info", "NEW.EXE"), name_invalid},
      {"no_input", with_ips, "", ips_argument, "", cannot_open("")},
      {"input_ends_inside_the_target_line", with_ips, "", ips_argument, "TOOL.EXE",
       cannot_open("")},
      {"input_ends_after_the_info_line", with_ips, "", ips_argument, "TOOL.EXE\ninfo\n",
       cannot_open("")},
      {"empty_output_name", with_ips, "", ips_argument, answers("TOOL.EXE", "info", ""),
       cannot_open("")},
      // Not written under the 79 characters a reply keeps, another file's name.
      {"output_name_of_90", with_old_output, "", ips_argument,
       answers("TOOL.EXE", "info", std::string(79, 'N') + "0123456789"),
       cannot_open(std::string(79, 'N'))},
      {"output_is_the_ips", with_ips, "", ips_argument, answers("TOOL.EXE", "i", "fix.ips"),
       cannot_open("fix.ips")},
      {"output_is_the_ips_spelled_with_dot", with_ips, "", ips_argument,
       answers("TOOL.EXE", "i", "./fix.ips"), cannot_open("./fix.ips")},
      {"output_is_the_ips_through_the_parent", with_ips, "", ips_argument,
       answers("TOOL.EXE", "i", "../{dir}/fix.ips"), cannot_open("../{dir}/fix.ips")},
      {"ips_named_with_dot_output_without", with_ips, "", {"./fix.ips"},
       answers("TOOL.EXE", "i", "fix.ips"), cannot_open("fix.ips")},
      {"output_is_a_symlink_to_the_ips",
       [](const std::string& dir) {
         with_ips(dir);
         ASSERT_EQ(symlink("fix.ips", (dir + "/link.ips").c_str()), 0);
       },
       "", ips_argument, answers("TOOL.EXE", "i", "link.ips"), cannot_open("link.ips")},
      {"output_is_a_hard_link_to_the_ips",
       [](const std::string& dir) {
         with_ips(dir);
         ASSERT_EQ(link((dir + "/fix.ips").c_str(), (dir + "/hard.ips").c_str()), 0);
       },
       "", ips_argument, answers("TOOL.EXE", "i", "hard.ips"), cannot_open("hard.ips")},
      {"output_is_the_maker", with_maker_copy, "./korvanel", ips_argument,
       answers("TOOL.EXE", "i", "korvanel"), cannot_open("korvanel")},
      {"output_is_the_maker_spelled_with_dot", with_maker_copy, "./korvanel", ips_argument,
       answers("TOOL.EXE", "i", "./korvanel"), cannot_open("./korvanel")},
      {"output_is_a_symlink_to_the_maker", with_maker_copy, "./korvanel", ips_argument,
       answers("TOOL.EXE", "i", "maker-link"), cannot_open("maker-link")},
      {"maker_run_through_a_symlink_output_is_the_maker", with_maker_copy, "./maker-link",
       ips_argument, answers("TOOL.EXE", "i", "korvanel"), cannot_open("korvanel")},
      // The file the patch is for, as the Patcher would find its DOS name:
      // another letter case, '\\' for the directory.
      {"output_is_the_target_spelled_as_on_disk",
       [](const std::string& dir) {
         with_ips(dir);
         write_file(dir + "/game.exe", "the file the patch is for");
       },
       "", ips_argument, answers("GAME.EXE", "i", "game.exe"), cannot_open("game.exe")},
      {"output_is_the_target_in_a_subdirectory",
       [](const std::string& dir) {
         with_ips(dir);
         std::filesystem::create_directory(dir + "/sub");
         write_file(dir + "/sub/tool.exe", "the file the patch is for");
       },
       "", ips_argument, answers("SUB\\TOOL.EXE", "i", "sub/tool.exe"),
       cannot_open("sub/tool.exe")},
      // No file of the target's name here yet: the name alone is refused.
      {"output_spells_the_target_with_no_such_file", with_ips, "", ips_argument,
       answers("GAME.BIN", "i", "game.bin"), cannot_open("game.bin")},
      {"output_spells_the_target_in_a_subdirectory",
       [](const std::string& dir) {
         with_ips(dir);
         std::filesystem::create_directory(dir + "/sub");
       },
       "", ips_argument, answers("SUB\\GAME.BIN", "i", "sub/GAME.BIN"),
       cannot_open("sub/GAME.BIN")},
      {"output_is_a_directory",
       [](const std::string& dir) {
         with_ips(dir);
         std::filesystem::create_directory(dir + "/sub");
       },
       "", ips_argument, answers("TOOL.EXE", "i", "sub"), cannot_open("sub")},
      {"output_in_a_missing_directory", with_ips, "", ips_argument,
       answers("TOOL.EXE", "i", "nowhere/NEW.EXE"), cannot_open("nowhere/NEW.EXE")},
      {"output_device_full", with_ips, "", ips_argument, answers("TOOL.EXE", "i", "/dev/full"),
       cannot_write("/dev/full")},
      // A file size limit below the stub's size makes the copy fail part way.
      {"write_fails_part_way", with_ips, "", ips_argument, good_answers, cannot_write("NEW.EXE"),
       off_t(4096)},
      {"write_fails_part_way_over_an_older_output", with_old_output, "", ips_argument,
       good_answers, cannot_write("NEW.EXE"), off_t(4096)},
      // Limits inside an IPS file that spans several 64 KiB write-outs of the
      // gathered output: one that the first write-out reaches exactly, so
      // that the next fails at its first byte, and one part way through the
      // second.
      {"write_fails_at_the_end_of_a_gathered_stretch", with_ips_content(long_ips), "",
       ips_argument, good_answers, cannot_write("NEW.EXE"), off_t(65536)},
      {"write_fails_inside_a_later_gathered_stretch", with_ips_content(long_ips), "",
       ips_argument, good_answers, cannot_write("NEW.EXE"), off_t(100000)},
      // An ordinary user, in a directory open to all, may not replace a file
      // without write permission.
      {"read_only_output",
       [](const std::string& dir) {
         with_maker_copy(dir);
         write_file(dir + "/NEW.EXE", "an older patch executable", 0555);
         ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
       },
       "./korvanel", ips_argument, good_answers, cannot_open("NEW.EXE"), std::nullopt, true},
      // Run by whoever runs the tests, root under CI: a file with no write
      // bit at all is read-only even to root, as DOS's read-only attribute.
      {"output_without_write_bits",
       [](const std::string& dir) {
         with_ips(dir);
         write_file(dir + "/NEW.EXE", "an older patch executable", 0444);
       },
       "", ips_argument, good_answers, cannot_open("NEW.EXE")},
  };

  // The IPS file must begin with "PATCH" and end with "EOF", exactly.
  const std::pair<const char*, std::string> invalid_ips[] = {
      {"ips_empty", ""},
      {"ips_header_only", "PATCH"},
      {"ips_of_7_bytes", "PATCHOF"},
      {"ips_end_marker_only", "EOF"},
      {"ips_header_in_lower_case", "patchEOF"},
      {"ips_end_marker_in_lower_case", "PATCHeof"},
      {"ips_newline_after_the_end_marker", "PATCHEOF\n"},
      {"ips_byte_after_the_end_marker", valid_ips + "X"},
      {"ips_byte_before_the_header", " PATCHEOF"},
      {"ips_end_marker_cut", valid_ips.substr(0, valid_ips.size() - 1)},
  };
  for (const auto& [label, content] : invalid_ips) {
    rows.push_back({label, with_ips_content(content), "", ips_argument, good_answers, invalid});
  }
  return rows;
}

INSTANTIATE_TEST_SUITE_P(
    EndToEnd, MakerFailures, testing::ValuesIn(failure_rows()),
    [](const testing::TestParamInfo<MakerFailure>& p) { return std::string(p.param.label); });

}  // namespace
}  // namespace e2e
