/* The Qz grammar: tokens, operator precedence, the productions in their
 * fixed order, and the actions that build the syntax tree.
 *
 * Generated into a reentrant LALR(1) parser class `qz::QzGrammar`. The parser
 * object `QzParserImpl` (parser.h) drives it: it owns the value record that
 * the lexer fills, the arena that the actions allocate from, and the side
 * stack on which statement lists are flattened.
 */

%require "3.8"
%language "c++"
%skeleton "lalr1.cc"

%define api.namespace {qz}
%define api.parser.class {QzGrammar}
/* Every symbol's value is a node or none; a plain pointer keeps the value
 * trivially copyable from the lexer's record onto the value stack. */
%define api.value.type {qz::Node*}
/* The long error text lists the expected tokens in the order of the token
 * name list, which the parser builds itself (see QzErrorMessage). */
%define parse.error custom
%define parse.trace
/* No lookahead correction: the error must be found only after the default
 * reductions have run, so that a stray closer at the outermost level lets the
 * program be translated first. */
%define parse.lac none
%define lr.default-reduction most

%parse-param {qz::QzParserImpl& impl} {qz::QzLexer* lexer}
%lex-param {qz::QzParserImpl& impl} {qz::QzLexer* lexer}

/* Conflicts. Two rules win over the call rules that are complete at the
 * same place: task f(x) and task a.b(x) reduce as tasks (rules 71 and 72,
 * before 73 and 74); that is a reduce/reduce conflict on every lookahead of
 * the two states. Every other conflict is a shift/reduce that no precedence
 * decides and that is settled by shifting: statements need no separator; the
 * dangling else; calls, indexing, selection and `in` after an operand; the
 * loop variable of for-in; a keyword after a floating-point literal; the
 * equals sign after the key of an array item. A deterministic parser cannot
 * declare expected reduce/reduce conflicts, so the build checks both counts,
 * and the number of states, against the generated report (see the grammar's
 * block in CMakeLists.txt): any change to the automaton breaks the build. */

%code requires {
#include <iosfwd>

#include "node.h"

namespace qz {
struct QzParserImpl;
class QzLexer;
// Standard output as a stream, where the generated engine's trace goes.
std::ostream& traceStream();
}  // namespace qz
}

%code provides {
namespace qz {

// The automaton's decisions, read from the generated tables. States are
// numbered from 0; tokens are given by their internal number, the position
// in QzToknames counted from 1.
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

// Runs the grammar over the lexer's tokens with the parser's own engine: the
// same automaton, the same decisions in the same order and the same actions
// as the generated engine, without its tracing and its symbol records. Used
// whenever no trace is asked for; returns what the generated engine's parse
// returns.
int QzRunEngine(QzParserImpl& impl, QzLexer* lexer);

}  // namespace qz
}

%code {
#include <optional>

#include "lexer.h"
#include "mapped_stack.h"
#include "parser.h"
#include "token_pipeline.h"

namespace qz {

// Reads the next token for the engine (see parser.cpp).
int yylex(Node** yylval, QzParserImpl& impl, QzLexer* lexer);

namespace {

// "leaf K": a node of kind K with an empty child list. Such a leaf is never
// changed, so one shared leaf per kind serves every place.
Node* leaf(QzParserImpl&, int64_t kind) { return sharedLeaf(kind); }

// "new K [a, b, ...]": exactly the given entries, null entries included.
template <typename... Kids>
Node* inner(QzParserImpl& p, int64_t kind, Kids... kids) {
  return makeNodeWith(p.arena(), kind, kids...);
}

}  // namespace
}  // namespace qz
}

/* Token codes are the lexer's own: the named tokens from 57346 in their
 * fixed order, single characters as themselves. The declaration order is the
 * order of the token name list QzToknames, so the generated symbol numbers
 * are that list's positions minus one. */
