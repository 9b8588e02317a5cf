# Checks the grammar's automaton against the expected figures, from the
# report that the parser generator writes beside the parser:
#   cmake -DREPORT=qz.output -DSTAMP=file -DSTATES=n -DSHIFT_REDUCE=n
#         -DREDUCE_REDUCE=n -P check_automaton.cmake
# Fails when a figure differs; touches STAMP when all agree.
file(STRINGS "${REPORT}" _states REGEX "^State [0-9]+$")
list(LENGTH _states _state_count)

set(_sr 0)
set(_rr 0)
file(STRINGS "${REPORT}" _conflicts REGEX "^State [0-9]+ conflicts:")
foreach(line IN LISTS _conflicts)
  if(line MATCHES "([0-9]+) shift/reduce")
    math(EXPR _sr "${_sr} + ${CMAKE_MATCH_1}")
  endif()
  if(line MATCHES "([0-9]+) reduce/reduce")
    math(EXPR _rr "${_rr} + ${CMAKE_MATCH_1}")
  endif()
endforeach()

set(_failed FALSE)

# The parser's own engine ends the parse at the first syntax error, as the
# generated engine does when no state shifts the error token: a grammar with
# error rules needs the engine to recover first.
file(STRINGS "${REPORT}" _error_shifts REGEX "^    error +shift, and go to state")
if(_error_shifts)
  message(SEND_ERROR "grammar automaton: a state shifts the error token, which the parser's engine does not recover from")
  set(_failed TRUE)
endif()
foreach(figure IN ITEMS "STATES;_state_count;states"
                        "SHIFT_REDUCE;_sr;shift/reduce conflicts"
                        "REDUCE_REDUCE;_rr;reduce/reduce conflicts")
  list(GET figure 0 _want_var)
  list(GET figure 1 _got_var)
  list(GET figure 2 _what)
  if(NOT "${${_got_var}}" STREQUAL "${${_want_var}}")
    message(SEND_ERROR "grammar automaton: ${${_got_var}} ${_what}, expected ${${_want_var}}")
    set(_failed TRUE)
  endif()
endforeach()
if(_failed)
  message(FATAL_ERROR "the grammar's automaton changed; see ${REPORT}")
endif()
file(TOUCH "${STAMP}")
