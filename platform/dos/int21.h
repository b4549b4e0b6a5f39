// The DOS services korvanel's real-mode programs call, one wrapper per
// function of INT 21h. Each wrapper only loads the registers the function
// takes and hands back the registers it returns; meaning is given to them by
// the callers in files.cpp and the *_services.cpp files.
//
// Addresses handed to DOS are 16-bit offsets. Plain pointers of the compiled
// code are offsets in the program's single segment (DS); the record buffer
// lives in a segment of its own, so the functions that move file data take
// the segment explicitly.
//
// The compiled code keeps 32-bit values in the registers across these calls.
// Each wrapper names as changed only the registers the function documents as
// results: DOS's own code is 16-bit and leaves the high halves of the 32-bit
// registers alone (DOSBox does too). Should a DOS or a resident program be
// found that does not, the wrappers would have to save them.
#ifndef KORVANEL_PLATFORM_DOS_INT21_H
#define KORVANEL_PLATFORM_DOS_INT21_H

#include <stdint.h>

namespace korvanel::dos {

// What a DOS function that reports failure hands back: on success `value`
// holds its result (AX, or DX:AX for a seek), on failure the DOS error code.
struct Reply {
  uint32_t value;
  bool ok;
};

#ifdef KORVANEL_DOS_FAULTS
// In a test build only: hands back `reply` of DOS function `function`, or a
// failure or a short count in its place when the test marked this call
// (tests/platform/dos/failing_int21.cpp).
Reply faulted(uint8_t function, Reply reply);
#else
inline Reply faulted(uint8_t, Reply reply) { return reply; }
#endif

// DOS sets the carry flag when a function fails. This is the one place where
// that flag becomes our result.
inline Reply reply_from(uint8_t function, uint32_t value, bool carry) {
  return faulted(function, Reply{value, !carry});
}

// The offset of an object in the program's segment.
inline uint16_t offset_of(const void* object) {
  return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(object));
}

// The program's own segment, the one DS holds.
inline uint16_t data_segment() {
  uint16_t segment;
  asm("movw %%ds, %0" : "=r"(segment));
  return segment;
}

// 02h: writes one character to standard output. DOS returns it in AL.
inline void display_character(uint8_t character) {
  uint16_t ax = 0x0200;
  asm volatile("int $0x21" : "+a"(ax) : "d"(static_cast<uint16_t>(character)));
}

// 09h: writes the text at DS:DX up to, not including, its first '$'.
inline void display_string(const char* text) {
  uint16_t ax = 0x0900;
  asm volatile("int $0x21" : "+a"(ax) : "d"(offset_of(text)) : "memory");
}

// 30h: the DOS version, its major number in AL and its minor in AH (5.0
// as 0x0005). DOS also hands back its OEM and serial numbers in BX and CX.
inline uint16_t version() {
  uint16_t ax = 0x3000;
  asm volatile("int $0x21" : "+a"(ax) : : "bx", "cx");
  return ax;
}

// 3Dh: opens an existing file; AX receives the handle.
inline Reply open_file(const char* path, uint8_t mode) {
  uint16_t ax = static_cast<uint16_t>(0x3D00 | mode);
  bool carry;
  asm volatile("int $0x21" : "+a"(ax), "=@ccc"(carry) : "d"(offset_of(path)) : "memory");
  return reply_from(0x3D, ax, carry);
}

// 6Ch, action 1 (open the file when it exists, fail when it does not):
// opens the existing file at DS:SI in `mode`, 3Dh's access and sharing bits
// and, from DOS 7.10 on, extended_size; AX receives the handle, CX the
// action taken.
inline constexpr uint16_t extended_size = 0x1000;  // a FAT32 file of 2 GiB or more
inline Reply extended_open(const char* path, uint16_t mode) {
  uint16_t ax = 0x6C00;
  uint16_t cx = 0;  // the attributes of a file created: none is
  bool carry;
  asm volatile("int $0x21"
               : "+a"(ax), "+c"(cx), "=@ccc"(carry)
               : "b"(mode), "d"(static_cast<uint16_t>(1)), "S"(offset_of(path))
               : "memory");
  return reply_from(0x6C, ax, carry);
}

// 3Eh: closes a handle.
inline Reply close_file(uint16_t handle) {
  uint16_t ax = 0x3E00;
  bool carry;
  asm volatile("int $0x21" : "+a"(ax), "=@ccc"(carry) : "b"(handle) : "memory");
  return reply_from(0x3E, ax, carry);
}

// 3Fh and 40h move `count` bytes between a handle and segment:offset, with
// DS set to the segment for the call; AX receives the number moved.
inline Reply transfer(uint16_t function, uint16_t handle, uint16_t segment, uint16_t offset,
                      uint16_t count) {
  uint16_t ax = function;
  bool carry;
  asm volatile(
      "pushw %%ds\n\t"
      "movw %w[segment], %%ds\n\t"
      "int $0x21\n\t"
      "popw %%ds"
      : "+a"(ax), "=@ccc"(carry)
      : "b"(handle), "c"(count), "d"(offset), [segment] "r"(segment)
      : "memory");
  return reply_from(uint8_t(function >> 8), ax, carry);
}