%token VAR 57346 UNDEF 57347 MACRO 57348 QMARK2 57349 DOLLAR2 57350
%token WHILE 57351 DOTDOTDOT 57352 IF 57353 ELSE 57354 FOR 57355
%token SYM_IN 57356 BEINGREAD 57357 EVAL 57358 BREAK 57359 CONTINUE 57360
%token TASK 57361 SYM_DELETE 57362 UNDEFINE 57363 RETURN 57364 FUNC 57365
%token DEFINED 57366 NARGS 57367 TYPEOF 57368 XY 57369 DUR 57370 VOL 57371
%token TIME 57372 CHAN 57373 PITCH 57374 LENGTH 57375 NUMBER 57376
%token TYPE 57377 ATTRIB 57378 FLAGS 57379 VARG 57380 PORT 57381
%token PHRASE 57382 STRING 57383 NAME 57384 INTEGER 57385 OBJECT 57386
%token DOUBLE 57387 STMTSEQUENCE 57388 SELECTION 57389 FUNCCALL 57390
%token PRMLIST 57391 PARAM 57392 ARRITEMEQ 57393 EQUALS 57394
%token PLUSEQ 57395 MINUSEQ 57396 MULEQ 57397 DIVEQ 57398 AMPEQ 57399
%token INC 57400 DEC 57401 PREINC 57402 PREDEC 57403 POSTINC 57404
%token POSTDEC 57405 OREQ 57406 XOREQ 57407 RSHIFTEQ 57408 LSHIFTEQ 57409
%token '$' '=' '?' ':' OR 57410 AND 57411 '|' '^' '&'
%token GT 57412 GE 57413 LT 57414 LE 57415 EQ 57416 NE 57417 REGEXEQ 57418
%token LSHIFT 57419 RSHIFT 57420 '+' '-' '*' '/' UNARYMINUS 57421 BANG 57422
%token '~' '%' '.' ';' '(' ')' '{' '}' '[' ']' ','

/* Precedence, lowest first. The assignment operators and the prefix
 * operators have a level but no associativity: no conflict is ever decided
 * between two members of the same one of these levels. */
%precedence '=' PLUSEQ MINUSEQ MULEQ DIVEQ OREQ AMPEQ XOREQ RSHIFTEQ LSHIFTEQ
%left '?' ':'
%left OR
%left AND
%left '|'
%left '^'
%left '&'
%nonassoc GT GE LT LE EQ NE REGEXEQ
%left LSHIFT RSHIFT
%left '+' '-'
%left '*' '/'
%precedence UNARYMINUS BANG '~'
%left '%' '.'
%left INC DEC

%start program

%%

program
  : stmts                     { $$ = impl.closeSequence($1); impl.handOver(lexer, $$); }
  ;

stmts
  : %empty                    { $$ = nullptr; }
  | stmt stmts                { $$ = impl.prependStatement($1, $2); }
  ;

optstmt
  : %empty                    { $$ = nullptr; }
  | simplestmt                { $$ = $1; }
  ;

stmt
  : ';'                       { $$ = leaf(impl, ';'); }
  | simplestmt                { $$ = $1; }
  ;

simplestmt
  : expr                      { $$ = $1; }
  | RETURN '(' ')'            { $$ = leaf(impl, RETURN); }
  | RETURN '(' expr ')'       { $$ = inner(impl, RETURN, $3); }
  | BREAK                     { $$ = leaf(impl, BREAK); }
  | CONTINUE                  { $$ = leaf(impl, CONTINUE); }
  ;

