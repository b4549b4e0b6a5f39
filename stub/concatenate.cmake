# Writes OUTPUT as the concatenation of the '|'-separated files in PARTS and
# makes it executable. When the result is a PE file (it begins with "MZ"),
# CHECKSUM_TOOL (join_dos_and_windows) sets its checksum to the whole file's.
# The result appears under its name only when complete.
string(REPLACE "|" ";" parts "${PARTS}")
set(partial ${OUTPUT}.partial)
execute_process(COMMAND cat ${parts} OUTPUT_FILE ${partial} RESULT_VARIABLE failed)
file(READ ${partial} head LIMIT 2 HEX)
if(NOT failed AND head STREQUAL "4d5a")
  execute_process(COMMAND ${CHECKSUM_TOOL} --checksum ${partial} RESULT_VARIABLE failed)
endif()
if(failed)
  file(REMOVE ${partial})
  message(FATAL_ERROR "could not write ${OUTPUT}")
endif()
file(CHMOD ${partial} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
           WORLD_READ WORLD_EXECUTE)
file(RENAME ${partial} ${OUTPUT})
