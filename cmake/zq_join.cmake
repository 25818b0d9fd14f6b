# Joins text files: cmake -DOUTPUT=out -DINPUTS="a|b|c" -P zq_join.cmake
string(REPLACE "|" ";" inputs "${INPUTS}")
set(text "")
foreach(f IN LISTS inputs)
  file(READ ${f} part)
  string(APPEND text "${part}")
endforeach()
file(WRITE ${OUTPUT} "${text}")
