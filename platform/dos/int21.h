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

// The wrappers load the function number and the 16-bit arguments inside the
// asm statement, with 16-bit moves: the compiler, which takes this for 32-bit
// code, would load each into a 32-bit register, an operand-size prefix and a
// 4-byte immediate where a 16-bit move takes a 2-byte one. An argument given
// as "g" may be a register, a memory operand or a constant; the registers the
// statement loads are named as changed, so none of them holds an argument.
// Each statement is `asm inline`: GCC then counts it as the smallest size
// when it weighs inlining a wrapper and its callers, not by its lines, so the
// few bytes of a wrapper's body go where it is called instead of a call.

// 02h: writes one character to standard output. DOS returns it in AL.
inline void display_character(uint8_t character) {
  asm volatile inline("movb %b[c], %%dl\n\tmovb $0x02, %%ah\n\tint $0x21"
                      :
                      : [c] "qmi"(character)
                      : "ax", "dx");
}

// 09h: writes the text at DS:DX up to, not including, its first '$'. DOS
// returns the '$' in AL.
inline void display_string(const char* text) {
  asm volatile inline("movw %w[text], %%dx\n\tmovb $0x09, %%ah\n\tint $0x21"
                      :
                      : [text] "g"(text)
                      : "ax", "dx", "memory");
}

// 30h: the DOS version, its major number in AL and its minor in AH (5.0
// as 0x0005). DOS also hands back its OEM and serial numbers in BX and CX.
inline uint16_t version() {
  uint16_t ax;
  asm volatile inline("movb $0x30, %%ah\n\tint $0x21" : "=a"(ax) : : "bx", "cx");
  return ax;
}

// 3Dh: opens an existing file in `mode` (0 read-only, 2 read and write); AX
// receives the handle.
inline Reply open_file(const char* path, uint8_t mode) {
  uint16_t ax;
  bool carry;
  asm volatile inline(
      "movw %w[path], %%dx\n\t"
      "movb %b[mode], %%al\n\t"
      "movb $0x3D, %%ah\n\t"
      "int $0x21"
      : "=a"(ax), "=@ccc"(carry)
      : [path] "g"(path), [mode] "qmi"(mode)
      : "dx", "memory");
  return reply_from(0x3D, ax, carry);
}

// 6Ch, action 1 (open the file when it exists, fail when it does not):
// opens the existing file at DS:SI in `mode`, 3Dh's access and sharing bits
// and, from DOS 7.10 on, extended_size; AX receives the handle, CX the
// action taken. CX, the attributes of a file created, is 0: none is.
inline constexpr uint16_t extended_size = 0x1000;  // a FAT32 file of 2 GiB or more
inline Reply extended_open(const char* path, uint16_t mode) {
  uint16_t ax;
  bool carry;
  asm volatile inline(
      "movw %w[path], %%si\n\t"
      "movw %w[mode], %%bx\n\t"
      "xorw %%cx, %%cx\n\t"
      "movw $1, %%dx\n\t"
      "movw $0x6C00, %%ax\n\t"
      "int $0x21"
      : "=a"(ax), "=@ccc"(carry)
      : [path] "g"(path), [mode] "g"(mode)
      : "bx", "cx", "dx", "si", "memory");
  return reply_from(0x6C, ax, carry);
}

// 3Eh: closes a handle.
inline Reply close_file(uint16_t handle) {
  uint16_t ax;
  bool carry;
  asm volatile inline("movw %w[handle], %%bx\n\tmovb $0x3E, %%ah\n\tint $0x21"
                      : "=a"(ax), "=@ccc"(carry)
                      : [handle] "g"(handle)
                      : "bx", "memory");
  return reply_from(0x3E, ax, carry);
}

