#include "web/base64.h"

#include <gtest/gtest.h>

namespace korvanel::web {
namespace {

TEST(Base64, EncodesEveryLengthOfTheLastGroup) {
  // RFC 4648's test vectors, and bytes above 0x7F.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},
      {"foo", "Zm9v"},    {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"}, {std::string("\xff\xfe\x00", 3), "//4A"}, {std::string("\0", 1), "AA=="},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(base64_encode(bytes), text) << text;
}

}  // namespace
}  // namespace korvanel::web
