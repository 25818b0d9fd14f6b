# cmake -DZQ_OUT=out -DZQ_IN="a|b|..." -P zq_concat.cmake: writes the files of ZQ_IN, in order,
# one after the other into ZQ_OUT (used by zq_logic_deck to join a deck's text sources).
string(REPLACE "|" ";" inputs "${ZQ_IN}")
set(text "")
foreach(f IN LISTS inputs)
  file(READ ${f} part)
  string(APPEND text "${part}\n")
endforeach()
file(WRITE ${ZQ_OUT} "${text}")
