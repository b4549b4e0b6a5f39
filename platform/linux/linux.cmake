# The Patcher of native patch executables as a static x86-64 Linux program:
# no dynamic loader, no C library, the system called directly
# (platform/linux/system_calls.cpp) under the POSIX layer's sources, so a
# patch executable runs on any x86-64 Linux kernel from 2.6.16 on (openat,
# newfstatat and faccessat are its youngest calls it needs; sync_file_range,
# from 2.6.17, only starts writing out early, and 2.6.16's refusal of it is
# ignored) and needs nothing else.
#
#   korvanel_linux_patcher(NAME)
#     the Patcher, <build>/stub/NAME
#
# It needs GCC with its LTO linker plugin, whatever compiler builds the rest;
# the host compiler's flags (the sanitizers among them) do not reach it.

set(KORVANEL_LINUX_DIR ${CMAKE_CURRENT_LIST_DIR})

if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(korvanel_linux_default_cxx ${CMAKE_CXX_COMPILER})
else()
  find_program(korvanel_linux_default_cxx NAMES g++ REQUIRED)
endif()
set(KORVANEL_LINUX_CXX ${korvanel_linux_default_cxx} CACHE FILEPATH
    "GCC C++ compiler that builds the static Linux Patcher")

# Code for every x86-64 processor, as small as GCC makes it: no runtime, no
# exceptions or unwind tables, no stack protector (it would read a canary
# from thread-local storage that nothing set up), no CET markers, not
# position-independent; functions and data in sections of their own so the
# link keeps only what is called. Link-time optimisation lets the system-call
# wrappers inline into the layer above them. Copies and fills are `rep movsb`
# and `rep stosb`, which processors with fast short string moves (since about
# 2019) do in a few cycles whatever the length: a dense patch's records, of
# random lengths, are applied faster so than by pieces of fixed lengths,
# whose branches on the length mispredict. No shrink-wrapping or moved loop
# invariants: each copies blocks more than it saves here, and without them
# the stub is 64 bytes smaller. Of the same kind, each measured on its own
# against the set without it (re-measure when the code changes much): jump
# threading copies no block of more than one statement (218 bytes), a
# function declared inline is inlined only when it is very small (156: fewer
# copies of the small helpers, and the run's main step then fits into its
# one caller), no guessed branch probabilities (20: blocks laid out as
# written), no RTL forward propagation (43), no value kept in a
# call-clobbered register and saved around each call (67), the source's
# variables not coalesced with one another when leaving SSA form (30), no
# interprocedural analysis of which statics a function reads and writes (36:
# values are reloaded after a call instead of kept in registers saved around
# it), no full redundancy elimination on the tree level (74: fewer values
# computed once and held across a long stretch of code) and no merging of
# alike block tails on it (16); the dense patches of bench/ apply as fast.
# Left on: the dominator optimisations (turning them off costs 39 bytes),
# final-value replacement of loop variables (turning it off saves nothing),
# and the stack's 16-byte alignment (-mpreferred-stack-boundary=3
# saves 25 bytes, but a dense patch then applies about a quarter slower). The
# general registers only: no SSE instruction, some of which need their data
# 16-byte aligned, so the read-only data may be packed (sections.ld).
set(KORVANEL_LINUX_CODE_FLAGS
    -Oz -fno-shrink-wrap -fno-move-loop-invariants
    --param=max-jump-thread-duplication-stmts=1 --param=max-inline-insns-single=8
    -fno-guess-branch-probability -fno-forward-propagate -fno-caller-saves
    -fno-tree-coalesce-vars -fno-ipa-reference -fno-tree-fre -fno-tree-tail-merge
    -flto -ffreestanding -fno-exceptions -fno-rtti
    -fno-threadsafe-statics -fno-pie -fno-asynchronous-unwind-tables -fno-unwind-tables
    -fno-stack-protector -fcf-protection=none -fno-ident -ffunction-sections -fdata-sections
    -mgeneral-regs-only)
set(KORVANEL_LINUX_CXX_FLAGS -std=c++20 ${KORVANEL_LINUX_CODE_FLAGS} ${KORVANEL_WARNINGS}
    -I${CMAKE_SOURCE_DIR})
# A static program entered at _start (start.S): no program interpreter, no
# dynamic section. Code and read-only data share one segment, the data packed
# behind the code without alignment, each zero-filled buffer starting a cache
# line (sections.ld), and no segment is padded out to a page in the file:
# with the common page size at the default 4 KiB, ld starts the data segment
# on a fresh page, padding the file to it, whenever that saves a page of
# memory; 64 bytes keeps the data right behind the code in the file
# (segments still page-aligned in memory).
set(KORVANEL_LINUX_LINK_FLAGS
    ${KORVANEL_LINUX_CODE_FLAGS} -nostdlib -static -no-pie -Wl,--gc-sections
    -Wl,-z,noseparate-code -Wl,-z,norelro -Wl,-z,noexecstack -Wl,-z,common-page-size=64
    -Wl,--build-id=none -Wl,-T,${KORVANEL_LINUX_DIR}/sections.ld -lgcc)

function(korvanel_linux_patcher name)
  korvanel_add_cross_program(${name}
    COMPILER ${KORVANEL_LINUX_CXX}
    COMPILE_FLAGS ${KORVANEL_LINUX_CXX_FLAGS}
    LINK_FLAGS ${KORVANEL_LINUX_LINK_FLAGS} -Wl,-Map,${CMAKE_BINARY_DIR}/objects/${name}.map
    LINK_DEPENDS ${KORVANEL_LINUX_DIR}/sections.ld
    SOURCES ${KORVANEL_LINUX_DIR}/start.S
            ${KORVANEL_FORMAT_SOURCES}
            ${KORVANEL_ELF_PATCHER_SOURCES}
            ${KORVANEL_POSIX_DIR}/patcher_main.cpp
            ${KORVANEL_POSIX_DIR}/files.cpp
            ${KORVANEL_POSIX_DIR}/dos_names.cpp
            ${KORVANEL_POSIX_DIR}/console.cpp
            ${CMAKE_SOURCE_DIR}/platform/buffered/buffered_files.cpp
            ${KORVANEL_LINUX_DIR}/system_calls.cpp
            ${CMAKE_SOURCE_DIR}/platform/freestanding/memory.cpp
    OUTPUT ${CMAKE_BINARY_DIR}/stub/${name})
endfunction()
