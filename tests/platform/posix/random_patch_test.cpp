// Random targets and random IPS patches, from a fixed seed: each patch goes
// through the real maker and the patch executable it writes, and the patched
// target is compared with the result of the plain IPS applier of the tests.
#include <gtest/gtest.h>

#include <random>

#include "harness.h"
#include "tests/support/oracle.h"

namespace e2e {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }
std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

Bytes random_bytes(std::mt19937& random, size_t length) {
  Bytes bytes(length);
  for (uint8_t& byte : bytes) byte = uint8_t(random());
  return bytes;
}

// A random stream of plain and run records. Offsets mostly fall inside or
// just past the target, so records overlap and grow it; now and then a record
// is very long or a run has length 0. The end marker's offset 0x454F46 cannot
// stand for a record and is never drawn.
std::string random_ips(std::mt19937& random, size_t target_size) {
  auto below = [&](uint32_t bound) { return uint32_t(random() % bound); };
  std::vector<Record> records;
  const uint32_t count = below(24);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t offset = below(uint32_t(target_size) + 3000);
    // Now and then right next to the end marker's value.
    if (below(40) == 0) offset = below(2) == 0 ? 0x454F45 : 0x454F47;
    const uint32_t kind = below(10);
    if (kind < 6) {
      const uint32_t length = below(30) == 0 ? 65535 - below(3) : 1 + below(400);
      const Bytes data = random_bytes(random, length);
      records.push_back(Record::plain(offset, text_of(data)));
    } else {
      const uint32_t length = kind == 6 ? 0 : below(30) == 0 ? 65535 : below(600);
      records.push_back(Record::run(offset, uint16_t(length), uint8_t(random())));
    }
  }
  return encode_ips(records);
}

TEST(RandomPatches, MatchAnIndependentApplier) {
  std::mt19937 random(0x6b6f7276u);
  constexpr int patches = 20;
  for (int round = 0; round < patches; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TempDir dir;
    const size_t target_size = round == 0 ? 0 : random() % 6000;
    const Bytes original = random_bytes(random, target_size);
    const std::string ips = random_ips(random, target_size);
    write_file(dir / "GAME.BIN", text_of(original));

    const Bytes stream = bytes_of(ips);
    const auto applied = korvanel::oracle::apply_records(stream.data() + 5, stream.size() - 5, original);
    ASSERT_TRUE(applied) << "the generator wrote a broken stream";
    const Bytes& expected = *applied;

    make_patch(dir.path(), ips, "game.bin", "random", "PATCH.EXE");
    const Outcome shown = run_patch(dir.path(), "PATCH.EXE");
    ASSERT_EQ(shown.out, searching(name_field("game.bin"), info_field("random")) + patching_text +
                             patched_text);
    const Bytes patched = bytes_of(read_file(dir / "GAME.BIN"));
    ASSERT_EQ(patched.size(), expected.size());
    ASSERT_TRUE(patched == expected) << "the patched target differs from the applier's";
  }
}

}  // namespace
}  // namespace e2e