expr
  : '{' stmts '}'             { $$ = impl.closeSequence($2); }
  | SYM_DELETE expr           { $$ = inner(impl, SYM_DELETE, $2); }
  | WHILE '(' expr ')' stmt   { $$ = inner(impl, WHILE, $3, $5); }
  | FOR '(' optstmt ';' optexpr ';' optstmt ')' stmt
                              { $$ = inner(impl, FOR, $3, $5, $7, $9); }
  | FOR '(' varname SYM_IN expr ')' stmt
                              { $$ = inner(impl, FOR, $3, $5, $7); }
  | IF '(' expr ')' stmt      { $$ = inner(impl, IF, $3, $5); }
  | IF '(' expr ')' stmt ELSE stmt
                              { $$ = inner(impl, IF, $3, $5, $7); }
  | UNDEFINE varname          { $$ = inner(impl, UNDEFINE, $2); }
  | UNDEFINE '(' varname ')'  { $$ = inner(impl, UNDEFINE, $3); }
  | '[' arritems ']'          { $$ = inner(impl, '[', $2); }
  | INTEGER                   { $$ = $1; }
  | DOUBLE                    { $$ = $1; }
  | STRING                    { $$ = $1; }
  | PHRASE                    { $$ = $1; }
  | varname                   { $$ = $1; }
    /* The lexer stores no node for ??, so it gets a leaf of its own rather
     * than the node of whatever token came before it. */
  | QMARK2                    { $$ = leaf(impl, QMARK2); }
    /* The literal's own value is dropped: the node holds only the attribute. */
  | DOUBLE attrname           { $$ = inner(impl, DOUBLE, $2); }
  | expr '[' expr ']'         { $$ = inner(impl, '[', $1, $3); }
  | expr '{' expr '}'         { $$ = inner(impl, SELECTION, $1, $3); }
  | expr '?' expr ':' expr    { $$ = inner(impl, '?', $1, $3, $5); }
  | '(' expr ')'              { $$ = inner(impl, '(', $2); }
  | DEFINED '(' varname ')'   { $$ = inner(impl, DEFINED, $3); }
    /* Neither $ nor $$ carries a node of its own: each gets a fresh leaf. */
  | DEFINED '(' '$' ')'       { $$ = inner(impl, DEFINED, leaf(impl, '$')); }
  | DEFINED '(' DOLLAR2 ')'   { $$ = inner(impl, DEFINED, leaf(impl, DOLLAR2)); }
  | DEFINED varname           { $$ = inner(impl, DEFINED, $2); }
  | expr '%' expr             { $$ = inner(impl, '%', $1, $3); }
  | expr '+' expr             { $$ = inner(impl, '+', $1, $3); }
  | expr '-' expr             { $$ = inner(impl, '-', $1, $3); }
  | expr '*' expr             { $$ = inner(impl, '*', $1, $3); }
  | expr '/' expr             { $$ = inner(impl, '/', $1, $3); }
  | expr '|' expr             { $$ = inner(impl, '|', $1, $3); }
  | expr '&' expr             { $$ = inner(impl, '&', $1, $3); }
  | expr '^' expr             { $$ = inner(impl, '^', $1, $3); }
  | expr LSHIFT expr          { $$ = inner(impl, LSHIFT, $1, $3); }
  | expr RSHIFT expr          { $$ = inner(impl, RSHIFT, $1, $3); }
  | '-' expr %prec UNARYMINUS { $$ = inner(impl, UNARYMINUS, $2); }
  | '~' expr                  { $$ = inner(impl, '~', $2); }
  | expr GT expr              { $$ = inner(impl, GT, $1, $3); }
  | expr LT expr              { $$ = inner(impl, LT, $1, $3); }
  | expr GE expr              { $$ = inner(impl, GE, $1, $3); }
  | expr LE expr              { $$ = inner(impl, LE, $1, $3); }
  | expr EQ expr              { $$ = inner(impl, EQ, $1, $3); }
  | expr REGEXEQ expr         { $$ = inner(impl, REGEXEQ, $1, $3); }
  | expr NE expr              { $$ = inner(impl, NE, $1, $3); }
  | BANG expr                 { $$ = inner(impl, BANG, $2); }
  | expr SYM_IN expr          { $$ = inner(impl, SYM_IN, $1, $3); }
  | expr AND expr             { $$ = inner(impl, AND, $1, $3); }
  | expr OR expr              { $$ = inner(impl, OR, $1, $3); }
  | expr assignop expr        { $$ = impl.assignment($1, $2, $3); }
    /* The operator token carries no node: its value is the node of the last
     * token that had one (x++ gives INC [x, x]). */
  | expr INC                  { $$ = inner(impl, INC, $1, $2); }
  | expr DEC                  { $$ = inner(impl, DEC, $1, $2); }
  | INC expr                  { $$ = inner(impl, PREINC, $2, $1); }
  | DEC expr                  { $$ = inner(impl, PREDEC, $2, $1); }
  | EVAL expr                 { $$ = inner(impl, EVAL, $2); }
  | '$'                       { $$ = leaf(impl, '$'); }
  | DOLLAR2                   { $$ = leaf(impl, DOLLAR2); }
  | OBJECT                    { $$ = $1; }
  | expr '.' attrname         { $$ = inner(impl, '.', $1, $3); }
  | TASK varname '(' arglist ')'
                              { $$ = inner(impl, TASK, $2, $4); }
  | TASK expr '(' arglist ')' { $$ = inner(impl, TASK, $2, $4); }
  | varname '(' arglist ')'   { $$ = inner(impl, FUNCCALL, $1, $3); }
  | expr '(' arglist ')'      { $$ = inner(impl, FUNCCALL, $1, $3); }
  | NARGS '(' ')'             { $$ = $1; }
  | TYPEOF '(' expr ')'       { $$ = inner(impl, TYPEOF, $3); }
  | XY '(' expr ',' expr ')'  { $$ = inner(impl, XY, $3, $5); }
  | XY '(' expr ',' expr ',' expr ',' expr ')'
                              { $$ = inner(impl, XY, $3, $5, $7, $9); }
  | FUNC '(' expr ')'         { $$ = inner(impl, FUNC, $3); }
  | FUNC varname '(' paramlist ')' '{' stmts '}'
                              { $$ = inner(impl, FUNC, $2, $4, impl.closeSequence($7)); }
  | FUNC varname '{' stmts '}'
                              { $$ = inner(impl, FUNC, $2, impl.closeSequence($4)); }
  | FUNC qmarkname '(' paramlist ')' '{' stmts '}'
                              { $$ = inner(impl, FUNC, $2, $4, impl.closeSequence($7)); }
  | FUNC qmarkname '{' stmts '}'
                              { $$ = inner(impl, FUNC, $2, impl.closeSequence($4)); }
  ;

