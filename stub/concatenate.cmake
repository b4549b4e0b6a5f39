# Writes OUTPUT as the concatenation of the '|'-separated files in PARTS and
# makes it executable. When CHECKSUM_TOOL (join_dos_and_windows) is given, the
# result is a PE file and the tool sets its checksum to the whole file's.
# The result appears under its name only when complete.
#
# BUILDS, when given, names the program images in the first part and the stub
# constants each was compiled with ("IMAGE=CONSTANTS", '|'-separated); the
# last part is the stub. A maker finds its stub by that length counted back
# from its file's end, so a maker whose length is not its stub's would only
# fail when run ("Error loading program."): the build stops here instead,
# when a constant is not the stub's size, or an image is older than its
# constants (not rebuilt since they changed).
string(REPLACE "|" ";" parts "${PARTS}")
string(REPLACE "|" ";" builds "${BUILDS}")
list(GET parts -1 stub)
file(SIZE ${stub} stub_size)
foreach(build IN LISTS builds)
  string(REGEX REPLACE "=[^=]*$" "" image "${build}")
  string(REGEX REPLACE ".*=" "" constants "${build}")
  file(STRINGS ${constants} definition REGEX "stub_length = [0-9]+")
  string(REGEX MATCH "stub_length = ([0-9]+)" definition "${definition}")
  set(length "${CMAKE_MATCH_1}")
  if(NOT length STREQUAL stub_size)
    message(FATAL_ERROR "${image} was built for a stub of ${length} bytes (${constants}), but "
                        "the stub ${stub} appended to make ${OUTPUT} has ${stub_size} bytes")
  endif()
  if(NOT ${image} IS_NEWER_THAN ${constants})
    message(FATAL_ERROR "${image} is older than ${constants}, the stub constants it is built "
                        "with: it was not rebuilt for the stub appended to make ${OUTPUT}")
  endif()
endforeach()
set(partial ${OUTPUT}.partial)
execute_process(COMMAND cat ${parts} OUTPUT_FILE ${partial} RESULT_VARIABLE failed)
if(NOT failed AND CHECKSUM_TOOL)
  execute_process(COMMAND ${CHECKSUM_TOOL} --checksum ${partial} RESULT_VARIABLE failed)
endif()
if(failed)
  file(REMOVE ${partial})
  message(FATAL_ERROR "could not write ${OUTPUT}")
endif()
file(CHMOD ${partial} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
           WORLD_READ WORLD_EXECUTE)
file(RENAME ${partial} ${OUTPUT})
