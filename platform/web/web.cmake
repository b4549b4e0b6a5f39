# korvanel in the browser: the maker and the Patcher as WebAssembly modules
# over the web layer (platform/web/), and the page that runs them (web/).
#
# The build writes <build>/web/: index.html and korvanel.js, the page's script
# with the three modules (the Patcher, a maker per stub) and the two stubs
# embedded in it, so that the page works from a file URL too. The modules
# themselves stand in <build>/web-modules/. `cmake --install` puts the page
# under share/korvanel/web/.
#
# The modules are compiled by clang for wasm32, freestanding, and linked by
# wasm-ld; the host compiler's flags never reach them. A maker module is
# built once per stub, since each maker carries its own stub's length.

find_program(KORVANEL_WEB_CXX NAMES clang++ clang++-14 REQUIRED
             DOC "clang C++ compiler that builds the WebAssembly modules (with wasm-ld)")

set(KORVANEL_WEB_DIR ${CMAKE_CURRENT_LIST_DIR})
set(KORVANEL_WEB_MODULE_DIR ${CMAKE_BINARY_DIR}/web-modules)

# Bulk memory turns the copies and fills into single instructions, so the
# modules need no memcpy or memset of their own; every browser of the last
# years has it.
set(KORVANEL_WEB_CODE_FLAGS --target=wasm32 -O2 -ffreestanding -nostdlib -fno-exceptions
    -fno-rtti -fno-threadsafe-statics -mbulk-memory -ffunction-sections -fdata-sections)
set(KORVANEL_WEB_CXX_FLAGS -std=c++20 ${KORVANEL_WEB_CODE_FLAGS} ${KORVANEL_WARNINGS}
    -I${CMAKE_SOURCE_DIR})
# The page's functions the modules import are listed in imports.txt; any
# other undefined symbol fails the link. A module exports the run it has.
set(KORVANEL_WEB_LINK_FLAGS ${KORVANEL_WEB_CODE_FLAGS} -Wl,--no-entry -Wl,--gc-sections
    -Wl,--strip-all -Wl,--allow-undefined-file=${KORVANEL_WEB_DIR}/imports.txt
    -Wl,--export=korvanel_reserve -Wl,--export=korvanel_result_data
    -Wl,--export=korvanel_result_size -Wl,--export-if-defined=korvanel_make
    -Wl,--export-if-defined=korvanel_make_failure -Wl,--export-if-defined=korvanel_apply_failure
    -Wl,--export-if-defined=korvanel_apply -Wl,--export-if-defined=korvanel_records_applied
    -Wl,--export-if-defined=korvanel_is_patch_executable
    -Wl,--export-if-defined=korvanel_crc32_before -Wl,--export-if-defined=korvanel_crc32_after
    -Wl,--export-if-defined=korvanel_preview)

set(KORVANEL_WEB_LAYER_SOURCES
  ${KORVANEL_WEB_DIR}/linear_memory.cpp
  ${KORVANEL_WEB_DIR}/heap.cpp
  ${KORVANEL_WEB_DIR}/stored_files.cpp
  ${KORVANEL_WEB_DIR}/console.cpp
  ${KORVANEL_WEB_DIR}/exports.cpp)

function(korvanel_web_module name output)
  korvanel_add_cross_program(${name}
    COMPILER ${KORVANEL_WEB_CXX}
    COMPILE_FLAGS ${KORVANEL_WEB_CXX_FLAGS}
    LINK_FLAGS ${KORVANEL_WEB_LINK_FLAGS}
    LINK_DEPENDS ${KORVANEL_WEB_DIR}/imports.txt
    SOURCES ${KORVANEL_FORMAT_SOURCES} ${KORVANEL_WEB_LAYER_SOURCES} ${ARGN}
    OUTPUT ${output})
endfunction()

korvanel_web_module(web-patcher ${KORVANEL_WEB_MODULE_DIR}/patcher.wasm
                    ${KORVANEL_PAGE_PATCHER_SOURCES} ${KORVANEL_WEB_DIR}/patcher_main.cpp)
set(korvanel_web_embedded patcher=${KORVANEL_WEB_MODULE_DIR}/patcher.wasm)
set(korvanel_web_embedded_depends web-patcher ${KORVANEL_WEB_MODULE_DIR}/patcher.wasm)
# The page's stub choice `dos-windows` is the stub of build/korvanel,
# `linux` that of build/korvanel-native.
foreach(choice dos-windows linux)
  if(choice STREQUAL "linux")
    set(stub_target patcher-posix)
  else()
    set(stub_target patcher-dos-and-win32)
  endif()
  set(module ${KORVANEL_WEB_MODULE_DIR}/maker-${choice}.wasm)
  korvanel_add_maker_image(web-maker-${choice} STUB_TARGET ${stub_target}
                           PROGRAM korvanel_web_module OUTPUT ${module}
                           SOURCES ${KORVANEL_MAKER_SOURCES} ${KORVANEL_WEB_DIR}/maker_services.cpp
                                   ${KORVANEL_WEB_DIR}/maker_main.cpp)
  get_property(stub TARGET ${stub_target} PROPERTY KORVANEL_STUB)
  list(APPEND korvanel_web_embedded maker-${choice}=${module} stub-${choice}=${stub})
  list(APPEND korvanel_web_embedded_depends web-maker-${choice} ${module} ${stub_target}-stub
       ${stub})
endforeach()

add_executable(web_bundle ${CMAKE_SOURCE_DIR}/web/bundle_main.cpp
                          ${CMAKE_SOURCE_DIR}/web/base64.cpp)
target_include_directories(web_bundle PRIVATE ${CMAKE_SOURCE_DIR})

set(KORVANEL_WEB_PAGE_DIR ${CMAKE_BINARY_DIR}/web)
add_custom_command(
  OUTPUT ${KORVANEL_WEB_PAGE_DIR}/korvanel.js ${KORVANEL_WEB_PAGE_DIR}/index.html
  COMMAND ${CMAKE_COMMAND} -E make_directory ${KORVANEL_WEB_PAGE_DIR}
  COMMAND web_bundle ${KORVANEL_WEB_PAGE_DIR}/korvanel.js ${CMAKE_SOURCE_DIR}/web/korvanel.js
          ${korvanel_web_embedded}
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/web/index.html ${KORVANEL_WEB_PAGE_DIR}
  DEPENDS web_bundle ${CMAKE_SOURCE_DIR}/web/korvanel.js ${CMAKE_SOURCE_DIR}/web/index.html
          ${korvanel_web_embedded_depends}
  COMMENT "Writing the web page"
  VERBATIM)
add_custom_target(web-page ALL DEPENDS ${KORVANEL_WEB_PAGE_DIR}/korvanel.js
                                       ${KORVANEL_WEB_PAGE_DIR}/index.html)

install(DIRECTORY ${KORVANEL_WEB_PAGE_DIR}/ DESTINATION share/korvanel/web)