attrname
  : VOL                       { $$ = $1; }
  | DUR                       { $$ = $1; }
  | CHAN                      { $$ = $1; }
  | PORT                      { $$ = $1; }
  | TIME                      { $$ = $1; }
  | PITCH                     { $$ = $1; }
  | LENGTH                    { $$ = $1; }
  | TYPE                      { $$ = $1; }
  | ATTRIB                    { $$ = $1; }
  | FLAGS                     { $$ = $1; }
  | NUMBER                    { $$ = $1; }
  ;

assignop
  : PLUSEQ                    { $$ = leaf(impl, PLUSEQ); }
  | MINUSEQ                   { $$ = leaf(impl, MINUSEQ); }
  | MULEQ                     { $$ = leaf(impl, MULEQ); }
  | DIVEQ                     { $$ = leaf(impl, DIVEQ); }
  | OREQ                      { $$ = leaf(impl, OREQ); }
  | AMPEQ                     { $$ = leaf(impl, AMPEQ); }
  | XOREQ                     { $$ = leaf(impl, XOREQ); }
  | RSHIFTEQ                  { $$ = leaf(impl, RSHIFTEQ); }
  | LSHIFTEQ                  { $$ = leaf(impl, LSHIFTEQ); }
  | '='                       { $$ = leaf(impl, '='); }
  ;

optexpr
  : %empty                    { $$ = nullptr; }
  | expr                      { $$ = $1; }
  ;

qmarkname
  : '?'                       { $$ = leaf(impl, '?'); }
  ;

paramlist
  : %empty                    { $$ = nullptr; }
  | param                     { $$ = inner(impl, PRMLIST, $1, nullptr); }
  | DOTDOTDOT                 { $$ = inner(impl, DOTDOTDOT, leaf(impl, DOTDOTDOT), nullptr); }
  | param ',' paramlist       { $$ = inner(impl, PRMLIST, $1, $3); }
  ;

