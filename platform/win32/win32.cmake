# korvanel's programs for Windows: PE32 console programs for the 80386 and
# later, importing from kernel32.dll alone, built from the same core sources
# with Debian's mingw-w64 cross compiler and no C runtime at all.
#
#   korvanel_win32_patcher(NAME)
#     the Patcher, <build>/stub/NAME.exe
#   korvanel_win32_patcher_test_build(NAME OUTPUT sources...)
#     the Patcher with a test's sources linked in, at OUTPUT
#   korvanel_win32_maker_image(NAME STUB_TARGET s)
#     the maker's program image for the stub of target s,
#     <build>/stub/NAME.exe
#
# They need the cross compiler of Debian's package g++-mingw-w64-i686.

set(KORVANEL_WIN32_DIR ${CMAKE_CURRENT_LIST_DIR})
find_program(KORVANEL_WIN32_CXX NAMES i686-w64-mingw32-g++ REQUIRED)
find_program(KORVANEL_WIN32_WINDRES NAMES i686-w64-mingw32-windres REQUIRED)

# Code generation for every processor Windows XP runs on (a Pentium has no
# cmov, which -march=i686 would use): no runtime, no exceptions or unwind
# tables, no stack protector. The link-time optimisation sees the whole
# program and keeps only what is called, so functions share one section
# (-ffunction-sections would pad each of them to 4 bytes: 56 bytes). Not
# data either: for PE, GCC puts each zero-initialised object of its own
# section in .data, with file bytes, instead of .bss.
#
# Smaller code, each flag measured on the Patcher's .text:
# - No stack probes (-mno-stack-arg-probe). GCC for Windows calls a probe
#   for every frame of 4,000 bytes or more, so that it touches each page of
#   the stack in turn and the guard page below the stack grows it; and to do
#   so it builds every call's arguments with moves into a fixed area rather
#   than pushes. Without probes, no frame may come near a page (4,096
#   bytes), which could step over the guard page: -Werror=frame-larger-than
#   fails the build of any frame above 3,072 bytes, whatever KORVANEL_WERROR
#   says, and -Werror=vla refuses frames of no fixed size. The programs keep
#   their buffers in static storage; their largest frame is a few hundred
#   bytes. (608 bytes.)
# - Data aligned as the ABI asks (-malign-data=abi) instead of to 32 bytes
#   for each larger string or array, which only vector loads would want.
#   (200 bytes.)
# - -fconserve-stack (GCC inlines less where frames would grow): measured
#   smaller here, it does not change what the code does. (92 bytes.) A call
#   at a function's end is a jump again (no -fno-optimize-sibling-calls):
#   since the core's guard work that saves 16 bytes where it cost 52.
# - No frame pointer (-fomit-frame-pointer): the programs have no unwinder
#   or debugger that walks frames. (12 bytes.)
# - Points-to analysis across the whole program (-fipa-pta), jump threading
#   that copies at most one statement to do so, no dominator-based
#   simplification (-fno-tree-dominator-opts, which threads jumps by copying
#   blocks) and no replacing of a loop's final values by their formula
#   (-fno-tree-scev-cprop): passes that GCC runs or skips at will, none
#   changes what the code does. (48, 56, 32 and 24 bytes.)
# - No forward propagation on RTL (-fno-forward-propagate), no
#   loop-invariant moves on RTL (-fno-move-loop-invariants), no constants
#   propagated into the callees across the program (-fno-ipa-cp, which
#   clones functions for their constant arguments: 88 bytes) and no merging
#   of blocks that end alike on GIMPLE (-fno-tree-tail-merge, 16 bytes):
#   none changes what the code does. Small gains like these move
#   with the code; measure again after larger changes (the maker's .text
#   grows 168 bytes with them, inside the same 512).
set(KORVANEL_WIN32_CODE_FLAGS
    -march=i586 -mtune=generic -Oz -flto -mpreferred-stack-boundary=2
    -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics
    -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-stack-protector -fno-ident
    -mno-stack-arg-probe -Werror=frame-larger-than=3072 -Werror=vla
    -malign-data=abi -fconserve-stack -fomit-frame-pointer
    -fipa-pta --param=max-jump-thread-duplication-stmts=1 -fno-tree-dominator-opts
    -fno-tree-scev-cprop -fno-forward-propagate -fno-move-loop-invariants
    -fno-ipa-cp -fno-tree-tail-merge)
set(KORVANEL_WIN32_CXX_FLAGS -std=c++20 ${KORVANEL_WIN32_CODE_FLAGS} ${KORVANEL_WARNINGS}
    -I${CMAKE_SOURCE_DIR})
