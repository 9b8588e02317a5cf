# Copies the reduction actions out of the generated parser, for the parser's
# own engine (see the engine at the end of qz.y), so that both engines run the
# one set of actions written in the grammar:
#   cmake -DPARSER=qz.tab.cpp -DOUTPUT=qz.actions.inc -P extract_actions.cmake
# The actions are the cases of the generated `switch (yyn)`; they refer to
# `yylhs.value`, `yystack_[k].value`, `impl` and `lexer`, which the engine
# provides under the same names.
file(READ "${PARSER}" _text)
string(FIND "${_text}" "switch (yyn)" _switch)
if(_switch EQUAL -1)
  message(FATAL_ERROR "no action switch in ${PARSER}")
endif()
string(SUBSTRING "${_text}" ${_switch} -1 _rest)
string(FIND "${_rest}" "\n  case " _first)
string(FIND "${_rest}" "\n            default:\n              break;" _last)
if(_first EQUAL -1 OR _last EQUAL -1 OR _last LESS _first)
  message(FATAL_ERROR "the action switch of ${PARSER} has an unexpected form")
endif()
math(EXPR _length "${_last} - ${_first}")
string(SUBSTRING "${_rest}" ${_first} ${_length} _cases)
string(REGEX REPLACE "\n#line [^\n]*" "" _cases "${_cases}")
string(FIND "${_cases}" "case 2: // program: stmts" _program)
if(_program EQUAL -1)
  message(FATAL_ERROR "the actions of ${PARSER} do not start with the program rule")
endif()
# The rules whose whole action is "$$ = last symbol": for a rule of one
# symbol the value passes through unchanged, and the engine reduces such a
# rule without running an action (it checks the rule's length itself). They
# are listed, comma-separated, when the file is included with
# QZ_PASS_THROUGH_RULES defined.
# (A matched text must hold no semicolon, the separator of CMake's lists: the
# action is replaced by a marker first, and a rule whose comment shows a
# semicolon is left out, which only leaves its action to run.)
string(REPLACE "{ yylhs.value = yystack_[0].value; }" "@PASS@" _marked "${_cases}")
string(REGEX MATCHALL "case [0-9]+: //[^\n;]*\n *@PASS@\n" _pass_cases "${_marked}")
set(_pass "")
foreach(_case IN LISTS _pass_cases)
  string(REGEX MATCH "^case ([0-9]+):" _m "${_case}")
  string(APPEND _pass "${CMAKE_MATCH_1}, ")
endforeach()
file(WRITE "${OUTPUT}" "// Generated from ${PARSER}: the grammar's reduction actions.\n"
     "#ifndef QZ_PASS_THROUGH_RULES\n${_cases}\n#else\n${_pass}\n#endif\n")
