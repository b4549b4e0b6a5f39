# korvanel's real-mode DOS programs: the Patcher stub and the maker, MZ
# executables for DOS 3.0 and later on an 80386, built from the same core
# sources as the native programs.
#
# Include this file from the top CMakeLists.txt after the core's source lists
# are set:
#   KORVANEL_FORMAT_SOURCES   the format/ sources
#   KORVANEL_PATCHER_SOURCES  the patcher/ sources
#   KORVANEL_MAKER_SOURCES    the maker/ sources
# (paths relative to the source root, or absolute). It defines
#   patcher-dos                a target (built by ALL) that makes the stub
#   KORVANEL_DOS_PATCHER_STUB  the stub file, <build>/stub/patcher-dos.exe
#   korvanel-dos               a target (built by ALL) that makes the DOS maker
#   KORVANEL_DOS_MAKER_EXE     the DOS maker, <build>/KORVANEL.EXE: its image
#                              with the Patcher stub appended behind it
#   KORVANEL_DOS_MAKER_IMAGE   the maker's program image alone,
#                              <build>/stub/korvanel-dos-image.exe
#   KORVANEL_DOS_MAKER_STUB    the copy of the Patcher stub it carries,
#                              <build>/stub/korvanel-dos.stub
#   KORVANEL_DOS_MAKER_CONSTANTS  the generated source with that stub's length
#                              and magic, <build>/stub/korvanel-dos-stub.cpp
# (The DOS maker is the maker that runs on DOS. The top CMakeLists.txt's
# KORVANEL_DOS_MAKER_TARGET names another program: the host maker that writes
# DOS patch executables.)
#
# The host compiler's flags and options do not reach this build: every object
# is compiled by a custom command with flags of its own, for 16-bit real mode
# and without any C or C++ runtime. It needs GCC (`g++ -m16`) with its LTO
# linker plugin, whatever compiler builds the rest.

set(KORVANEL_DOS_DIR ${CMAKE_CURRENT_LIST_DIR})
get_filename_component(KORVANEL_DOS_ROOT ${KORVANEL_DOS_DIR}/../.. ABSOLUTE)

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
# real mode gains nothing from.
set(KORVANEL_DOS_CODE_FLAGS
    -m16 -march=i386 -Os -flto -malign-data=abi
    -ffreestanding -nostdlib -fno-exceptions -fno-rtti -fno-threadsafe-statics
    -fno-pic -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-stack-protector
    -fcf-protection=none -mregparm=3 -mpreferred-stack-boundary=2
    -ffunction-sections -fdata-sections)
set(KORVANEL_DOS_CXX_FLAGS
    -std=c++20 ${KORVANEL_DOS_CODE_FLAGS}
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion -Werror
    -I${KORVANEL_DOS_ROOT})

# The platform files: those both programs link, and each program's own, in
# lists of their own so that neither program links the other's services.
set(KORVANEL_DOS_START_SOURCE ${KORVANEL_DOS_DIR}/start.S)
set(KORVANEL_DOS_LINKER_SCRIPT ${KORVANEL_DOS_DIR}/mz.ld)
set(KORVANEL_DOS_COMMON_SOURCES
    ${KORVANEL_DOS_DIR}/files.cpp
    ${KORVANEL_DOS_DIR}/program.cpp)
set(KORVANEL_DOS_PATCHER_PLATFORM_SOURCES
    ${KORVANEL_DOS_DIR}/patcher_services.cpp
    ${KORVANEL_DOS_DIR}/patcher_main.cpp)
set(KORVANEL_DOS_MAKER_PLATFORM_SOURCES
    ${KORVANEL_DOS_DIR}/maker_services.cpp
    ${KORVANEL_DOS_DIR}/maker_main.cpp)

set(KORVANEL_DOS_OBJECT_DIR ${CMAKE_BINARY_DIR}/dos-objects)

