# How a maker gets its patcher stub. Every maker is built the same way, on
# every platform:
#
# korvanel_prepare_stub(STUB_TARGET)
#   Once per stub: copies the program of target STUB_TARGET (its property
#   KORVANEL_PROGRAM, or its target file) to <build>/stub/STUB_TARGET.stub,
#   when it is an ELF file stripped of symbols and cut behind its segments'
#   file data (stub/trim_elf.cpp), and generates
#   <build>/stub/STUB_TARGET-stub.cpp, which defines the stub length and stub
#   magic of a maker carrying it from that very file, so the constants can
#   never drift. Sets the target's properties KORVANEL_STUB (the copy) and
#   KORVANEL_STUB_CONSTANTS (the generated source), which the maker's image
#   compiles in.
#
# korvanel_append_stub(NAME IMAGE_TARGET t STUB_TARGET s OUTPUT file [PE_CHECKSUM])
#   Writes the maker OUTPUT = the program of target t (its image, built with
#   s's constants) + the prepared stub of s, the stub at its tail, and adds
#   the target NAME, built by ALL. With PE_CHECKSUM, t is a PE program and
#   OUTPUT's checksum is set to the whole file's. Its properties:
#   KORVANEL_MAKER (OUTPUT), KORVANEL_MAKER_IMAGE, KORVANEL_STUB,
#   KORVANEL_STUB_CONSTANTS. Before the stub is appended, the build checks
#   that each program image in t was built with constants whose stub length
#   is the stub's size, and is no older than them (stub/concatenate.cmake):
#   t's property KORVANEL_STUB_BUILDS lists them, "IMAGE=CONSTANTS" each,
#   which korvanel_add_maker_image, korvanel_posix_maker and
#   korvanel_join_dos_and_windows set.
#
# A maker's loader maps only the image its headers describe, so the bytes
# behind it are never loaded. Stripping a maker would cut the stub off.

set(KORVANEL_STUB_DIR ${CMAKE_CURRENT_LIST_DIR})

# Cuts an ELF stub behind its segments' file data (stub/trim_elf.cpp).
add_executable(trim_elf ${KORVANEL_STUB_DIR}/trim_elf.cpp ${KORVANEL_STUB_DIR}/trim_elf_main.cpp
                        ${KORVANEL_STUB_DIR}/tool_files.cpp)
