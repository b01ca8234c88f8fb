# Writes a text file as Windows' own programs read it, with CR LF line
# ends: a text as it stands, or (with MANUAL set) the man page rendered as
# plain UTF-8 text by groff, without bold, underlining or overstriking.
#
#   cmake -D IN=README.md -D OUT=README.txt -P cmake/windows-text.cmake
#   cmake -D IN=klangix.1 -D OUT=klangix.txt -D MANUAL=ON -P cmake/windows-text.cmake
if(MANUAL)
  find_program(GROFF groff)
  if(NOT GROFF)
    message(FATAL_ERROR "the manual for Windows is rendered with groff (Debian package groff-base)")
  endif()
  # No hyphenation (HY 0): a word split in a file is found by no search.
  execute_process(COMMAND "${GROFF}" -t -man -Tutf8 -P-cbou -rHY=0 -ww "${IN}"
    OUTPUT_VARIABLE text ERROR_VARIABLE errors RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT errors STREQUAL "")
    message(FATAL_ERROR "groff cannot render ${IN}: ${errors}")
  endif()
  # One empty line where the terminal's pager would squeeze more.
  string(REGEX REPLACE "\n\n\n+" "\n\n" text "${text}")
else()
  file(READ "${IN}" text)
endif()
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${OUT}" "${text}")
