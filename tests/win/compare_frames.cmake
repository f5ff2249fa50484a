# Renders the test frame with the Linux program and with the Windows one under wine, and fails
# unless the two PNG files are the same bytes.
file(MAKE_DIRECTORY ${OUT_DIR})
if(NOT EXISTS ${LINUX_PROGRAM})
  message(FATAL_ERROR "the Linux test-frame program is missing: ${LINUX_PROGRAM} (build the Linux tree first)")
endif()
execute_process(COMMAND ${LINUX_PROGRAM} ${OUT_DIR}/linux.png RESULT_VARIABLE rc_linux)
execute_process(COMMAND ${WINE} ${WIN_PROGRAM} ${OUT_DIR}/windows.png RESULT_VARIABLE rc_win
                INPUT_FILE /dev/null)
if(NOT rc_linux EQUAL 0 OR NOT rc_win EQUAL 0)
  message(FATAL_ERROR "rendering failed: Linux ${rc_linux}, Windows ${rc_win}")
endif()
file(SHA256 ${OUT_DIR}/linux.png linux_sum)
file(SHA256 ${OUT_DIR}/windows.png windows_sum)
if(NOT linux_sum STREQUAL windows_sum)
  message(FATAL_ERROR "the test frames differ: Linux ${linux_sum}, Windows ${windows_sum} (${OUT_DIR})")
endif()
message(STATUS "test frames match: ${linux_sum}")
