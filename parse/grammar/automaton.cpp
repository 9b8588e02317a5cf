#include "automaton.h"

#include <cstddef>
#include <string_view>

namespace qz {
namespace {

// One state of the automaton: whether it reduces by default, and its action
// on each terminal symbol (numbered from 0, the internal token number minus
// one): 's' shift, 'r' reduce or accept by an entry of its own, 'e' refuse
// explicitly, '.' the default.
struct StateActions {
  bool defaultReduces;
  std::string_view actions;
};

constexpr StateActions kStates[] = {
#include "qz.states.inc"
};

constexpr int kStateCount = static_cast<int>(sizeof kStates / sizeof kStates[0]);

char actionOf(int state, int token) {
  if (state < 0 || state >= kStateCount) return '.';
  const std::string_view actions = kStates[state].actions;
  if (token < 1 || static_cast<std::size_t>(token) > actions.size()) return '.';
  return actions[static_cast<std::size_t>(token - 1)];
}

}  // namespace

int QzAutomaton::stateCount() { return kStateCount; }

bool QzAutomaton::defaultReduces(int state) {
  return state >= 0 && state < kStateCount && kStates[state].defaultReduces;
}

bool QzAutomaton::shifts(int state, int token) { return actionOf(state, token) == 's'; }

bool QzAutomaton::reducesExplicitly(int state, int token) { return actionOf(state, token) == 'r'; }

}  // namespace qz