param
  : varname                   { $$ = inner(impl, PARAM, $1); }
  ;

arglist
  : %empty                    { $$ = nullptr; }
  | exprlist                  { $$ = $1; }
  | DOTDOTDOT                 { $$ = leaf(impl, DOTDOTDOT); }
  | exprlist ',' DOTDOTDOT    { $$ = inner(impl, DOTDOTDOT, $1); }
  | VARG '(' expr ')'         { $$ = inner(impl, VARG, $3); }
  | exprlist ',' VARG '(' expr ')'
                              { $$ = inner(impl, VARG, $1, $5); }
  ;

exprlist
  : expr                      { $$ = $1; }
  | exprlist ',' expr         { $$ = inner(impl, ',', $1, $3); }
  ;

arritem
  : expr '=' expr             { $$ = inner(impl, ARRITEMEQ, $1, $3); }
  ;

arritems
  : %empty                    { $$ = nullptr; }
  | arritem                   { $$ = $1; }
  | arritems ',' arritem      { $$ = inner(impl, ',', $1, $3); }
  ;

varname
  : NAME                      { $$ = $1; }
  | VOL                       { $$ = $1; }
  | DUR                       { $$ = $1; }
  | CHAN                      { $$ = $1; }
  | PORT                      { $$ = $1; }
  | TIME                      { $$ = $1; }
  | PITCH                     { $$ = $1; }
  | LENGTH                    { $$ = $1; }
  | TYPE                      { $$ = $1; }
  | ATTRIB                    { $$ = $1; }
  | FLAGS                     { $$ = $1; }
  | NUMBER                    { $$ = $1; }
  ;

%%

namespace qz {

void QzGrammar::report_syntax_error(const context&) const {
  lexer->Error(QzErrorMessage(yystack_[0].state, impl.lookaheadToken()));
}

void QzGrammar::error(const std::string& msg) { lexer->Error(msg); }

namespace {
struct TableReaderTag {};
}  // namespace

// The tables are private to the generated parser class, and only its members
// and nested classes may read them. The reader is therefore a nested class:
// an explicit instance of the class's nested symbol template, for a tag type
// that nothing else uses.
template <>
struct QzGrammar::basic_symbol<TableReaderTag> {
  static constexpr int stateCount = static_cast<int>(sizeof yypact_ / sizeof yypact_[0]);

  // The table entry of `state` for symbol `kind`: > 0 shift, < 0 reduce by
  // the negated rule, 0 no entry (the default applies), yytable_ninf_ an
  // explicit error.
  static int entry(int state, int kind) {
    if (state < 0 || state >= stateCount || kind < 0 || kind >= YYNTOKENS) return 0;
    const int base = yypact_[state];
    if (yy_pact_value_is_default_(base)) return 0;
    const int i = base + kind;
    if (i < 0 || i > yylast_ || yycheck_[i] != kind) return 0;
    return yytable_[i];
  }

  static bool defaultReduces(int state) {
    return state >= 0 && state < stateCount && yydefact_[state] != 0;
  }

  static bool isError(int value) { return yy_table_value_is_error_(value); }
};

namespace {
using TableReader = QzGrammar::basic_symbol<TableReaderTag>;

// Internal token numbers count from 1; the generated symbols from 0.
int symbolOf(int token) { return token - 1; }
}  // namespace

int QzAutomaton::stateCount() { return TableReader::stateCount; }

bool QzAutomaton::defaultReduces(int state) { return TableReader::defaultReduces(state); }

bool QzAutomaton::shifts(int state, int token) {
  return TableReader::entry(state, symbolOf(token)) > 0;
}

bool QzAutomaton::reducesExplicitly(int state, int token) {
  const int e = TableReader::entry(state, symbolOf(token));
  return e < 0 && !TableReader::isError(e);
}

namespace {
struct EngineTag {};
}  // namespace

// The engine runs as a nested class of the generated parser, like the table
// reader, to read its tables and its symbol translation.
template <>
struct QzGrammar::basic_symbol<EngineTag> {
  // One entry of the LR stack: the automaton state and the symbol's value.
  // A statement list keeps each of its statements on the stack until the
  // list ends, so a long program's stack runs to megabytes: it is a mapped
  // stack, which grows without copying. The loop keeps its top in a local.
  struct Entry {
    state_type state;
    Node* value;
  };

