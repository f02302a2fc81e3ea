# Writes the manual page MANUAL to OUTPUT with VERSION in its title line, so that the page shows
# the version of the build it comes with while the source names none to forget:
# cmake -DMANUAL=... -DVERSION=... -DOUTPUT=... -P version_manual.cmake
file(READ "${MANUAL}" page)
string(REGEX REPLACE "^(\\.TH [^\n]* )tablejoin( \"User Commands\"\n)"
  "\\1\"tablejoin ${VERSION}\"\\2" versioned "${page}")
if(versioned STREQUAL page)
  message(FATAL_ERROR "${MANUAL} does not begin with a .TH line whose source field is tablejoin")
endif()
file(WRITE "${OUTPUT}" "${versioned}")