# korvanel_dos_compile(OUTPUT_VARIABLE SOURCES...)
#   Adds one compile command per source and sets OUTPUT_VARIABLE to the list
#   of objects. Objects mirror the sources' paths under the object folder, so
#   equal file names in different folders do not collide; generated sources
#   (in the build folder, which may lie anywhere) go under generated/. Each
#   source may be compiled only once: programs share the objects.
function(korvanel_dos_compile objects_variable)
  set(objects)
  foreach(source IN LISTS ARGN)
    get_filename_component(source ${source} ABSOLUTE BASE_DIR ${KORVANEL_DOS_ROOT})
    file(RELATIVE_PATH relative ${CMAKE_BINARY_DIR} ${source})
    if(relative MATCHES "^\\.\\./")
      file(RELATIVE_PATH relative ${KORVANEL_DOS_ROOT} ${source})
    else()
      set(relative generated/${relative})
    endif()
    set(object ${KORVANEL_DOS_OBJECT_DIR}/${relative}.o)
    get_filename_component(object_dir ${object} DIRECTORY)
    file(MAKE_DIRECTORY ${object_dir})
    if(source MATCHES "\\.S$")
      set(flags -m16)
    else()
      set(flags ${KORVANEL_DOS_CXX_FLAGS})
    endif()
    add_custom_command(
      OUTPUT ${object}
      COMMAND ${KORVANEL_DOS_CXX} ${flags} -MD -MF ${object}.d -c ${source} -o ${object}
      DEPENDS ${source}
      DEPFILE ${object}.d
      COMMENT "Compiling ${relative} for real-mode DOS"
      VERBATIM)
    list(APPEND objects ${object})
  endforeach()
  set(${objects_variable} ${objects} PARENT_SCOPE)
endfunction()

# The objects both programs link, compiled once. Each program's objects go on
# its link line in the same order: start code, format, core, common platform
# files, its own platform files.
korvanel_dos_compile(korvanel_dos_start_and_format_objects
    ${KORVANEL_DOS_START_SOURCE}
    ${KORVANEL_FORMAT_SOURCES})
korvanel_dos_compile(korvanel_dos_common_objects ${KORVANEL_DOS_COMMON_SOURCES})

korvanel_dos_compile(korvanel_dos_patcher_core_objects ${KORVANEL_PATCHER_SOURCES})
korvanel_dos_compile(korvanel_dos_patcher_platform_objects
    ${KORVANEL_DOS_PATCHER_PLATFORM_SOURCES})
set(korvanel_dos_patcher_objects
    ${korvanel_dos_start_and_format_objects} ${korvanel_dos_patcher_core_objects}
    ${korvanel_dos_common_objects} ${korvanel_dos_patcher_platform_objects})

# The linker script writes the MZ header itself and refuses an image whose
# code, data, .bss and stack do not fit one 64 KiB segment.
set(KORVANEL_DOS_PATCHER_STUB ${CMAKE_BINARY_DIR}/stub/patcher-dos.exe)
add_custom_command(
  OUTPUT ${KORVANEL_DOS_PATCHER_STUB}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/stub
  COMMAND ${KORVANEL_DOS_CXX} ${KORVANEL_DOS_CODE_FLAGS} -no-pie -static
          -Wl,--gc-sections -Wl,-T,${KORVANEL_DOS_LINKER_SCRIPT}
          -Wl,-Map,${KORVANEL_DOS_OBJECT_DIR}/patcher-dos.map
          -o ${KORVANEL_DOS_PATCHER_STUB} ${korvanel_dos_patcher_objects}
  DEPENDS ${korvanel_dos_patcher_objects} ${KORVANEL_DOS_LINKER_SCRIPT}
  COMMENT "Linking the DOS Patcher stub patcher-dos.exe"
  VERBATIM)
add_custom_target(patcher-dos ALL DEPENDS ${KORVANEL_DOS_PATCHER_STUB})

