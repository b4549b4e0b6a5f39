// The functions a program module exports to the page (web/korvanel.js). The
// page reserves a block for each input, copies the input in, calls the run
// and reads the result out. Addresses are the module's memory offsets.
#ifndef KORVANEL_PLATFORM_WEB_EXPORTS_H
#define KORVANEL_PLATFORM_WEB_EXPORTS_H

#include <stdint.h>

extern "C" {

// A block of `size` bytes for the page to fill; null when memory cannot grow.
// Each block lies behind the ones reserved before it.
uint8_t* korvanel_reserve(uint32_t size);

// The bytes of the last run's result (the patch executable the maker wrote,
// the target the Patcher patched): null and 0 when the run gave none.
const uint8_t* korvanel_result_data();
uint32_t korvanel_result_size();

// What ended the module's last run, by which the page words its outcome:
// the value of maker::Failure for the maker's, of patcher::Failure for the
// Patcher's (0, none, after a success and before the first run).
uint32_t korvanel_make_failure();
uint32_t korvanel_apply_failure();

// The maker module's run (maker_main.cpp): argument 1 is `ips_name`
// (NUL-terminated), the IPS file the `ips_size` bytes at `ips`; the maker's
// own file the `stub_size` bytes at `stub`; standard input the `input_size`
// bytes at `input`. With an `original_name` (null for none), argument 2 names
// the original file, the `original_size` bytes at `original`, and the patch
// executable carries its guard; the name must differ from `ips_name`.
// Returns the maker's exit status; after 0 the result is the patch
// executable.
int32_t korvanel_make(uint8_t* stub, uint32_t stub_size, const char* ips_name, uint8_t* ips,
                      uint32_t ips_size, const uint8_t* input, uint32_t input_size,
                      const char* original_name, uint8_t* original, uint32_t original_size);

// The Patcher module's run (patcher_main.cpp) over the patch executable or
// plain IPS file of `patch_size` bytes at `patch` and the target's
// `target_size` bytes at `target`, a file named `target_name` (UTF-8,
// NUL-terminated) on the user's disk. The patch's block must have room for
// a trailer (104 bytes) behind its bytes: a plain IPS file gets one there
// and runs as a patch executable with no stub. Reserve the target last, so
// that a record past its end grows it in place. Returns what the run
// reported; after a success the result is the patched target.
enum : int32_t {
  korvanel_apply_failed = 0,
  korvanel_applied_patch_executable = 1,
  korvanel_applied_ips_file = 2,
};
int32_t korvanel_apply(uint8_t* patch, uint32_t patch_size, uint8_t* target, uint32_t target_size,
                       const char* target_name);

// The number of records the last `korvanel_apply` wrote into the target when
// it reported success (a run of length 0 writes nothing and is not counted);
// 0 after a failed run and before the first.
uint32_t korvanel_records_applied();

// The target's CRC-32 before and after the last `korvanel_apply` that
// returned korvanel_applied_ips_file, for the user to compare with what the
// patch's author publishes: a plain IPS file carries no test of its target.
uint32_t korvanel_crc32_before();
uint32_t korvanel_crc32_after();

// The Patcher module's run over the patch executable of `patch_size` bytes
// at `patch` where there is no file to patch: its console shows what the
// patch executable shows when it runs, up to the text that it found no file.
void korvanel_preview(uint8_t* patch, uint32_t patch_size);

// The Patcher module's test of a file the page is handed (patcher_main.cpp):
// 1 when the `size` bytes at `bytes` are a patch executable, signed or not,
// as the Patcher's run would find its trailer and IPS header in them; 0
// otherwise. Prints nothing and gives no result.
int32_t korvanel_is_patch_executable(uint8_t* bytes, uint32_t size);
}

#endif  // KORVANEL_PLATFORM_WEB_EXPORTS_H