// 3Fh: reads up to `count` bytes to segment:offset; AX receives the number read.
inline Reply read_file(uint16_t handle, uint16_t segment, uint16_t offset, uint16_t count) {
  return transfer(0x3F00, handle, segment, offset, count);
}

// 40h: writes `count` bytes from segment:offset; AX receives the number
// written. A count of 0 truncates the file at the current position.
inline Reply write_file(uint16_t handle, uint16_t segment, uint16_t offset, uint16_t count) {
  return transfer(0x4000, handle, segment, offset, count);
}

// 42h: moves the file position by the signed distance CX:DX from `origin`
// (0 start, 1 current, 2 end); DX:AX receives the new position.
inline Reply move_file_pointer(uint16_t handle, uint8_t origin, int32_t distance) {
  const uint32_t bits = static_cast<uint32_t>(distance);
  uint16_t ax = static_cast<uint16_t>(0x4200 | origin);
  uint16_t dx = static_cast<uint16_t>(bits);
  bool carry;
  asm volatile("int $0x21"
               : "+a"(ax), "+d"(dx), "=@ccc"(carry)
               : "b"(handle), "c"(static_cast<uint16_t>(bits >> 16))
               : "memory");
  return reply_from(0x42, static_cast<uint32_t>(dx) << 16 | ax, carry);
}

// 45h: duplicates a handle; AX receives a second handle on the same file.
inline Reply duplicate_handle(uint16_t handle) {
  uint16_t ax = 0x4500;
  bool carry;
  asm volatile("int $0x21" : "+a"(ax), "=@ccc"(carry) : "b"(handle) : "memory");
  return reply_from(0x45, ax, carry);
}

// --- Functions only the maker calls -----------------------------------------

// 41h: deletes the file at DS:DX.
inline Reply delete_file(const char* path) {
  uint16_t ax = 0x4100;
  bool carry;
  asm volatile("int $0x21" : "+a"(ax), "=@ccc"(carry) : "d"(offset_of(path)) : "memory");
  return reply_from(0x41, ax, carry);
}

// 4300h: gets the attributes of the file or directory at DS:DX; CX receives
// them (bit 0 read-only, bit 4 directory).
inline Reply get_file_attributes(const char* path) {
  uint16_t ax = 0x4300;
  uint16_t cx;
  bool carry;
  asm volatile("int $0x21" : "+a"(ax), "=c"(cx), "=@ccc"(carry) : "d"(offset_of(path)) : "memory");
  return reply_from(0x43, carry ? ax : cx, carry);
}

// 4400h: gets the device information word of a handle into DX; bit 7 is set
// when the handle is open on a device rather than a file.
inline Reply get_device_information(uint16_t handle) {
  uint16_t ax = 0x4400;
  uint16_t dx;
  bool carry;
  asm volatile("int $0x21" : "+a"(ax), "=d"(dx), "=@ccc"(carry) : "b"(handle));
  return reply_from(0x44, carry ? ax : dx, carry);
}

// 4Ch: ends the program with `code` as its return code.
[[noreturn]] inline void terminate(uint8_t code) {
  asm volatile("int $0x21" : : "a"(static_cast<uint16_t>(0x4C00 | code)));
  __builtin_unreachable();
}

// 56h: renames (moves within its drive) the file at DS:DX to the name at
// ES:DI. ES is the program's segment, as DS is.
inline Reply rename_file(const char* from, const char* to) {
  uint16_t ax = 0x5600;
  bool carry;
  asm volatile("int $0x21"
               : "+a"(ax), "=@ccc"(carry)
               : "d"(offset_of(from)), "D"(static_cast<uint32_t>(offset_of(to)))
               : "memory");
  return reply_from(0x56, ax, carry);
}

// 5Ah: creates a file of a name DOS makes up in the directory at DS:DX, whose
// text ends with '\' followed by 13 zero bytes (its NUL among them). DOS
// appends the new file's name to the text; AX receives the handle.
inline Reply create_unique_file(char* directory) {
  uint16_t ax = 0x5A00;
  bool carry;
  asm volatile("int $0x21"
               : "+a"(ax), "=@ccc"(carry)
               : "c"(static_cast<uint16_t>(0)), "d"(offset_of(directory))
               : "memory");
  return reply_from(0x5A, ax, carry);
}

// 60h: writes to ES:DI (128 bytes) the canonical form of the path at DS:SI:
// drive letter, full directory, upper case, "." and ".." resolved, SUBST and
// JOIN undone. ES is the program's segment, as DS is. DOS may change AX.
inline Reply canonical_name(const char* path, char* canonical) {
  uint16_t ax = 0x6000;
  bool carry;
  asm volatile("int $0x21"
               : "+a"(ax), "=@ccc"(carry)
               : "S"(static_cast<uint32_t>(offset_of(path))),
                 "D"(static_cast<uint32_t>(offset_of(canonical)))
               : "memory");
  return reply_from(0x60, ax, carry);
}

}  // namespace korvanel::dos

#endif  // KORVANEL_PLATFORM_DOS_INT21_H