target_include_directories(trim_elf PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_options(trim_elf PRIVATE ${KORVANEL_PROGRAM_FLAGS})

# The file a program target makes: cross programs name it in KORVANEL_PROGRAM.
function(korvanel_program_file target variable)
  get_property(file TARGET ${target} PROPERTY KORVANEL_PROGRAM)
  if(NOT file)
    set(file $<TARGET_FILE:${target}>)
  endif()
  set(${variable} ${file} PARENT_SCOPE)
endfunction()

function(korvanel_prepare_stub stub_target)
  get_property(prepared TARGET ${stub_target} PROPERTY KORVANEL_STUB)
  if(prepared)
    return()
  endif()
  korvanel_program_file(${stub_target} program)
  set(stub ${CMAKE_BINARY_DIR}/stub/${stub_target}.stub)
  set(constants ${CMAKE_BINARY_DIR}/stub/${stub_target}-stub.cpp)
  add_custom_command(
    OUTPUT ${stub} ${constants}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${program} -DSTUB=${stub} -DCONSTANTS=${constants}
            -DOBJCOPY=${CMAKE_OBJCOPY} -DTRIM_ELF=$<TARGET_FILE:trim_elf>
            -P ${KORVANEL_STUB_DIR}/prepare_stub.cmake
    DEPENDS ${stub_target} ${program} ${KORVANEL_STUB_DIR}/prepare_stub.cmake trim_elf
    COMMENT "Preparing the patcher stub ${stub_target}.stub"
    VERBATIM)
  add_custom_target(${stub_target}-stub DEPENDS ${stub} ${constants})
  set_property(TARGET ${stub_target} PROPERTY KORVANEL_STUB ${stub})
  set_property(TARGET ${stub_target} PROPERTY KORVANEL_STUB_CONSTANTS ${constants})
endfunction()

# korvanel_add_maker_image(NAME STUB_TARGET s PROGRAM f SOURCES ... [OUTPUT file])
#   The program image of a maker for another system: calls the platform's
#   program function f(NAME OUTPUT sources...) with SOURCES and the constants
#   of the stub of target s, once they are generated. OUTPUT is
#   <build>/stub/NAME.exe unless given.
function(korvanel_add_maker_image name)
  cmake_parse_arguments(ARG "" "STUB_TARGET;PROGRAM;OUTPUT" "SOURCES" ${ARGN})
  if(NOT ARG_OUTPUT)
    set(ARG_OUTPUT ${CMAKE_BINARY_DIR}/stub/${name}.exe)
  endif()
  korvanel_prepare_stub(${ARG_STUB_TARGET})
  get_property(constants TARGET ${ARG_STUB_TARGET} PROPERTY KORVANEL_STUB_CONSTANTS)
  cmake_language(CALL ${ARG_PROGRAM} ${name} ${ARG_OUTPUT} ${ARG_SOURCES} ${constants})
  set_property(TARGET ${name} PROPERTY KORVANEL_STUB_BUILDS "${ARG_OUTPUT}=${constants}")
  # The stub's constants are generated once, by the stub's own target.
  add_dependencies(${name} ${ARG_STUB_TARGET}-stub)
endfunction()

function(korvanel_append_stub name)
  cmake_parse_arguments(ARG "PE_CHECKSUM" "IMAGE_TARGET;STUB_TARGET;OUTPUT" "" ${ARGN})
  set(checksum_tool "")
  if(ARG_PE_CHECKSUM)
    set(checksum_tool $<TARGET_FILE:join_dos_and_windows>)
  endif()
  korvanel_prepare_stub(${ARG_STUB_TARGET})
  get_property(stub TARGET ${ARG_STUB_TARGET} PROPERTY KORVANEL_STUB)
  get_property(constants TARGET ${ARG_STUB_TARGET} PROPERTY KORVANEL_STUB_CONSTANTS)
  korvanel_program_file(${ARG_IMAGE_TARGET} image)
  get_property(builds TARGET ${ARG_IMAGE_TARGET} PROPERTY KORVANEL_STUB_BUILDS)
  if(NOT builds)
    message(FATAL_ERROR "korvanel_append_stub: ${ARG_IMAGE_TARGET} does not say which stub "
                        "constants it was built with (its property KORVANEL_STUB_BUILDS)")
  endif()
  set(built_constants)
  foreach(build IN LISTS builds)
    string(REGEX REPLACE ".*=" "" build_constants "${build}")
    list(APPEND built_constants ${build_constants})
  endforeach()
  string(REPLACE ";" "|" builds "${builds}")
  get_filename_component(maker_name ${ARG_OUTPUT} NAME)
  add_custom_command(
    OUTPUT ${ARG_OUTPUT}
    COMMAND ${CMAKE_COMMAND} -DPARTS=${image}|${stub} -DOUTPUT=${ARG_OUTPUT}
            -DCHECKSUM_TOOL=${checksum_tool} -DBUILDS=${builds}
            -P ${KORVANEL_STUB_DIR}/concatenate.cmake
    DEPENDS ${ARG_IMAGE_TARGET} ${image} ${ARG_STUB_TARGET}-stub ${stub} ${built_constants}
            ${KORVANEL_STUB_DIR}/concatenate.cmake join_dos_and_windows
    COMMENT "Appending the patcher stub to ${maker_name}"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${ARG_OUTPUT})
  set_property(TARGET ${name} PROPERTY KORVANEL_MAKER ${ARG_OUTPUT})
  set_property(TARGET ${name} PROPERTY KORVANEL_MAKER_IMAGE ${image})
  set_property(TARGET ${name} PROPERTY KORVANEL_STUB ${stub})
  set_property(TARGET ${name} PROPERTY KORVANEL_STUB_CONSTANTS ${constants})
endfunction()

# korvanel_join_dos_and_windows(NAME DOS_TARGET d WINDOWS_TARGET w OUTPUT file)
#   Writes OUTPUT, one program that DOS runs as the DOS program of target d
#   and Windows as the PE program of target w (stub/join_dos_and_windows.cpp),
#   and adds the target NAME, built by ALL, whose property KORVANEL_PROGRAM
#   is OUTPUT.
add_executable(join_dos_and_windows ${KORVANEL_STUB_DIR}/join_dos_and_windows.cpp
                                    ${KORVANEL_STUB_DIR}/join_dos_and_windows_main.cpp
                                    ${KORVANEL_STUB_DIR}/tool_files.cpp)
target_include_directories(join_dos_and_windows PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_options(join_dos_and_windows PRIVATE ${KORVANEL_PROGRAM_FLAGS})

function(korvanel_join_dos_and_windows name)
  cmake_parse_arguments(ARG "" "DOS_TARGET;WINDOWS_TARGET;OUTPUT" "" ${ARGN})
  korvanel_program_file(${ARG_DOS_TARGET} dos)
  korvanel_program_file(${ARG_WINDOWS_TARGET} windows)
  get_filename_component(output_name ${ARG_OUTPUT} NAME)
  add_custom_command(
    OUTPUT ${ARG_OUTPUT}
    COMMAND join_dos_and_windows ${dos} ${windows} ${ARG_OUTPUT}
    DEPENDS join_dos_and_windows ${ARG_DOS_TARGET} ${dos} ${ARG_WINDOWS_TARGET} ${windows}
    COMMENT "Joining the DOS and Windows programs into ${output_name}"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${ARG_OUTPUT})
  set_property(TARGET ${name} PROPERTY KORVANEL_PROGRAM ${ARG_OUTPUT})
  # A joined maker image carries both parts' stub constants.
  get_property(dos_builds TARGET ${ARG_DOS_TARGET} PROPERTY KORVANEL_STUB_BUILDS)
  get_property(windows_builds TARGET ${ARG_WINDOWS_TARGET} PROPERTY KORVANEL_STUB_BUILDS)
  set_property(TARGET ${name} PROPERTY KORVANEL_STUB_BUILDS ${dos_builds} ${windows_builds})
endfunction()
