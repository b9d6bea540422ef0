# Writes a harmless stand-in firmware job of exactly 4,156,847 bytes: UEL, then only PJL
# COMMENT lines, then UEL. A printer that receives it prints nothing and changes nothing.
# Usage: cmake -DOUT=<file> -P make-firmware.cmake
if(NOT OUT)
  message(FATAL_ERROR "make-firmware.cmake needs -DOUT=<file>")
endif()
set(total 4156847)
string(ASCII 27 esc)
set(uel "${esc}%-12345X")
string(LENGTH "${uel}" uel_len)
set(line "@PJL COMMENT placeholder firmware job: nothing to update\n")
string(LENGTH "${line}" line_len)
math(EXPR body "${total} - 2 * ${uel_len}")
math(EXPR count "${body} / ${line_len} - 1")
math(EXPR last "${body} - ${count} * ${line_len}")  # between one and two lines long
math(EXPR pad "${last} - 14")                      # "@PJL COMMENT " and the line feed
string(REPEAT "${line}" ${count} lines)
string(REPEAT "-" ${pad} filler)
file(WRITE "${OUT}" "${uel}${lines}@PJL COMMENT ${filler}\n${uel}")
file(SIZE "${OUT}" size)
if(NOT size EQUAL total)
  message(FATAL_ERROR "stand-in firmware job is ${size} bytes, expected ${total}")
endif()
