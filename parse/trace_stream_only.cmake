# Writes the generated parser without the standard stream objects:
#   cmake -DIN_CPP=qz.gen.cpp -DIN_HPP=qz.gen.hpp -DOUT_CPP=qz.tab.cpp
#         -DOUT_HPP=qz.tab.hpp -P trace_stream_only.cmake
# The generated parser includes <iostream> and traces to the standard error
# stream object until told otherwise. Either drags the set-up of all the
# standard streams and their locales into every run of the translator (a
# quarter of a megabyte of resident memory with the C++ runtime linked in),
# though only the parser's trace ever writes to a stream, and that trace goes
# to the console's own stream (`traceStream`). The copy includes <ostream>
# instead and starts on that stream; nothing else changes.
file(READ "${IN_HPP}" _hpp)
file(READ "${IN_CPP}" _cpp)
get_filename_component(_in_hpp_name "${IN_HPP}" NAME)
get_filename_component(_out_hpp_name "${OUT_HPP}" NAME)

# Replaces `what` by `with` in the variable `var`, which must hold it exactly
# `times` times.
function(replace_exactly var what with times)
  string(REPLACE "${what}" "" _without "${${var}}")
  string(LENGTH "${${var}}" _all)
  string(LENGTH "${_without}" _rest)
  string(LENGTH "${what}" _one)
  math(EXPR _found "(${_all} - ${_rest}) / ${_one}")
  if(NOT _found EQUAL ${times})
    message(FATAL_ERROR "expected ${times} of '${what}' in the generated parser, found ${_found}")
  endif()
  string(REPLACE "${what}" "${with}" _done "${${var}}")
  set(${var} "${_done}" PARENT_SCOPE)
endfunction()

replace_exactly(_hpp "# include <iostream>" "# include <ostream>" 1)
replace_exactly(_cpp "yycdebug_ (&std::cerr)" "yycdebug_ (&traceStream ())" 1)
replace_exactly(_cpp "if (false) std::cerr" "if (false) (*yycdebug_)" 1)
replace_exactly(_cpp "#include \"${_in_hpp_name}\"" "#include \"${_out_hpp_name}\"" 1)
foreach(_left IN ITEMS "iostream" "std::cerr" "std::cout" "std::clog")
  string(FIND "${_hpp}${_cpp}" "${_left}" _at)
  if(NOT _at EQUAL -1)
    message(FATAL_ERROR "the generated parser still names ${_left}")
  endif()
endforeach()
file(WRITE "${OUT_HPP}" "${_hpp}")
file(WRITE "${OUT_CPP}" "${_cpp}")
