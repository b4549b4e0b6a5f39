# korvanel's programs for real-mode DOS: MZ executables for DOS 3.0 and later
# on an 80386, built from the same core sources as the native programs.
#
#   korvanel_dos_patcher(NAME [ENTRY source] [DEFINES flags...])
#     the Patcher, <build>/stub/NAME.exe; a test build gives an entry of its
#     own in place of patcher_main.cpp, and the definitions it is built with
#   korvanel_dos_maker_image(NAME STUB_TARGET s)
#     the maker's program image for the stub of target s,
#     <build>/stub/NAME.exe (stub/stub.cmake appends the stub)
#
# Both need GCC (`g++ -m16`) with its LTO linker plugin, whatever compiler
# builds the rest; the host compiler's flags do not reach them.

set(KORVANEL_DOS_DIR ${CMAKE_CURRENT_LIST_DIR})

if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(korvanel_dos_default_cxx ${CMAKE_CXX_COMPILER})
else()
  find_program(korvanel_dos_default_cxx NAMES g++ REQUIRED)
endif()
set(KORVANEL_DOS_CXX ${korvanel_dos_default_cxx} CACHE FILEPATH
    "GCC C++ compiler that builds the real-mode DOS programs (needs -m16)")

# Code generation for real mode: 16-bit code that may use 386 instructions,
# no runtime, no unwind tables, no stack protector or CET markers (endbr32 is
# not a 386 instruction). Every function of the program is ours, so the
# register calling convention and 4-byte stack alignment shrink each call.
# Link-time optimisation lets the tiny service wrappers inline into the core.
# Data keeps the alignment its type needs (-malign-data=abi): GCC would
# otherwise pad each text of 32 bytes or more to a 32-byte boundary, which
# real mode gains nothing from. -Oz, and no jump threading, dominator or loop
# optimisations, shrink-wrapping or frame pointer: in 16-bit code each of
# these copies blocks or adds prefixed instructions more than it saves, and
# the Patcher's DOS part has to fit in front of the PE headers of the joined
# stub.
set(KORVANEL_DOS_CODE_FLAGS
    -m16 -march=i386 -Oz -fno-tree-dominator-opts -fno-shrink-wrap -fno-thread-jumps
    -fno-tree-loop-optimize -fno-move-loop-invariants -fomit-frame-pointer -flto
    -malign-data=abi
    -ffreestanding -nostdlib -fno-exceptions -fno-rtti -fno-threadsafe-statics
    -fno-pic -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-stack-protector
    -fcf-protection=none -mregparm=3 -mpreferred-stack-boundary=2
    -ffunction-sections -fdata-sections)
set(KORVANEL_DOS_CXX_FLAGS
    -std=c++20 ${KORVANEL_DOS_CODE_FLAGS}
    ${KORVANEL_WARNINGS} -I${CMAKE_SOURCE_DIR})

# The linker script writes the MZ header itself and refuses an image whose
# code, data, .bss and stack do not fit one 64 KiB segment. The maker's image
# asks DOS for the record buffer's 64 KiB too, which it leaves unused.
set(KORVANEL_DOS_LINKER_SCRIPT ${KORVANEL_DOS_DIR}/mz.ld)

# The core's sources with the DOS programs' own CRC-32 (crc32.cpp here: one
# table, a byte a step) in place of the core's four tables.
set(KORVANEL_DOS_FORMAT_SOURCES ${KORVANEL_FORMAT_SOURCES})
list(TRANSFORM KORVANEL_DOS_FORMAT_SOURCES REPLACE "^format/crc32\\.cpp$" "${KORVANEL_DOS_DIR}/crc32.cpp")

# The platform files both programs link come after the core; the start code
# comes first. DEFINES adds to the compiler's flags.
function(korvanel_dos_program name output)
  cmake_parse_arguments(ARG "" "" "DEFINES" ${ARGN})
  korvanel_add_cross_program(${name}
    COMPILER ${KORVANEL_DOS_CXX}
    COMPILE_FLAGS ${KORVANEL_DOS_CXX_FLAGS} ${ARG_DEFINES}
    ASSEMBLE_FLAGS -m16
    LINK_FLAGS ${KORVANEL_DOS_CODE_FLAGS} -no-pie -static -Wl,--gc-sections
               -Wl,-T,${KORVANEL_DOS_LINKER_SCRIPT}
               -Wl,-Map,${CMAKE_BINARY_DIR}/objects/${name}.map
    LINK_DEPENDS ${KORVANEL_DOS_LINKER_SCRIPT}
    SOURCES ${KORVANEL_DOS_DIR}/start.S ${KORVANEL_DOS_FORMAT_SOURCES} ${ARG_UNPARSED_ARGUMENTS}
    OUTPUT ${output})
endfunction()

# The Patcher's own code generation flags, each kept because the whole
# Patcher measured smaller with it than without it (bytes saved, with the
# others on; together they make the Patcher 408 bytes smaller than the
# shared flags alone):
# - inline the functions that cost about as much as a call, such as the
#   4-byte loads of format/bytes.h, which -Oz leaves as calls that cost more
#   in 16-bit code than the bodies they call (max-inline-insns-size, 254);
# - shrink live ranges before register allocation, which leaves fewer
#   values to spill to the stack (-flive-range-shrinkage, 10);
# - and leave out, as each copies code or adds prefixed instructions here:
#   the reassociation of sums (106), partial inlining, which copies a
#   function's first tests into its callers and leaves the rest out of line
#   (84), the phi optimisations (74), the coalescing of variables (70),
#   forward propagation into addresses (64), sinking statements into the
#   branches that use them (18), the merging of tails (12) and the analysis
#   of what each function reads and writes (-fipa-modref, 8).
set(KORVANEL_DOS_PATCHER_FLAGS
    --param=max-inline-insns-size=14 -fno-partial-inlining
    -fno-tree-reassoc -fno-tree-coalesce-vars -fno-forward-propagate -fno-ssa-phiopt
    -fno-tree-tail-merge -fno-tree-sink -fno-ipa-modref -flive-range-shrinkage)

function(korvanel_dos_patcher name)
  cmake_parse_arguments(ARG "" "ENTRY" "DEFINES" ${ARGN})
  if(NOT ARG_ENTRY)
    set(ARG_ENTRY ${KORVANEL_DOS_DIR}/patcher_main.cpp)
  endif()
  korvanel_dos_program(${name} ${CMAKE_BINARY_DIR}/stub/${name}.exe
    ${KORVANEL_PATCHER_SOURCES}
    ${KORVANEL_DOS_DIR}/files.cpp
    ${KORVANEL_DOS_DIR}/patcher_services.cpp
    ${ARG_ENTRY}
    DEFINES ${KORVANEL_DOS_PATCHER_FLAGS} ${ARG_DEFINES})
endfunction()

function(korvanel_dos_maker_image name)
  cmake_parse_arguments(ARG "" "STUB_TARGET" "" ${ARGN})
  korvanel_add_maker_image(${name} STUB_TARGET ${ARG_STUB_TARGET} PROGRAM korvanel_dos_program
    SOURCES ${KORVANEL_MAKER_SOURCES}
            ${KORVANEL_DOS_DIR}/files.cpp
            ${KORVANEL_DOS_DIR}/maker_services.cpp
            ${KORVANEL_DOS_DIR}/maker_main.cpp)
endfunction()