  static constexpr int kStates = static_cast<int>(sizeof yypact_ / sizeof yypact_[0]);
  static constexpr int kRules = static_cast<int>(sizeof yyr1_ / sizeof yyr1_[0]);
  static constexpr int kNonterminals = yynnts_;

  // What a state does as soon as it is on top, before any lookahead: reduce
  // by the rule given (> 0), or look at the lookahead. Accepting and a
  // syntax error without lookahead are two more "rules" past the grammar's,
  // which the reduction's dispatch tells apart from the others.
  static constexpr int16_t kNeedsLookahead = 0;
  static constexpr int kAcceptRule = kRules;
  static constexpr int kFailRule = kRules + 1;
  // What a state that needs the lookahead does on each token: shift to the
  // state given (> 0), report a syntax error (kError), end the parse
  // without a report (kQuietError: the error token itself was read), or
  // reduce by the rule given negated.
  static constexpr int16_t kError = INT16_MIN;
  static constexpr int16_t kQuietError = INT16_MIN + 1;

  // A rule's length and the first entry of its row in `states`. A
  // pass-through rule (one symbol, whose value becomes the rule's, no
  // action) has the length kPassThrough.
  struct Rule {
    int16_t length;
    int16_t gotoRow;
  };
  static constexpr int16_t kPassThrough = -1;

  // The decisions, found in one look each: Bison keeps its tables
  // compressed (a row offset, a check and a default per state and per
  // symbol), which costs a few dependent loads and comparisons per step;
  // here they are spread out once into plain tables.
  //
  // A pass-through rule reduced in a state that needs no lookahead does
  // nothing but replace the state on top, and where it goes is known as
  // soon as the state below is: the shifts and gotos that lead into such a
  // state lead straight on to where its reduction goes (and on through any
  // such states after it). The states passed over only ever reduce, so the
  // order of reading tokens, the actions run and the state in which a
  // syntax error is found all stay as the automaton has them.
  struct Tables {
    Rule rules[kRules + 2];
    int16_t onEntry[kStates];
    state_type states[kNonterminals * kStates];  // after a reduction, by row
    int16_t actions[kStates * YYNTOKENS];
  };

  // The rules that extract_actions.cmake found to be "$$ = last symbol".
  static constexpr int kPassThroughCandidates[] = {
#define QZ_PASS_THROUGH_RULES
#include "qz.actions.inc"
#undef QZ_PASS_THROUGH_RULES
      0};

