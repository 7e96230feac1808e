# Writes the commit of SOURCE_DIR to OUTPUT, touching it only when it changed;
# an empty file when there is no git or no commit.
execute_process(COMMAND git rev-parse HEAD
  WORKING_DIRECTORY ${SOURCE_DIR}
  OUTPUT_VARIABLE sha
  OUTPUT_STRIP_TRAILING_WHITESPACE
  ERROR_QUIET
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  set(sha "")
endif()
set(old "")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
endif()
if(NOT old STREQUAL "${sha}\n")
  file(WRITE ${OUTPUT} "${sha}\n")
endif()
