# Runs one example script with krvrun in an emptied scratch folder; the test
# fails with krvrun's own exit status and messages when the script fails.
file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH})
execute_process(COMMAND ${KRVRUN} ${SCRIPT} WORKING_DIRECTORY ${SCRATCH} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "krvrun ${SCRIPT} ended with status ${status}")
endif()
