// Skips that cannot go unseen. Outside CI a test that cannot run here (no
// wine, no root) says why and is counted as skipped; under CI (CI=true) the
// same skip is a failure, so that a machine whose wine or DOSBox is broken
// cannot pass. tools/test.sh lists every skip with its reason.
#ifndef KORVANEL_TESTS_SUPPORT_SKIPS_H
#define KORVANEL_TESTS_SUPPORT_SKIPS_H

#include <cstdlib>
#include <string_view>

namespace korvanel::testing {

// Whether a skip is a failure: CI=true in the environment.
inline bool skips_fail() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
}

}  // namespace korvanel::testing

// GTEST_SKIP() with a reason, or under CI a failure with that reason.
#define KORVANEL_SKIP(reason)                                     \
  do {                                                            \
    if (!::korvanel::testing::skips_fail()) {                     \
      GTEST_SKIP() << (reason);                                   \
    }                                                             \
    FAIL() << "a skip is a failure under CI=true: " << (reason);  \
  } while (false)

#endif  // KORVANEL_TESTS_SUPPORT_SKIPS_H