# A console program whose entry is ours; Windows XP (5.1) and later start it.
set(KORVANEL_WIN32_LINKER_SCRIPT ${KORVANEL_WIN32_DIR}/pe.ld)
set(KORVANEL_WIN32_LINK_FLAGS
    ${KORVANEL_WIN32_CODE_FLAGS} -nostdlib -static -s
    -Wl,--subsystem,console:5.01 -Wl,--major-os-version,5 -Wl,--minor-os-version,1
    -Wl,-e,_korvanel_windows_start -Wl,--gc-sections
    -Wl,--disable-dynamicbase -Wl,--disable-reloc-section -Wl,--nxcompat -Wl,--no-seh -Wl,--no-insert-timestamp -Wl,-T,${KORVANEL_WIN32_LINKER_SCRIPT}
    -lkernel32 -lgcc)

set(KORVANEL_WIN32_COMMON_SOURCES
    ${KORVANEL_WIN32_DIR}/files.cpp
    ${KORVANEL_WIN32_DIR}/console.cpp
    ${KORVANEL_WIN32_DIR}/console_window.cpp
    ${CMAKE_SOURCE_DIR}/platform/buffered/buffered_files.cpp
    ${CMAKE_SOURCE_DIR}/platform/freestanding/memory.cpp
    ${KORVANEL_WIN32_DIR}/resources.rc)

function(korvanel_win32_program name output)
  cmake_parse_arguments(ARG "" "" "EXTRA_LINK_FLAGS" ${ARGN})
  korvanel_add_cross_program(${name}
    COMPILER ${KORVANEL_WIN32_CXX}
    COMPILE_FLAGS ${KORVANEL_WIN32_CXX_FLAGS}
    RESOURCE_COMPILER ${KORVANEL_WIN32_WINDRES}
    RESOURCE_DEPENDS ${KORVANEL_WIN32_DIR}/manifest.xml
    LINK_FLAGS ${ARG_EXTRA_LINK_FLAGS} ${KORVANEL_WIN32_LINK_FLAGS}
               -Wl,-Map,${CMAKE_BINARY_DIR}/objects/${name}.map
    LINK_DEPENDS ${KORVANEL_WIN32_LINKER_SCRIPT}
    SOURCES ${KORVANEL_FORMAT_SOURCES} ${ARG_UNPARSED_ARGUMENTS} ${KORVANEL_WIN32_COMMON_SOURCES}
    OUTPUT ${output})
endfunction()

# Each program is joined with its DOS program (the maker with the DOS maker,
# the Patcher with the DOS Patcher), whose part may be longer than the one
# page in front of a first section holds: the first section starts `room`
# bytes in (pe.ld), two pages for the Patcher, three for the maker, whose DOS
# part computes a guard too. The addresses cost no bytes of the file.
function(korvanel_win32_joined_program name output room)
  korvanel_win32_program(${name} ${output} ${ARGN}
                         EXTRA_LINK_FLAGS -Wl,--defsym,__korvanel_headers_room=${room})
endfunction()

function(korvanel_win32_maker_program name output)
  korvanel_win32_joined_program(${name} ${output} 0x3000 ${ARGN})
endfunction()

function(korvanel_win32_patcher name)
  korvanel_win32_joined_program(${name} ${CMAKE_BINARY_DIR}/stub/${name}.exe 0x2000
    ${KORVANEL_PATCHER_SOURCES}
    ${KORVANEL_WIN32_DIR}/command_line.cpp
    ${KORVANEL_WIN32_DIR}/patcher_main.cpp)
endfunction()

# A test build of the Patcher: its sources and entry with the sources a test
# adds (tests/platform/win32/), which may stand in for a kernel32 import.
function(korvanel_win32_patcher_test_build name output)
  korvanel_win32_joined_program(${name} ${output} 0x2000 ${ARGN}
    ${KORVANEL_PATCHER_SOURCES}
    ${KORVANEL_WIN32_DIR}/command_line.cpp
    ${KORVANEL_WIN32_DIR}/patcher_main.cpp)
endfunction()

function(korvanel_win32_maker_image name)
  cmake_parse_arguments(ARG "" "STUB_TARGET" "" ${ARGN})
  korvanel_add_maker_image(${name} STUB_TARGET ${ARG_STUB_TARGET}
    PROGRAM korvanel_win32_maker_program
    SOURCES ${KORVANEL_MAKER_SOURCES}
            ${KORVANEL_WIN32_DIR}/output.cpp
            ${KORVANEL_WIN32_DIR}/standard_input.cpp
            ${KORVANEL_WIN32_DIR}/command_line.cpp
            ${KORVANEL_WIN32_DIR}/maker_main.cpp)
endfunction()
