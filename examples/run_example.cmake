# Runs one example as README runs it, from the project root with the script's
# path as given there, in an emptied scratch folder (krvrun -C) so that the
# pictures and files it writes stay out of the source tree. The test fails
# with krvrun's own exit status and messages when the script fails.
file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH})
file(RELATIVE_PATH script ${ROOT} ${SCRIPT})
execute_process(COMMAND ${KRVRUN} -C ${SCRATCH} ${script} WORKING_DIRECTORY ${ROOT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "krvrun ${script} ended with status ${status}")
endif()
