// The yardstick of the Windows benchmark (bench/wine_bench.py), a Windows
// program: copies SOURCE into a new file DESTINATION, lengthened with zeros
// to LENGTH bytes when the source is shorter, in requests of 64 KiB, then
// flushes it with FlushFileBuffers. It reads the target and writes the
// patched length once each, what any patcher must do at the least. Run with
// no arguments it does nothing: the floor of starting a program under wine.
//
//   COPY.EXE SOURCE DESTINATION LENGTH
#include <windows.h>

#include <cstdlib>

int main(int argc, char** argv) {
  if (argc < 4) return 0;
  HANDLE source = CreateFileA(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE destination = CreateFileA(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
  if (source == INVALID_HANDLE_VALUE || destination == INVALID_HANDLE_VALUE) return 2;
  const unsigned long long length = std::strtoull(argv[3], nullptr, 10);
  static char buffer[65536];
  unsigned long long written = 0;
  bool source_left = true;
  while (written < length) {
    DWORD got = 0;
    if (source_left) {
      if (!ReadFile(source, buffer, sizeof buffer, &got, nullptr)) return 3;
      if (got == 0) {
        source_left = false;
        ZeroMemory(buffer, sizeof buffer);
      }
    }
    if (!source_left) got = sizeof buffer;
    if (got > length - written) got = DWORD(length - written);
    DWORD put = 0;
    if (!WriteFile(destination, buffer, got, &put, nullptr) || put != got) return 4;
    written += put;
  }
  if (!FlushFileBuffers(destination)) return 5;
  CloseHandle(destination);
  CloseHandle(source);
  return 0;
}
