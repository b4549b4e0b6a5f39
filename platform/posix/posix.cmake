# korvanel's makers for this machine (POSIX), built by the host compiler
# with the project's flags. Their Patcher is a static Linux program
# (platform/linux/linux.cmake) over the same layer.
#
#   korvanel_posix_maker(NAME STUB_TARGET s OUTPUT file)
#     the maker carrying the stub of target s, <build>/OUTPUT; its image is
#     the target NAME-image

# The POSIX layer over the system-call seam (system_calls.h), and the seam's
# implementation over the C library. The makers and the host tests link both
# (korvanel_posix); a test build may link the layer with a seam of its own.
add_library(korvanel_posix_layer STATIC
  ${CMAKE_CURRENT_LIST_DIR}/files.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dos_names.cpp
  ${CMAKE_CURRENT_LIST_DIR}/console.cpp
  ${CMAKE_CURRENT_LIST_DIR}/output.cpp)
target_include_directories(korvanel_posix_layer PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(korvanel_posix_layer PRIVATE ${KORVANEL_PROGRAM_FLAGS})
target_link_libraries(korvanel_posix_layer PUBLIC korvanel_buffered korvanel_format)

add_library(korvanel_libc_system_calls STATIC ${CMAKE_CURRENT_LIST_DIR}/libc_system_calls.cpp)
target_include_directories(korvanel_libc_system_calls PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(korvanel_libc_system_calls PRIVATE ${KORVANEL_PROGRAM_FLAGS})

add_library(korvanel_posix INTERFACE)
target_link_libraries(korvanel_posix INTERFACE korvanel_posix_layer korvanel_libc_system_calls)

set(KORVANEL_POSIX_DIR ${CMAKE_CURRENT_LIST_DIR})

function(korvanel_posix_maker name)
  cmake_parse_arguments(ARG "" "STUB_TARGET;OUTPUT" "" ${ARGN})
  korvanel_prepare_stub(${ARG_STUB_TARGET})
  get_property(constants TARGET ${ARG_STUB_TARGET} PROPERTY KORVANEL_STUB_CONSTANTS)
  add_executable(${name}-image ${KORVANEL_POSIX_DIR}/maker_main.cpp ${constants})
  target_link_libraries(${name}-image PRIVATE korvanel_core korvanel_posix)
  target_compile_options(${name}-image PRIVATE ${KORVANEL_PROGRAM_FLAGS})
  set_target_properties(${name}-image PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/stub
                                                 OUTPUT_NAME ${ARG_OUTPUT}-image)
  # The stub's constants are generated once, by the stub's own target.
  add_dependencies(${name}-image ${ARG_STUB_TARGET}-stub)
  set_property(TARGET ${name}-image
               PROPERTY KORVANEL_STUB_BUILDS "$<TARGET_FILE:${name}-image>=${constants}")
  korvanel_append_stub(${name} IMAGE_TARGET ${name}-image STUB_TARGET ${ARG_STUB_TARGET}
                       OUTPUT ${CMAKE_BINARY_DIR}/${ARG_OUTPUT})
endfunction()
