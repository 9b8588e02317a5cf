// A stand-in lexer for the parser's tests: it replays a script of tokens,
// records every read, every syntax error and the program the start rule hands
// over, and never touches the code generator.
#pragma once

#include <cctype>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "arena.h"
#include "lexer.h"
#include "node.h"
#include "parser.h"
#include "tables.h"
#include "tokens.h"

namespace qz::testing {

struct ScriptToken {
  int code;
  Node* node;     // what the lexer stores in the value record; null: nothing
  std::string word;  // how the script wrote it, for the log
};

class ScriptLexer final : public QzLexer {
 public:
  // `script` is a list of words separated by blanks, each one token:
  //   - a name or keyword, as the real lexer gives them (keyword nodes carry
  //     their text; `number` is the keyword);
  //   - digits: a NUMBER literal; digits with a point: a DOUBLE literal;
  //   - a word in single quotes: a PHRASE;
  //   - an operator (`++`, `+=`, `<<=`, `??`, `$$`, `...`, `.`, `$`, ...):
  //     its token, with no node stored, as the real lexer reads them;
  //   - any other single character: its own code with a node of that kind;
  //   - `#N`: the raw code N with no node stored.
  // After the script the lexer returns end of input (0), however often asked.
  explicit ScriptLexer(std::string_view script) {
    std::size_t i = 0;
    while (i < script.size()) {
      if (script[i] == ' ') {
        ++i;
        continue;
      }
      std::size_t j = script.find(' ', i);
      if (j == std::string_view::npos) j = script.size();
      add(script.substr(i, j - i));
      i = j;
    }
  }

  ScriptLexer() = default;

  // Appends a token made by hand.
  void push(int code, Node* node, std::string word) {
    tokens.push_back({code, node, std::move(word)});
  }

  int Lex(QzSymType* yylval) override {
    ++reads;
    if (next >= tokens.size()) {
      log.push_back("lex $end");
      return 0;
    }
    const ScriptToken& t = tokens[next++];
    log.push_back("lex " + t.word);
    if (t.node != nullptr) yylval->node = t.node;
    return t.code;
  }

  void Error(std::string_view s) override {
    ++errors;
    log.push_back("error " + std::string(s));
  }

  // The node the script's token number `i` (from 0) stored, if any.
  Node* nodeOf(std::size_t i) const { return tokens.at(i).node; }

  Arena arena;
  std::vector<ScriptToken> tokens;
  std::size_t next = 0;
  int reads = 0;
  int errors = 0;
  int programs = 0;
  Node* program = nullptr;
  std::vector<std::string> log;

 private:
  void add(std::string_view w) {
    static constexpr std::pair<std::string_view, int> kOperators[] = {
        {"!", BANG},      {"!=", NE},      {"&", '&'},         {"&&", AND},
        {"&=", AMPEQ},    {"*", '*'},      {"*=", MULEQ},      {"+", '+'},
        {"++", INC},      {"+=", PLUSEQ},  {"-", '-'},         {"--", DEC},
        {"-=", MINUSEQ},  {"/", '/'},      {"/=", DIVEQ},      {"<", LT},
        {"<=", LE},       {"<<", LSHIFT},  {"<<=", LSHIFTEQ},  {"=", '='},
        {"==", EQ},       {">", GT},       {">=", GE},         {">>", RSHIFT},
        {">>=", RSHIFTEQ}, {"?", '?'},     {"??", QMARK2},     {"^", '^'},
        {"^=", XOREQ},    {"|", '|'},      {"||", OR},         {"|=", OREQ},
        {"~", '~'},       {"~~", REGEXEQ}, {".", '.'},         {"...", DOTDOTDOT},
        {"$", '$'},       {"$$", DOLLAR2},
    };
    std::string word(w);
    if (w.size() > 1 && w[0] == '#') {
      int code = 0;
      std::from_chars(w.data() + 1, w.data() + w.size(), code);
      push(code, nullptr, word);
      return;
    }
    for (const auto& [text, code] : kOperators) {
      if (w == text) {
        push(code, nullptr, word);
        return;
      }
    }
    const unsigned char c0 = static_cast<unsigned char>(w[0]);
    if (std::isalpha(c0) || c0 == '_') {
      if (const int code = lookupKeyword(w); code != 0) {
        Node* n = makeNodeOfType(arena, code);
        n->setStr(arena, w);
        push(code, n, word);
      } else {
        push(NAME, makeNodeOfName(arena, w), word);
      }
      return;
    }
    if (std::isdigit(c0)) {
      if (w.find('.') != std::string_view::npos) {
        push(DOUBLE, makeNodeDouble(arena, std::stod(word)), word);
      } else {
        push(NUMBER, makeNodeNumber(arena, std::stoll(word)), word);
      }
      return;
    }
    if (c0 == '\'') {
      push(PHRASE, makeNodePhrase(arena, w), word);
      return;
    }
    push(c0, makeNodeOfType(arena, c0), word);
  }
};

// The program handler of the tests: records the call on the script lexer.
inline void recordProgram(QzLexer* lexer, Node* program) {
  auto* script = static_cast<ScriptLexer*>(lexer);
  ++script->programs;
  script->program = program;
  script->log.push_back("program");
}

// Parses the script lexer's tokens with a fresh parser whose start rule
// records the program instead of translating it.
inline int parseScript(ScriptLexer& lex, QzParserImpl& parser) {
  parser.handleProgram = recordProgram;
  return parser.Parse(&lex);
}

// A compact picture of a small tree: a NAME node as its name, a NUMBER node
// as its value, a PHRASE as its text, another node as its kind (a token name,
// or a character in single quotes), followed by its children in brackets;
// NIL for a missing node.
inline std::string shape(const Node* n) {
  if (n == nullptr) return "NIL";
  std::string s;
  const int64_t k = n->stype();
  if (k == NAME) {
    s = std::string(n->name());
  } else if (k == NUMBER && n->childCount() == 0 && n->str().empty()) {
    s = std::to_string(n->num());
  } else if (k == PHRASE) {
    s = std::string(n->phr());
  } else if (k < 128) {
    s.push_back('\'');
    s.push_back(static_cast<char>(k));
    s.push_back('\'');
  } else {
    s = std::string(Token(k));
  }
  if (n->childCount() > 0) {
    s += "[";
    for (std::size_t i = 0; i < n->childCount(); ++i) {
      if (i > 0) s += ", ";
      s += shape(n->child(i));
    }
    s += "]";
  }
  return s;
}

}  // namespace qz::testing