  static int16_t defaultReduction(int state) {
    const int rule = yydefact_[state];
    return rule == 0 ? kError : static_cast<int16_t>(-rule);
  }
  static int16_t actionOn(int state, int token) {
    if (token == symbol_kind::S_YYerror) return kQuietError;
    int yyn = yypact_[state];
    if (yy_pact_value_is_default_(yyn)) return defaultReduction(state);
    yyn += token;
    if (yyn < 0 || yylast_ < yyn || yycheck_[yyn] != token) return defaultReduction(state);
    yyn = yytable_[yyn];
    if (yyn > 0) return static_cast<int16_t>(yyn);
    if (yy_table_value_is_error_(yyn)) return kError;
    return static_cast<int16_t>(yyn);
  }
  static int16_t entryAction(int state) {
    if (state == yyfinal_) return kAcceptRule;
    if (!yy_pact_value_is_default_(yypact_[state])) return kNeedsLookahead;
    const int rule = yydefact_[state];
    return rule == 0 ? kFailRule : static_cast<int16_t>(rule);
  }
  static int gotoState(int below, int nonterminal) {
    return yy_lr_goto_state_(static_cast<state_type>(below), YYNTOKENS + nonterminal);
  }
  // Where state `state`, just placed above state `below`, leads once the
  // pass-through reductions it takes without lookahead are done.
  static int settle(const Tables& t, int below, int state) {
    for (int step = 0; step < kStates; ++step) {
      const int rule = t.onEntry[state];
      if (rule <= 0 || t.rules[rule].length != kPassThrough) break;
      state = gotoState(below, yyr1_[rule] - YYNTOKENS);
    }
    return state;
  }
  static const Tables& tables() {
    static const Tables table = [] {
      Tables t{};
      for (int r = 0; r < kRules; ++r) {
        t.rules[r] = {static_cast<int16_t>(yyr2_[r]),
                      static_cast<int16_t>((yyr1_[r] - YYNTOKENS) * kStates)};
      }
      for (const int r : kPassThroughCandidates) {
        if (r > 0 && r < kRules && yyr2_[r] == 1) t.rules[r].length = kPassThrough;
      }
      // Neither pseudo-rule takes anything off the stack.
      t.rules[kAcceptRule] = t.rules[kFailRule] = {0, 0};
      for (int state = 0; state < kStates; ++state) t.onEntry[state] = entryAction(state);
      for (int state = 0; state < kStates; ++state) {
        for (int token = 0; token < YYNTOKENS; ++token) {
          int16_t action = actionOn(state, token);
          if (action > 0) action = static_cast<int16_t>(settle(t, state, action));
          t.actions[state * YYNTOKENS + token] = action;
        }
      }
      for (int nt = 0; nt < kNonterminals; ++nt) {
        for (int below = 0; below < kStates; ++below) {
          t.states[nt * kStates + below] =
              static_cast<state_type>(settle(t, below, gotoState(below, nt)));
        }
      }
      return t;
    }();
    return table;
  }

  // The view of the stack that the copied actions use: `yystack_[k].value`
  // is the value k entries below the top.
  struct StackView {
    Entry* top;
    Entry& operator[](std::ptrdiff_t k) const { return top[-k]; }
  };

  // Room for one entry above `top`; gives the top's new place.
  [[gnu::noinline]] static Entry* grow(MappedStack<Entry>& stack, Entry* top) {
    stack.setEnd(top + 1);
    stack.reserveOne();
    return stack.end() - 1;
  }

  // Tells the parser object which pipeline feeds the parse, for as long as
  // the parse runs.
  struct PipelineInUse {
    PipelineInUse(QzParserImpl& impl, TokenPipeline* p) : impl(impl), pipeline(p) {
      impl.pipeline_ = p;
    }
    PipelineInUse(const PipelineInUse&) = delete;
    PipelineInUse& operator=(const PipelineInUse&) = delete;
    ~PipelineInUse() { impl.pipeline_ = nullptr; }
    QzParserImpl& impl;
    TokenPipeline* pipeline;
  };

  // A token's internal number and its symbol kind, as `yylex` gives them:
  // codes the grammar does not know, and the error token's code, are the
  // undefined token, which no state shifts.
  static TokenClass classify(int code) {
    const int token = QzTokenNumber(code);
    int symbol;
    if (token == QzEofCode) {
      symbol = yytranslate_(token::YYEOF);
    } else if (token == QzErrCode || token == QzUnknownToken) {
      symbol = yytranslate_(token::YYUNDEF);
    } else {
      symbol = yytranslate_(code);
    }
    return {static_cast<int16_t>(token), static_cast<int16_t>(symbol)};
  }

  // Reads one token as `yylex` does, and gives its symbol kind: from the
  // lexer reading ahead, else from the translator's own lexer called
  // directly, else through the interface.
  static int readToken(QzParserImpl& impl, QzLexer* lexer, QzLex* own, TokenPipeline* ahead) {
    TokenPipeline::Read r;
    if (ahead != nullptr) {
      r = ahead->next(&impl.lval);
    } else {
      r.code = own != nullptr ? own->Lex(&impl.lval) : lexer->Lex(&impl.lval);
      r.cls = classify(r.code);
    }
    impl.char_ = r.code;
    impl.token_ = r.cls.number;
    return r.cls.symbol;
  }

