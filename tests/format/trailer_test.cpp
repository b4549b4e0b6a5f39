#include "format/trailer.h"

#include <gtest/gtest.h>

#include "tests/support/ips_builder.h"

namespace korvanel::format {
namespace {

using testing::Bytes;

TEST(Trailer, EncodesFieldsInOrderWithLittleEndianSizes) {
  const Bytes name = testing::name_field("TOOL.EXE");
  const Bytes info = testing::info_field("hello");
  uint8_t out[trailer_size];
  encode_trailer(out, name.data(), info.data(), 0x01020304);

  EXPECT_EQ(Bytes(out, out + 16), name);
  EXPECT_EQ(Bytes(out + 16, out + 96), info);
  EXPECT_EQ(Bytes(out + 96, out + 104), (Bytes{0xFB, 0xFC, 0xFD, 0xFE, 0x04, 0x03, 0x02, 0x01}));
  EXPECT_EQ(trailer_ips_size(out), 0x01020304u);
  EXPECT_EQ(trailer_size_check(out), 0xFEFDFCFBu);
}

TEST(Trailer, SmallestStreamGivesItsComplement) {
  const Bytes zeros(96, 0);
  uint8_t out[trailer_size];
  encode_trailer(out, zeros.data(), zeros.data() + 16, 8);
  EXPECT_EQ(trailer_size_check(out), 0xFFFFFFF7u);
  EXPECT_TRUE(trailer_passes(out));
}

TEST(Trailer, AcceptanceIsAnOrOfBothSizeFields) {
  struct Case {
    uint32_t size_check;
    uint32_t ips_size;
    bool passes;
  };
  const Case cases[] = {
      {~8u, 8u, true},                     // as the maker writes it
      {0xFFFFFFFF, 12345, true},           // all bits in size_check
      {77, 0xFFFFFFFF, true},              // all bits in ips_size
      {0xFFFF0000, 0x0000FFFF, true},      // each bit in one of them
      {0xFFFF0001, 0x0000FFFF, true},      // a bit in both does no harm
      {0, 0, false},                       // a zeroed tail
      {~8u, 1u, false},                    // bit 3 in neither
      {0x7FFFFFFF, 0x7FFFFFFF, false},     // top bit in neither
  };
  for (const Case& c : cases) {
    const Bytes bytes = testing::trailer(Bytes(16, 0), Bytes(80, 0), c.size_check, c.ips_size);
    EXPECT_EQ(trailer_passes(bytes.data()), c.passes) << std::hex << c.size_check << " " << c.ips_size;
  }
}

}  // namespace
}  // namespace korvanel::format
