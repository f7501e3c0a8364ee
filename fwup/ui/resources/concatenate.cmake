# cmake -DOUTPUT=<file> -DINPUTS=<file;file...> -P concatenate.cmake: the inputs one after another,
# a blank line between two of them.
set(text "")
foreach(input IN LISTS INPUTS)
  file(READ ${input} part)
  if(NOT text STREQUAL "")
    string(APPEND text "\n")
  endif()
  string(APPEND text "${part}")
endforeach()
file(WRITE ${OUTPUT} "${text}")
