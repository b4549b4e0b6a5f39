# Writes OUTPUT as the concatenation of the '|'-separated files in PARTS and
# makes it executable. The result appears under its name only when complete.
string(REPLACE "|" ";" parts "${PARTS}")
set(partial ${OUTPUT}.partial)
execute_process(COMMAND cat ${parts} OUTPUT_FILE ${partial} RESULT_VARIABLE failed)
if(failed)
  file(REMOVE ${partial})
  message(FATAL_ERROR "could not write ${OUTPUT}")
endif()
file(CHMOD ${partial} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
           WORLD_READ WORLD_EXECUTE)
file(RENAME ${partial} ${OUTPUT})
