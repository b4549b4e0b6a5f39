// The native maker refuses every output name that DOS or Windows reads as the
// target's, with the target where the maker runs and without it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>

#include "harness.h"
#include "tests/support/target_spellings.h"

namespace e2e {
namespace {

using korvanel::testing::TargetSpelling;

struct Row {
  TargetSpelling spelling;
  bool target_present;
};

void PrintTo(const Row& row, std::ostream* out) {
  *out << '"' << row.spelling.output << "\" for " << row.spelling.target
       << (row.target_present ? ", present" : ", absent");
}

class TargetSpellings : public testing::TestWithParam<Row> {};

TEST_P(TargetSpellings, AreRefusedAndLeaveTheDirectoryAsItWas) {
  const Row& row = GetParam();
  TempDir dir;
  write_file(dir / "fix.ips", encode_ips({Record::plain(2, "ab")}));
  if (row.target_present) write_file(dir / row.spelling.target, "the file the patch is for");
  const auto before = snapshot(dir.path());

  const Outcome made =
      run_maker(dir.path(), "fix.ips", answers(row.spelling.target, "info", row.spelling.output));
  EXPECT_EQ(made.status, 1) << made.err;
  EXPECT_EQ(made.out, std::string("Tessalon\n\nFile to patch>IPS Info>EXE Filename>Can't open \"") +
                          row.spelling.output + "\".\n\n");
  EXPECT_EQ(snapshot(dir.path()), before);
}

// The same refusal where the output's directory is the current one by
// another path: its full path, the way up and back down, and a symbolic link
// to it; the target here and not. The target's name in another directory
// stays allowed.
TEST(TargetSpellingsElsewhere, AreRefusedWhereTheDirectoryIsTheCurrentOne) {
  for (const bool present : {false, true}) {
    TempDir dir;
    const std::string here = dir.path();
    const std::string base = here.substr(here.rfind('/') + 1);
    std::vector<korvanel::testing::PlacedSpelling> spellings =
        korvanel::testing::spellings_in_the_current_directory({here + "/", "", "../" + base + "/"});
    spellings.push_back({"TOOL.EXE", "link/TOOL.EXE"});
    write_file(dir / "fix.ips", encode_ips({Record::plain(2, "ab")}));
    ASSERT_EQ(symlink(".", (dir / "link").c_str()), 0);
    for (const auto& spelling : spellings) {
      SCOPED_TRACE(spelling.output + " for " + spelling.target + (present ? ", present" : ""));
      if (present) write_file(dir / spelling.target, "the file the patch is for");
      const auto before = snapshot(here);
      const Outcome made =
          run_maker(here, "fix.ips", answers(spelling.target, "info", spelling.output));
      EXPECT_EQ(made.status, 1) << made.err;
      EXPECT_EQ(made.out, "Tessalon\n\nFile to patch>IPS Info>EXE Filename>Can't open \"" +
                              spelling.output + "\".\n\n");
      EXPECT_EQ(snapshot(here), before);
    }
  }
  TempDir dir;
  TempDir other;
  write_file(dir / "fix.ips", encode_ips({Record::plain(2, "ab")}));
  const Outcome made =
      run_maker(dir.path(), "fix.ips", answers("TOOL.EXE", "info", other.path() + "/TOOL.EXE"));
  EXPECT_EQ(made.status, 0) << made.out;
  EXPECT_TRUE(exists(other / "TOOL.EXE"));
}

std::vector<Row> rows() {
  std::vector<Row> all;
  for (const TargetSpelling& spelling : korvanel::testing::target_spellings()) {
    all.push_back({spelling, false});
    all.push_back({spelling, true});
  }
  return all;
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, TargetSpellings, testing::ValuesIn(rows()),
                         [](const testing::TestParamInfo<Row>& p) {
                           // The output's letters and digits, each other
                           // character as '_', and the row's number.
                           std::string name;
                           for (const char* c = p.param.spelling.output; *c != '\0'; ++c) {
                             name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                           }
                           return name + (p.param.target_present ? "_present_" : "_absent_") +
                                  std::to_string(p.index);
                         });

}  // namespace
}  // namespace e2e
