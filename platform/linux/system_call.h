// The x86-64 Linux `syscall` instruction, one wrapper per number of
// arguments. Each only loads the registers the kernel reads (the call's
// number in RAX, its arguments in RDI, RSI, RDX, R10, R8) and hands back RAX,
// which holds the result, or the negative error number for a failure:
// already the meaning system_calls.h gives its results, so nothing is
// converted. The instruction itself changes RCX and R11; the kernel may read
// and write any memory the arguments point at.
#ifndef KORVANEL_PLATFORM_LINUX_SYSTEM_CALL_H
#define KORVANEL_PLATFORM_LINUX_SYSTEM_CALL_H

namespace korvanel::kernel {

// A pointer argument, as the register holds it: to memory the kernel fills,
// or to memory it only reads.
inline long word(void* pointer) { return reinterpret_cast<long>(pointer); }
inline long word(const void* pointer) { return reinterpret_cast<long>(pointer); }

inline long system_call(long number, long first) {
  long result;
  asm volatile("syscall" : "=a"(result) : "a"(number), "D"(first) : "rcx", "r11", "memory");
  return result;
}

inline long system_call(long number, long first, long second) {
  long result;
  asm volatile("syscall"
               : "=a"(result)
               : "a"(number), "D"(first), "S"(second)
               : "rcx", "r11", "memory");
  return result;
}

inline long system_call(long number, long first, long second, long third) {
  long result;
  asm volatile("syscall"
               : "=a"(result)
               : "a"(number), "D"(first), "S"(second), "d"(third)
               : "rcx", "r11", "memory");
  return result;
}

inline long system_call(long number, long first, long second, long third, long fourth) {
  register long r10 asm("r10") = fourth;
  long result;
  asm volatile("syscall"
               : "=a"(result)
               : "a"(number), "D"(first), "S"(second), "d"(third), "r"(r10)
               : "rcx", "r11", "memory");
  return result;
}

inline long system_call(long number, long first, long second, long third, long fourth,
                        long fifth) {
  register long r10 asm("r10") = fourth;
  register long r8 asm("r8") = fifth;
  long result;
  asm volatile("syscall"
               : "=a"(result)
               : "a"(number), "D"(first), "S"(second), "d"(third), "r"(r10), "r"(r8)
               : "rcx", "r11", "memory");
  return result;
}

}  // namespace korvanel::kernel

#endif  // KORVANEL_PLATFORM_LINUX_SYSTEM_CALL_H
