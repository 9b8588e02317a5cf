// The lexer reading ahead of the parser on a second thread.
//
// The parser takes tokens exactly as it would from `QzLex::Lex`: the same
// codes, the same value record, and whatever the lexer wrote to the console
// while reading a token shown when the parser takes that token, so standard
// output and standard error read as on one thread. Tokens read ahead that
// the parser never takes (after a syntax error) are dropped with what was
// written while reading them. The lexer's arena belongs to the reading
// thread until `stopReadingAhead`; it must be called before anyone else
// allocates from it (the program's hand-over does).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "background_task.h"
#include "console.h"
#include "lexer.h"
#include "symtype.h"

namespace qz {

class TokenPipeline {
 public:
  // Starts reading `lex` ahead with a copy of the value record `start`. With
  // no second thread to be had, every token is read when it is asked for.
  TokenPipeline(QzLex& lex, const QzSymType& start);
  TokenPipeline(const TokenPipeline&) = delete;
  TokenPipeline& operator=(const TokenPipeline&) = delete;
  ~TokenPipeline();

  // The next token's code, with `lval` as the lexer leaves its record.
  int next(QzSymType* lval);

  // Stops reading ahead and waits for the reading thread; tokens already
  // read are still handed out in order, then reading goes on directly.
  void stopReadingAhead();

 private:
  // What the lexer wrote while reading tokens, in order.
  struct Said {
    bool toOut;
    std::size_t end;  // end of its text in `Batch::text`
  };
  struct Token {
    int code;
    Node* node;         // the record's node after the token
    std::size_t saidEnd;  // end of the token's pieces in `Batch::said`
  };
  struct Batch {
    std::vector<Token> tokens;
    std::vector<Said> said;
    std::string text;
    bool empty() const { return tokens.empty(); }
    void clear() {
      tokens.clear();
      said.clear();
      text.clear();
    }
  };

  // Collects the lexer's console text on the reading thread.
  class Collector final : public ConsoleDiversion {
   public:
    explicit Collector(TokenPipeline& p) : p_(p) {}
    void divert(bool toOut, std::string_view text) override;

   private:
    TokenPipeline& p_;
  };

  void readAhead();
  // Hands the reading thread's batch to the parser (waits for room).
  // False when the parser no longer wants tokens.
  bool publish(std::unique_lock<std::mutex>& lock);
  // The reading thread's text has grown large inside one token: hands over
  // the tokens before it, waits until the parser has taken them all, and
  // shows the text at once (the parser waits for this very token meanwhile).
  void showTextNow();
  // The parser's next batch; false when there is none.
  bool refill();
  void replay(const Batch& b, std::size_t from, std::size_t to);

  QzLex& lex_;
  QzSymType record_;

  std::mutex mutex_;
  std::condition_variable changed_;
  Batch shared_;                 // handed over, not yet taken
  bool finished_ = false;        // the reading thread has stopped
  bool stop_ = false;            // the parser wants no more tokens
  bool parserWaiting_ = false;   // the parser waits for a batch
  std::exception_ptr failure_;   // what stopped the reading thread early

  Batch reading_;  // being filled by the reading thread
  Batch taking_;   // being taken by the parser
  std::size_t taken_ = 0;      // tokens of `taking_` handed out
  std::size_t saidShown_ = 0;  // pieces of `taking_` shown
  bool joined_ = false;

  std::optional<BackgroundTask> reader_;
};

}  // namespace qz