  static int run(QzParserImpl& impl, QzLexer* lexer) {
    QzLex* const own = dynamic_cast<QzLex*>(lexer);
    // The translator's own lexer reads ahead on a second thread; it stops
    // before the program is handed over, and at the latest when the parse
    // ends.
    std::optional<TokenPipeline> ahead;
    if (own != nullptr && impl.readAhead) ahead.emplace(*own, impl.lval, classify);
    const PipelineInUse inUse(impl, ahead ? &*ahead : nullptr);
    return parse(impl, lexer, own, inUse.pipeline);
  }

  // The parse itself, in a frame of its own: the pipeline's frame is aligned
  // more strictly than the stack, which would cost the loop a register.
  [[gnu::noinline]] static int parse(QzParserImpl& impl, QzLexer* lexer, QzLex* own,
                                     TokenPipeline* pipeline) {
    MappedStack<Entry> stack;
    stack.expect(impl.expectedStackEntries_);
    stack.push_back({0, nullptr});
    Entry* top = stack.data();
    int state = 0;  // the state on top
    constexpr int kNoLookahead = -1;
    int lookahead = kNoLookahead;  // symbol kind of the lookahead, if any
    const Tables& table = tables();
    for (;;) {
      // Shifts, reads and pass-through reductions run in a loop of their own,
      // which holds its few values in registers; it ends at a rule with an
      // action (or at the end of the parse). A token is read only where the
      // automaton needs one; the error token itself, were it read, ends the
      // parse at once.
      int rule;
      for (;;) {
        // A new state is on top of the stack.
        rule = table.onEntry[state];
        if (rule == kNeedsLookahead) {
          if (lookahead == kNoLookahead) {
            lookahead = readToken(impl, lexer, own, pipeline);
          }
          // Shift, reduce or error on the lookahead.
          const int action = table.actions[state * YYNTOKENS + lookahead];
          if (action > 0) {
            if (top + 1 == stack.limit()) [[unlikely]] top = grow(stack, top);
            state = action;
            // The token's value is a copy of the node in the parser's value
            // record, which no action changes.
            *++top = {static_cast<state_type>(state), impl.lval.node};
            lookahead = kNoLookahead;
            continue;
          }
          if (action <= kQuietError) {
            if (action == kError) goto syntaxError;
            return 1;
          }
          rule = -action;
        }
        const Rule pass = table.rules[rule];
        if (pass.length != kPassThrough) break;
        state = table.states[pass.gotoRow + top[-1].state];
        top->state = static_cast<state_type>(state);
      }

      // Reduce by `rule`, running its action.
      const Rule r = table.rules[rule];
      const int yylen = r.length;
      if (yylen == 0 && top + 1 == stack.limit()) [[unlikely]] top = grow(stack, top);
      const StackView yystack_{top};
      struct {
        Node* value;
      } yylhs;
      state = table.states[r.gotoRow + yystack_[yylen].state];
      // $$ = $1 by default; an empty rule starts from the value on top.
      yylhs.value = yylen ? yystack_[yylen - 1].value : yystack_[0].value;
      switch (rule) {
#include "qz.actions.inc"
        case kAcceptRule:
          return 0;
        case kFailRule:
          goto syntaxError;
        default:
          break;
      }
      top -= yylen - 1;
      *top = {static_cast<state_type>(state), yylhs.value};
    }
  syntaxError:
    // A syntax error. No state of the automaton shifts the error token (the
    // build checks the report for it), so the generated engine would pop
    // every state looking for one and end the parse: it ends here.
    lexer->Error(QzErrorMessage(top->state, impl.lookaheadToken()));
    return 1;
  }
};

int QzRunEngine(QzParserImpl& impl, QzLexer* lexer) {
  return QzGrammar::basic_symbol<EngineTag>::run(impl, lexer);
}

}  // namespace qz
