# Renders the manual page MANUAL into OUTPUT as plain ASCII text with GROFF, for a system
# without man: cmake -DGROFF=... -DMANUAL=... -DOUTPUT=... -P render_manual.cmake
execute_process(
  COMMAND "${GROFF}" -man -Tascii -P-cbou "${MANUAL}"
  OUTPUT_FILE "${OUTPUT}"
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "groff could not render ${MANUAL}: ${status}")
endif()
