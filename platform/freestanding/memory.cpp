// The memory functions the compiler calls in a program without a C library
// (it turns copies and fills of some length into calls of these). For the
// 80386 and later, in 32-bit and x86-64 code alike: `rep movsb` and
// `rep stosb` are short, and fast on every processor since.
#include <stddef.h>

extern "C" {

void* memcpy(void* to, const void* from, size_t count) {
  void* const result = to;
  asm volatile("rep movsb" : "+D"(to), "+S"(from), "+c"(count) : : "memory");
  return result;
}

void* memset(void* to, int value, size_t count) {
  void* const result = to;
  asm volatile("rep stosb" : "+D"(to), "+c"(count) : "a"(value) : "memory");
  return result;
}
}
