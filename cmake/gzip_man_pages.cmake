# Run by CPack on its staging tree before it builds a package: compresses the manual pages
# there with `gzip -9n`, as Debian packages ship them. A plain `cmake --install` never runs
# this, so an installed tree keeps the page uncompressed.

file(GLOB_RECURSE pages "${CPACK_TEMPORARY_DIRECTORY}/*/share/man/man[1-9]/*.[1-9]")
foreach(page IN LISTS pages)
  execute_process(COMMAND gzip -9nf "${page}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip failed on ${page}")
  endif()
endforeach()