// 3Fh and 40h move `count` bytes between a handle and DS:DX; AX receives the
// number moved. `function` is the function's number.
inline Reply transfer(uint8_t function, uint16_t handle, const void* buffer, uint16_t count) {
  uint16_t ax;
  bool carry;
  asm volatile inline(
      "movw %w[handle], %%bx\n\t"
      "movw %w[count], %%cx\n\t"
      "movw %w[buffer], %%dx\n\t"
      "movb %[function], %%ah\n\t"
      "int $0x21"
      : "=a"(ax), "=@ccc"(carry)
      : [handle] "g"(handle), [count] "g"(count), [buffer] "g"(buffer),
        [function] "i"(function)
      : "bx", "cx", "dx", "memory");
  return reply_from(function, ax, carry);
}

// The same on the 64 KiB segment whose number the word at `segment` holds,
// from its offset 0: DS is that segment for the call alone. The operands are
// all read before DS changes, as they may be memory operands in our segment;
// AX is written before `segment` is read, so no operand may lie in it.
inline Reply transfer_far(uint8_t function, uint16_t handle, const uint16_t& segment,
                          uint16_t count) {
  uint16_t ax;
  bool carry;
  asm volatile inline(
      "movw %w[handle], %%bx\n\t"
      "movw %w[count], %%cx\n\t"
      "xorw %%dx, %%dx\n\t"
      "movb %[function], %%ah\n\t"
      "pushw %%ds\n\t"
      "movw %[segment], %%ds\n\t"
      "int $0x21\n\t"
      "popw %%ds"
      : "=&a"(ax), "=@ccc"(carry)
      : [handle] "g"(handle), [count] "g"(count), [segment] "m"(segment),
        [function] "i"(function)
      : "bx", "cx", "dx", "memory");
  return reply_from(function, ax, carry);
}

// 3Fh: reads up to `count` bytes; AX receives the number read.
inline Reply read_file(uint16_t handle, void* buffer, uint16_t count) {
  return transfer(0x3F, handle, buffer, count);
}
inline Reply read_far(uint16_t handle, const uint16_t& segment, uint16_t count) {
  return transfer_far(0x3F, handle, segment, count);
}

// 40h: writes `count` bytes; AX receives the number written. A count of 0
// truncates the file at the current position.
inline Reply write_file(uint16_t handle, const void* buffer, uint16_t count) {
  return transfer(0x40, handle, buffer, count);
}
inline Reply write_far(uint16_t handle, const uint16_t& segment, uint16_t count) {
  return transfer_far(0x40, handle, segment, count);
}

// 42h: moves the file position by the signed distance CX:DX from `origin`
// (0 start, 1 current, 2 end); DX:AX receives the new position. The 32-bit
// distance is split into CX:DX through the stack, a 32-bit push and two
// 16-bit pops, which is shorter than a copy and a shift of it.
inline Reply move_file_pointer(uint16_t handle, uint8_t origin,
                                                      int32_t distance) {
  uint16_t ax;
  uint16_t dx;
  bool carry;
  asm volatile inline(
      "pushl %[distance]\n\t"
      "popw %%dx\n\t"
      "popw %%cx\n\t"
      "movw %w[function], %%ax\n\t"
      "int $0x21"
      : "=a"(ax), "=&d"(dx), "=@ccc"(carry)
      : [distance] "g"(distance), [function] "g"(static_cast<uint16_t>(0x4200 | origin)),
        "b"(handle)
      : "cx", "memory");
  return reply_from(0x42, static_cast<uint32_t>(dx) << 16 | ax, carry);
}

// 45h: duplicates a handle; AX receives a second handle on the same file.
inline Reply duplicate_handle(uint16_t handle) {
  uint16_t ax;
  bool carry;
  asm volatile inline("movw %w[handle], %%bx\n\tmovb $0x45, %%ah\n\tint $0x21"
                      : "=a"(ax), "=@ccc"(carry)
                      : [handle] "g"(handle)
                      : "bx", "memory");
  return reply_from(0x45, ax, carry);
}

// --- Functions only the maker calls -----------------------------------------

