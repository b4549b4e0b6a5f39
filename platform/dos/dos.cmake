# The real-mode DOS Patcher stub: an MZ executable for DOS 3.0 and later on an
# 80386, built from the same core sources as the native Patcher.
#
# Include this file from the top CMakeLists.txt after the core's source lists
# are set:
#   KORVANEL_FORMAT_SOURCES   the format/ sources the Patcher needs
#   KORVANEL_PATCHER_SOURCES  the patcher/ sources
# (paths relative to the source root, or absolute). It defines
#   patcher-dos                a target (built by ALL) that makes the stub
#   KORVANEL_DOS_PATCHER_STUB  the stub file, <build>/stub/patcher-dos.exe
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
set(KORVANEL_DOS_CODE_FLAGS
    -m16 -march=i386 -Os -flto
    -ffreestanding -nostdlib -fno-exceptions -fno-rtti -fno-threadsafe-statics
    -fno-pic -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-stack-protector
    -fcf-protection=none -mregparm=3 -mpreferred-stack-boundary=2
    -ffunction-sections -fdata-sections)
set(KORVANEL_DOS_CXX_FLAGS
    -std=c++20 ${KORVANEL_DOS_CODE_FLAGS}
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion -Werror
    -I${KORVANEL_DOS_ROOT})

# The platform files of the Patcher. The maker's DOS services, when they come,
# go in a list of their own so that neither program links the other's.
set(KORVANEL_DOS_START_SOURCE ${KORVANEL_DOS_DIR}/start.S)
set(KORVANEL_DOS_LINKER_SCRIPT ${KORVANEL_DOS_DIR}/mz.ld)
set(KORVANEL_DOS_COMMON_SOURCES
    ${KORVANEL_DOS_DIR}/files.cpp
    ${KORVANEL_DOS_DIR}/program.cpp)
set(KORVANEL_DOS_PATCHER_PLATFORM_SOURCES
    ${KORVANEL_DOS_DIR}/patcher_services.cpp
    ${KORVANEL_DOS_DIR}/patcher_main.cpp)

set(KORVANEL_DOS_OBJECT_DIR ${CMAKE_BINARY_DIR}/dos-objects)

# korvanel_dos_compile(OUTPUT_VARIABLE SOURCES...)
#   Adds one compile command per source and sets OUTPUT_VARIABLE to the list
#   of objects. Objects mirror the sources' paths under the object folder, so
#   equal file names in different folders do not collide.
function(korvanel_dos_compile objects_variable)
  set(objects)
  foreach(source IN LISTS ARGN)
    get_filename_component(source ${source} ABSOLUTE BASE_DIR ${KORVANEL_DOS_ROOT})
    file(RELATIVE_PATH relative ${KORVANEL_DOS_ROOT} ${source})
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

korvanel_dos_compile(korvanel_dos_patcher_objects
    ${KORVANEL_DOS_START_SOURCE}
    ${KORVANEL_FORMAT_SOURCES}
    ${KORVANEL_PATCHER_SOURCES}
    ${KORVANEL_DOS_COMMON_SOURCES}
    ${KORVANEL_DOS_PATCHER_PLATFORM_SOURCES})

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
