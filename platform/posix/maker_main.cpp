// Entry of the maker on this system.
#include "maker/maker.h"
#include "platform/posix/system_calls.h"

int main(int argc, char** argv) {
  // A write past the file-size limit (ulimit -f) fails with EFBIG instead of
  // killing the maker, which then removes its unfinished output and says so.
  korvanel::os::sys::ignore_signal(korvanel::os::sys::file_too_large);
  return korvanel::maker::run(argc, argv);
}