// 41h: deletes the file at DS:DX.
inline Reply delete_file(const char* path) {
  uint16_t ax;
  bool carry;
  asm volatile inline("movw %w[path], %%dx\n\tmovb $0x41, %%ah\n\tint $0x21"
                      : "=a"(ax), "=@ccc"(carry)
                      : [path] "g"(path)
                      : "dx", "memory");
  return reply_from(0x41, ax, carry);
}

// 4300h: gets the attributes of the file or directory at DS:DX; CX receives
// them (bit 0 read-only, bit 4 directory).
inline Reply get_file_attributes(const char* path) {
  uint16_t ax;
  uint16_t cx;
  bool carry;
  asm volatile inline("movw %w[path], %%dx\n\tmovw $0x4300, %%ax\n\tint $0x21"
                      : "=a"(ax), "=c"(cx), "=@ccc"(carry)
                      : [path] "g"(path)
                      : "dx", "memory");
  return reply_from(0x43, carry ? ax : cx, carry);
}

// 4400h: gets the device information word of a handle into DX; bit 7 is set
// when the handle is open on a device rather than a file.
inline Reply get_device_information(uint16_t handle) {
  uint16_t ax;
  uint16_t dx;
  bool carry;
  asm volatile inline("movw %w[handle], %%bx\n\tmovw $0x4400, %%ax\n\tint $0x21"
                      : "=a"(ax), "=d"(dx), "=@ccc"(carry)
                      : [handle] "g"(handle)
                      : "bx");
  return reply_from(0x44, carry ? ax : dx, carry);
}

// 4Ch: ends the program with `code` as its return code.
[[noreturn]] inline void terminate(uint8_t code) {
  asm volatile inline("movb $0x4C, %%ah\n\tint $0x21" : : "a"(code));
  __builtin_unreachable();
}

// 56h: renames (moves within its drive) the file at DS:DX to the name at
// ES:DI. ES is the program's segment, as DS is.
inline Reply rename_file(const char* from, const char* to) {
  uint16_t ax;
  bool carry;
  asm volatile inline(
      "movw %w[from], %%dx\n\t"
      "movw %w[to], %%di\n\t"
      "movb $0x56, %%ah\n\t"
      "int $0x21"
      : "=a"(ax), "=@ccc"(carry)
      : [from] "g"(from), [to] "g"(to)
      : "dx", "di", "memory");
  return reply_from(0x56, ax, carry);
}

// 5Ah: creates a file of a name DOS makes up in the directory at DS:DX, whose
// text ends with '\' followed by 13 zero bytes (its NUL among them). DOS
// appends the new file's name to the text; AX receives the handle. CX, the
// new file's attributes, is 0: none.
inline Reply create_unique_file(char* directory) {
  uint16_t ax;
  bool carry;
  asm volatile inline(
      "movw %w[directory], %%dx\n\t"
      "xorw %%cx, %%cx\n\t"
      "movb $0x5A, %%ah\n\t"
      "int $0x21"
      : "=a"(ax), "=@ccc"(carry)
      : [directory] "g"(directory)
      : "cx", "dx", "memory");
  return reply_from(0x5A, ax, carry);
}

// 60h: writes to ES:DI (128 bytes) the canonical form of the path at DS:SI:
// drive letter, full directory, upper case, "." and ".." resolved, SUBST and
// JOIN undone. ES is the program's segment, as DS is. DOS may change AX.
inline Reply canonical_name(const char* path, char* canonical) {
  uint16_t ax;
  bool carry;
  asm volatile inline(
      "movw %w[path], %%si\n\t"
      "movw %w[canonical], %%di\n\t"
      "movb $0x60, %%ah\n\t"
      "int $0x21"
      : "=a"(ax), "=@ccc"(carry)
      : [path] "g"(path), [canonical] "g"(canonical)
      : "si", "di", "memory");
  return reply_from(0x60, ax, carry);
}

}  // namespace korvanel::dos

#endif  // KORVANEL_PLATFORM_DOS_INT21_H
