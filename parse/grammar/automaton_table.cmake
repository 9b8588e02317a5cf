# Writes what the long syntax-error text needs to know of each state of the
# grammar's automaton, read from the XML report that the parser generator
# writes beside the parser:
#   cmake -DREPORT=qz.xml -DOUTPUT=qz.states.inc -P automaton_table.cmake
# One initializer per state, in state order: whether the state reduces by
# default, then one character per terminal symbol, by symbol number: 's' the
# state shifts it, 'r' it reduces (or accepts) on it by an entry of its own,
# 'e' it refuses it explicitly (a non-associative operator), '.' the default
# applies.
file(READ "${REPORT}" _xml)
# Symbol names may hold the list separator and brackets; they are kept
# escaped while the text is cut into lists.
string(REPLACE ";" "@s" _xml "${_xml}")
string(REPLACE "[" "@l" _xml "${_xml}")
string(REPLACE "]" "@r" _xml "${_xml}")

string(REGEX MATCHALL "<terminal symbol-number=\"[0-9]+\" token-number=\"[0-9]+\" name=\"[^\"]*\""
  _terminals "${_xml}")
if(NOT _terminals)
  message(FATAL_ERROR "no terminal symbols in ${REPORT}")
endif()
# The report leaves out the undefined token, so the symbols run to the
# highest number listed.
set(_last 0)
foreach(_t IN LISTS _terminals)
  string(REGEX MATCH "symbol-number=\"([0-9]+)\".*name=\"([^\"]*)\"" _ "${_t}")
  set("_number_of_${CMAKE_MATCH_2}" ${CMAKE_MATCH_1})
  if(CMAKE_MATCH_1 GREATER _last)
    set(_last ${CMAKE_MATCH_1})
  endif()
endforeach()

# The automaton's states, each up to the next.
string(FIND "${_xml}" "<automaton>" _at)
string(SUBSTRING "${_xml}" ${_at} -1 _automaton)
string(REPLACE "<state number=\"" ";" _states "${_automaton}")
list(POP_FRONT _states)

set(_out "")
set(_expected 0)
foreach(_state IN LISTS _states)
  string(REGEX MATCH "^[0-9]+" _number "${_state}")
  if(NOT _number EQUAL _expected)
    message(FATAL_ERROR "state ${_number} found where state ${_expected} was expected")
  endif()
  math(EXPR _expected "${_expected} + 1")
  foreach(_i RANGE ${_last})
    set(_cell_${_i} ".")
  endforeach()
  set(_default false)
  string(REGEX MATCHALL "<transition type=\"shift\" symbol=\"[^\"]*\"" _shifts "${_state}")
  foreach(_s IN LISTS _shifts)
    string(REGEX MATCH "symbol=\"([^\"]*)\"" _ "${_s}")
    set(_cell_${_number_of_${CMAKE_MATCH_1}} "s")
  endforeach()
  string(REGEX MATCHALL "<error symbol=\"[^\"]*\"" _errors "${_state}")
  foreach(_e IN LISTS _errors)
    string(REGEX MATCH "symbol=\"([^\"]*)\"" _ "${_e}")
    set(_cell_${_number_of_${CMAKE_MATCH_1}} "e")
  endforeach()
  string(REGEX MATCHALL "<reduction symbol=\"[^\"]*\" rule=\"[^\"]*\" enabled=\"true\""
    _reductions "${_state}")
  foreach(_r IN LISTS _reductions)
    string(REGEX MATCH "symbol=\"([^\"]*)\"" _ "${_r}")
    if(CMAKE_MATCH_1 STREQUAL "$default")
      set(_default true)
    else()
      set(_cell_${_number_of_${CMAKE_MATCH_1}} "r")
    endif()
  endforeach()
  set(_cells "")
  foreach(_i RANGE ${_last})
    string(APPEND _cells "${_cell_${_i}}")
  endforeach()
  string(APPEND _out "{${_default}, \"${_cells}\"},\n")
endforeach()
file(WRITE "${OUTPUT}" "${_out}")