# The maker as a DOS program. Like every maker it carries its patcher stub
# behind its image, and the stub's length and magic are generated from that
# very file (stub/prepare_stub.cmake). The same linker script lays it out and
# checks that it fits its 64 KiB segment; it also asks DOS for the record
# buffer's 64 KiB, which the maker leaves unused.
set(KORVANEL_DOS_MAKER_STUB ${CMAKE_BINARY_DIR}/stub/korvanel-dos.stub)
set(KORVANEL_DOS_MAKER_CONSTANTS ${CMAKE_BINARY_DIR}/stub/korvanel-dos-stub.cpp)
add_custom_command(
  OUTPUT ${KORVANEL_DOS_MAKER_STUB} ${KORVANEL_DOS_MAKER_CONSTANTS}
  COMMAND ${CMAKE_COMMAND} -DINPUT=${KORVANEL_DOS_PATCHER_STUB} -DSTUB=${KORVANEL_DOS_MAKER_STUB}
          -DCONSTANTS=${KORVANEL_DOS_MAKER_CONSTANTS}
          -P ${KORVANEL_DOS_ROOT}/stub/prepare_stub.cmake
  DEPENDS patcher-dos ${KORVANEL_DOS_PATCHER_STUB} ${KORVANEL_DOS_ROOT}/stub/prepare_stub.cmake
  COMMENT "Preparing the patcher stub of the DOS maker"
  VERBATIM)

korvanel_dos_compile(korvanel_dos_maker_core_objects ${KORVANEL_MAKER_SOURCES})
korvanel_dos_compile(korvanel_dos_maker_platform_objects
    ${KORVANEL_DOS_MAKER_PLATFORM_SOURCES} ${KORVANEL_DOS_MAKER_CONSTANTS})
set(korvanel_dos_maker_objects
    ${korvanel_dos_start_and_format_objects} ${korvanel_dos_maker_core_objects}
    ${korvanel_dos_common_objects} ${korvanel_dos_maker_platform_objects})

set(KORVANEL_DOS_MAKER_IMAGE ${CMAKE_BINARY_DIR}/stub/korvanel-dos-image.exe)
add_custom_command(
  OUTPUT ${KORVANEL_DOS_MAKER_IMAGE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/stub
  COMMAND ${KORVANEL_DOS_CXX} ${KORVANEL_DOS_CODE_FLAGS} -no-pie -static
          -Wl,--gc-sections -Wl,-T,${KORVANEL_DOS_LINKER_SCRIPT}
          -Wl,-Map,${KORVANEL_DOS_OBJECT_DIR}/korvanel-dos-image.map
          -o ${KORVANEL_DOS_MAKER_IMAGE} ${korvanel_dos_maker_objects}
  DEPENDS ${korvanel_dos_maker_objects} ${KORVANEL_DOS_LINKER_SCRIPT}
  COMMENT "Linking the DOS maker's image korvanel-dos-image.exe"
  VERBATIM)

set(KORVANEL_DOS_MAKER_EXE ${CMAKE_BINARY_DIR}/KORVANEL.EXE)
add_custom_command(
  OUTPUT ${KORVANEL_DOS_MAKER_EXE}
  COMMAND ${CMAKE_COMMAND} -DPARTS=${KORVANEL_DOS_MAKER_IMAGE}|${KORVANEL_DOS_MAKER_STUB}
          -DOUTPUT=${KORVANEL_DOS_MAKER_EXE} -P ${KORVANEL_DOS_ROOT}/stub/concatenate.cmake
  DEPENDS ${KORVANEL_DOS_MAKER_IMAGE} ${KORVANEL_DOS_MAKER_STUB}
          ${KORVANEL_DOS_ROOT}/stub/concatenate.cmake
  COMMENT "Appending the patcher stub to KORVANEL.EXE"
  VERBATIM)
add_custom_target(korvanel-dos ALL DEPENDS ${KORVANEL_DOS_MAKER_EXE})
