# How a maker executable gets its patcher stub.
#
# korvanel_add_maker(NAME STUB_TARGET t STUB_FILE f MAIN m LIBRARIES l...)
#   1. copies the stub file `f` (built by target `t`) to stub/NAME.stub,
#      stripped of symbols when it is an ELF file;
#   2. generates NAME-stub.cpp, which defines the maker's stub length and
#      stub magic from that very file, so the constant can never drift;
#   3. links the maker's program image NAME-image;
#   4. writes the maker NAME = program image + stub, the stub at its tail.
# The maker's loader maps only the image its headers describe, so the bytes
# behind it are never loaded. Stripping the result would cut the stub off.

set(KORVANEL_STUB_DIR ${CMAKE_CURRENT_LIST_DIR})

function(korvanel_add_maker name)
  cmake_parse_arguments(ARG "" "STUB_TARGET;STUB_FILE;MAIN" "LIBRARIES" ${ARGN})
  set(stub ${CMAKE_BINARY_DIR}/stub/${name}.stub)
  set(constants ${CMAKE_BINARY_DIR}/stub/${name}-stub.cpp)

  add_custom_command(
    OUTPUT ${stub} ${constants}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${ARG_STUB_FILE} -DSTUB=${stub} -DCONSTANTS=${constants}
            -DOBJCOPY=${CMAKE_OBJCOPY} -P ${KORVANEL_STUB_DIR}/prepare_stub.cmake
    DEPENDS ${ARG_STUB_TARGET} ${ARG_STUB_FILE} ${KORVANEL_STUB_DIR}/prepare_stub.cmake
    COMMENT "Preparing the patcher stub of ${name}"
    VERBATIM)

  add_executable(${name}-image ${ARG_MAIN} ${constants})
  target_link_libraries(${name}-image PRIVATE ${ARG_LIBRARIES})
  target_compile_options(${name}-image PRIVATE ${KORVANEL_PROGRAM_FLAGS})
  set_target_properties(${name}-image PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/stub)

  set(maker ${CMAKE_BINARY_DIR}/${name})
  add_custom_command(
    OUTPUT ${maker}
    COMMAND ${CMAKE_COMMAND} -DPARTS=$<TARGET_FILE:${name}-image>|${stub} -DOUTPUT=${maker}
            -P ${KORVANEL_STUB_DIR}/concatenate.cmake
    DEPENDS ${name}-image ${stub} ${KORVANEL_STUB_DIR}/concatenate.cmake
    COMMENT "Appending the patcher stub to ${name}"
    VERBATIM)
  add_custom_target(maker-${name} ALL DEPENDS ${maker})
  set_property(TARGET maker-${name} PROPERTY KORVANEL_STUB ${stub})
  set_property(TARGET maker-${name} PROPERTY KORVANEL_MAKER ${maker})
endfunction()
