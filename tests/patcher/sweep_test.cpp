// Every way of cutting a patch executable short, and every single-byte
// corruption of its IPS stream and trailer: the Patcher must leave the target
// either untouched or patched exactly as the (damaged) stream says, and end
// with one of its own messages.
#include <gtest/gtest.h>

#include "patcher/patcher.h"
#include "tests/fake/fake_platform.h"
#include "tests/support/ips_builder.h"
#include "tests/support/oracle.h"
#include "tests/support/same_bytes.h"

namespace korvanel {
namespace {

using testing::Bytes;
using testing::plain;
using testing::run;

const Bytes stub = fake::bytes_of("MZ a stub of some length");
const std::vector<testing::Record> records{plain(3, {'a', 'b', 'c', 'd'}), run(12, 9, '#'),
                                           plain(30, {'E', 'O', 'F'}), run(2, 0, 1),
                                           plain(5, {'z'})};
const Bytes original = fake::bytes_of("The quick brown fox jumps");

const char* const endings[] = {
    "OK\r\nFile patched sucessfully!\r\n",
    "\r\nError: It appears that this is not a vaild IPS patch.\r\n",
    "\r\nError: Seek error.\r\n",
    "\r\nError: Write error.\r\n",
    "\".",  // after "Cannot find the file" and the name
};

bool ends_with_a_message(const std::string& console) {
  for (const std::string ending : endings) {
    if (console.size() >= ending.size() &&
        console.compare(console.size() - ending.size(), ending.size(), ending) == 0) {
      return true;
    }
  }
  return false;
}

struct Result {
  std::string console;
  Bytes target;
};

Result run_patcher(const Bytes& file) {
  fake::reset();
  fake::world().files["PATCH.EXE"] = {file, false};
  fake::world().files["TOOL.EXE"] = {original, true};
  patcher::run("PATCH.EXE");
  EXPECT_EQ(fake::open_handles(), 0);
  return {fake::world().console, fake::world().files["TOOL.EXE"].bytes};
}

TEST(Sweep, CutAtEveryByteLeavesTargetUntouched) {
  const Bytes ips = testing::ips_stream(records);
  const Bytes whole = testing::patch_executable(stub, ips, "TOOL.EXE", "info");
  // A cut anywhere in the stream or the trailer: the trailer read then comes
  // from other bytes, so nothing may be written.
  for (size_t cut = stub.size(); cut < whole.size(); ++cut) {
    SCOPED_TRACE(cut);
    const Result r = run_patcher(Bytes(whole.begin(), whole.begin() + long(cut)));
    EXPECT_SAME_BYTES(r.target, original);
    EXPECT_TRUE(ends_with_a_message(r.console)) << r.console;
  }
  const Result r = run_patcher(whole);
  EXPECT_SAME_BYTES(r.target, testing::apply(original, records));
}

TEST(Sweep, EverySingleByteCorruptionIsAllOrNothing) {
  const Bytes ips = testing::ips_stream(records);
  const Bytes whole = testing::patch_executable(stub, ips, "TOOL.EXE", "info");
  int untouched = 0, as_damaged = 0;
  for (size_t at = stub.size(); at < whole.size(); ++at) {
    for (int flip : {0x01, 0x80, 0xFF}) {
      SCOPED_TRACE(::testing::Message() << at << " ^ " << flip);
      Bytes damaged = whole;
      damaged[at] = uint8_t(damaged[at] ^ flip);
      const Result r = run_patcher(damaged);
      EXPECT_TRUE(ends_with_a_message(r.console)) << r.console;
      // What the damaged file says, by the plain model: the target exists
      // only under the name TOOL.EXE.
      auto model = oracle::run_patcher(damaged, original, true);
      if (model.target_name != "TOOL.EXE") model = oracle::run_patcher(damaged, original, false);
      EXPECT_EQ(r.console, model.console);
      EXPECT_SAME_BYTES(r.target, model.target);
      ++(r.target == original ? untouched : as_damaged);
    }
  }
  // Both outcomes occur: corrupt data bytes still patch, broken structure does not.
  EXPECT_GT(untouched, 0);
  EXPECT_GT(as_damaged, 0);
}

}  // namespace
}  // namespace korvanel
