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

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "background_task.h"
#include "console.h"
#include "lexer.h"
#include "spin_wait.h"
#include "symtype.h"
#include "tokens.h"

namespace qz {

// Aligned to whole cache lines, so that nothing else shares its last one.
class alignas(128) TokenPipeline {
 public:
  // Starts reading `lex` ahead with a copy of the value record `start`,
  // classifying each token with `classify`. With no second thread to be
  // had, every token is read when it is asked for.
  TokenPipeline(QzLex& lex, const QzSymType& start, TokenClassifier classify);
  TokenPipeline(const TokenPipeline&) = delete;
  TokenPipeline& operator=(const TokenPipeline&) = delete;
  ~TokenPipeline();

  struct Read {
    int code;
    TokenClass cls;
  };
  // The next token's code and class, with `lval` as the lexer leaves its
  // record.
  Read next(QzSymType* lval) {
    if (cur_ != slowAt_) {
      const Token& t = *cur_++;
      lval->node = t.node;
      return {t.code, t.cls};
    }
    return nextSlow(lval);
  }

  // Stops reading ahead and waits for the reading thread; tokens already
  // read are still handed out in order, then reading goes on directly.
  void stopReadingAhead();

 private:
  // What the lexer wrote while reading tokens, in order.
  struct Said {
    bool toOut;
    std::size_t token;  // the token it was written while reading, in the batch
    std::size_t end;    // end of its text in `Batch::text`
  };
  using Token = LexedToken;
  // Tokens handed to the parser at a time: few enough to stay in cache, many
  // enough that the two threads rarely meet.
  static constexpr std::size_t kBatchTokens = 4096;
  struct Batch {
    std::unique_ptr<Token[]> tokens = std::make_unique_for_overwrite<Token[]>(kBatchTokens);
    std::size_t count = 0;
    std::vector<Said> said;
    std::string text;
    bool empty() const { return count == 0; }
    void clear() {
      count = 0;
      said.clear();
      text.clear();
    }
    // Gives the batch's memory back; an empty batch is never filled again
    // once the reading thread has ended.
    void release() {
      tokens.reset();
      said = {};
      text = {};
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

  // A token whose text the lexer wrote is still to be shown, or the batch
  // is used up.
  Read nextSlow(QzSymType* lval);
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
  void startTaking();
  // Points `slowAt_` at the next token with console text to show first, or at
  // the end of the batch.
  void setSlowAt() {
    slowAt_ = saidShown_ < taking_.said.size() && taking_.said[saidShown_].token < taking_.count
                ? taking_.tokens.get() + taking_.said[saidShown_].token
                : end_;
  }
  void replay(const Batch& b, std::size_t from, std::size_t to);

  // Fields are grouped by the thread that writes them, each group on cache
  // lines of its own: a line written by one thread for every token and read
  // by the other would travel between the processors with every token.
  static constexpr std::size_t kLine = 128;  // a line and its prefetched pair

  // Written once, then only read.
  QzLex& lex_;
  TokenClassTable classes_;

  // The reading thread's own.
  alignas(kLine) QzSymType record_;
  Batch reading_;  // being filled by the reading thread

  // Shared, under `mutex_`.
  alignas(kLine) std::mutex mutex_;
  std::condition_variable changed_;
  Batch shared_;                 // handed over, not yet taken
  bool finished_ = false;        // the reading thread has stopped
  bool stop_ = false;            // the parser wants no more tokens
  bool parserWaiting_ = false;   // the parser waits for a batch
  std::exception_ptr failure_;   // what stopped the reading thread early
  // Copies of "`shared_` holds a batch" and of "the reading thread has
  // stopped or is asked to", written under `mutex_` and read without it:
  // each thread watches them for a moment before it goes to sleep, since
  // waking a sleeping thread takes longer than the other thread takes to
  // hand over a batch.
  std::atomic<bool> handedOver_{false};
  std::atomic<bool> over_{false};

  // The parser's own.
  alignas(kLine) Batch taking_;  // being taken by the parser
  const Token* cur_ = nullptr;   // the next token of `taking_` to hand out
  const Token* slowAt_ = nullptr;  // the next one to hand out on the slow way
  const Token* end_ = nullptr;
  std::size_t saidShown_ = 0;  // pieces of `taking_` shown
  bool joined_ = false;
  SpinWait parserSpin_;  // the parser's watch for the next batch

  std::optional<BackgroundTask> reader_;
};

}  // namespace qz
