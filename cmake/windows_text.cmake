# Writes the text file INPUT to OUTPUT with every line end a CR LF, as Notepad and the rest of
# Windows expect them, after the text file HEAD if one is given:
# cmake [-DHEAD=...] -DINPUT=... -DOUTPUT=... -P windows_text.cmake
set(text "")
if(DEFINED HEAD)
  file(READ "${HEAD}" text)
endif()
file(READ "${INPUT}" content)
string(APPEND text "${content}")
# A file that already ends its lines with CR LF keeps one CR a line.
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${OUTPUT}" "${text}")
