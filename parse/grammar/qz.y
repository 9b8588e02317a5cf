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
#include "node.h"

namespace qz {
struct QzParserImpl;
class QzLexer;
}  // namespace qz
}

%code {
#include "automaton.h"
#include "lexer.h"
#include "parser.h"

namespace qz {

// Reads the next token for the parser (see parser.cpp).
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

// The syntax error is reported in the state on top of the stack, with the
// lookahead's internal token number (the parser object keeps it, as the
// generated symbol kind folds unknown codes into one).
void QzGrammar::report_syntax_error(const context&) const {
  lexer->Error(QzErrorMessage(yystack_[0].state, impl.lookaheadToken()));
}

void QzGrammar::error(const std::string& msg) { lexer->Error(msg); }

}  // namespace qz
