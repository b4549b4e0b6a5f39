// The Windows maker's command-line splitting, run here on this machine: it
// is plain logic over wide characters.
#include "platform/win32/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::wstring> split(const std::wstring& line) {
  std::vector<wchar_t> out(line.size() + 1, L'#');
  const uint32_t count = korvanel::win32::split_command_line(line.c_str(), out.data());
  std::vector<std::wstring> arguments;
  const wchar_t* at = out.data();
  for (uint32_t i = 0; i < count; ++i) {
    arguments.emplace_back(at);
    at += arguments.back().size() + 1;
  }
  return arguments;
}

TEST(CommandLine, SplitsByTheWindowsRules) {
  struct Case {
    const wchar_t* line;
    std::vector<std::wstring> arguments;
  };
  const Case cases[] = {
      {L"KORVANEL.EXE", {L"KORVANEL.EXE"}},
      {L"KORVANEL.EXE FIX.IPS", {L"KORVANEL.EXE", L"FIX.IPS"}},
      {L"KORVANEL.EXE  \t FIX.IPS  ", {L"KORVANEL.EXE", L"FIX.IPS"}},
      // Argument 0 in quotes ends at the closing quote, backslashes and all.
      {L"\"C:\\Program Files\\KORVANEL.EXE\" FIX.IPS",
       {L"C:\\Program Files\\KORVANEL.EXE", L"FIX.IPS"}},
      {L"\"a b\"c d", {L"a b", L"c", L"d"}},
      {L"C:\\dir\\\"KORVANEL.EXE x", {L"C:\\dir\\\"KORVANEL.EXE", L"x"}},
      // Quoted parts, and blanks inside them.
      {L"k \"my fix.ips\"", {L"k", L"my fix.ips"}},
      {L"k a\"b c\"d", {L"k", L"ab cd"}},
      {L"k \"\"", {L"k", L""}},
      {L"k \"\" x", {L"k", L"", L"x"}},
      // Backslashes: literal unless before a quote.
      {L"k C:\\dir\\fix.ips", {L"k", L"C:\\dir\\fix.ips"}},
      {L"k \\\\server\\share", {L"k", L"\\\\server\\share"}},
      {L"k a\\\\\"b c\"", {L"k", L"a\\b c"}},     // 2n: n, and the quote opens
      {L"k a\\\\\\\"b", {L"k", L"a\\\"b"}},        // 2n + 1: n and a literal quote
      {L"k \"dir\\\\\"", {L"k", L"dir\\"}},       // a quoted path ending in '\'
      {L"k a\\", {L"k", L"a\\"}},
      // Two quotes inside a quoted part are one literal quote.
      {L"k \"a\"\"b\"", {L"k", L"a\"b"}},
      // An unclosed quote runs to the end of the line.
      {L"k \"a b", {L"k", L"a b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.line, c.line + std::wstring(c.line).size()));
    EXPECT_EQ(split(c.line), c.arguments);
  }
}

TEST(CommandLine, NeedsNoMoreRoomThanTheLineAndOne) {
  // The worst case: every other character starts an empty argument.
  std::wstring line = L"k";
  for (int i = 0; i < 1000; ++i) line += L" \"\"";
  std::vector<wchar_t> out(line.size() + 2, L'#');
  EXPECT_EQ(korvanel::win32::split_command_line(line.c_str(), out.data()), 1001u);
  EXPECT_EQ(out[line.size() + 1], L'#');
}

}  // namespace
