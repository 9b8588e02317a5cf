// What the grammar's automaton does in each state, as far as the long
// syntax-error text needs it.
#pragma once

namespace qz {

// States are numbered from 0; tokens are given by their internal number, the
// position in QzToknames counted from 1. The figures come from the parser
// generator's XML report, turned into a table when the grammar is built.
struct QzAutomaton {
  // Number of states, the start state and the state after end of input
  // included.
  static int stateCount();
  // Whether the state's action for a token it cannot shift or reduce on
  // explicitly is a reduction (false: a syntax error).
  static bool defaultReduces(int state);
  // Whether the state shifts the token.
  static bool shifts(int state, int token);
  // Whether the state reduces on the token by an entry of its own (not by its
  // default).
  static bool reducesExplicitly(int state, int token);
};

}  // namespace qz
