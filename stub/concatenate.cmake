# Writes OUTPUT as the concatenation of the '|'-separated files in PARTS and
# makes it executable. When CHECKSUM_TOOL (join_dos_and_windows) is given, the
# result is a PE file and the tool sets its checksum to the whole file's.
# The result appears under its name only when complete.
string(REPLACE "|" ";" parts "${PARTS}")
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
