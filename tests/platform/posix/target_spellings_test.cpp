// The native maker refuses every output name that DOS or Windows reads as the
// target's, with the target where the maker runs and without it.
#include <gtest/gtest.h>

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
