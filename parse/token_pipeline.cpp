#include "token_pipeline.h"

#include <thread>
#include <utility>

namespace qz {

namespace {

// Console text kept for one batch before it is shown at once instead.
constexpr std::size_t kTextLimit = std::size_t{64} << 10;
}  // namespace

TokenPipeline::TokenPipeline(QzLex& lex, const QzSymType& start, TokenClassifier classify)
    : lex_(lex), classes_(classify), record_(start) {
  reader_.emplace([this] { readAhead(); });
  if (!reader_->onOwnThread()) {
    // No second thread: tokens are read when asked for.
    reader_.reset();
    joined_ = true;
  }
}

TokenPipeline::~TokenPipeline() { stopReadingAhead(); }

void TokenPipeline::stopReadingAhead() {
  if (joined_) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    over_.store(true, std::memory_order_release);
  }
  changed_.notify_all();
  reader_->wait();
  joined_ = true;
  // Batches the parser is not taking from and that hold no token are no
  // longer needed: the tree's later work has their memory.
  if (reading_.empty()) reading_.release();
  if (shared_.empty()) shared_.release();
}

void TokenPipeline::Collector::divert(bool toOut, std::string_view text) {
  Batch& b = p_.reading_;
  b.text.append(text);
  b.said.push_back({toOut, b.count, b.text.size()});
  if (b.text.size() >= kTextLimit) p_.showTextNow();
}

void TokenPipeline::readAhead() {
  SpinWait spin;
  Collector collector(*this);
  DivertConsole divert(collector);
  try {
    for (;;) {
      lex_.lexAhead(reading_.tokens, reading_.count, kBatchTokens, record_, classes_);
      // End of input is the last token the parser asks for.
      if (reading_.tokens[reading_.count - 1].code <= 0) break;
      spin.spinUntil([this] {
        return !handedOver_.load(std::memory_order_acquire) || over_.load(std::memory_order_acquire);
      });
      std::unique_lock<std::mutex> lock(mutex_);
      if (!publish(lock)) break;
    }
  } catch (...) {
    // Handed to the parser once it has taken every token read before.
    std::lock_guard<std::mutex> lock(mutex_);
    failure_ = std::current_exception();
  }
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!reading_.empty() && !stop_) publish(lock);
    finished_ = true;
    over_.store(true, std::memory_order_release);
  }
  changed_.notify_all();
}

bool TokenPipeline::publish(std::unique_lock<std::mutex>& lock) {
  changed_.wait(lock, [this] { return shared_.empty() || stop_; });
  if (stop_) return false;
  // `shared_` holds the parser's last batch, taken and cleared: its room is
  // used again.
  std::swap(reading_, shared_);
  handedOver_.store(true, std::memory_order_release);
  changed_.notify_all();
  return true;
}

void TokenPipeline::showTextNow() {
  // The pieces of the token being read, apart from those of the tokens
  // before it, which go to the parser first.
  Batch& b = reading_;
  std::size_t firstPiece = b.said.size();
  while (firstPiece > 0 && b.said[firstPiece - 1].token == b.count) --firstPiece;
  const std::size_t firstByte = firstPiece == 0 ? 0 : b.said[firstPiece - 1].end;
  std::vector<Said> pieces(b.said.begin() + static_cast<std::ptrdiff_t>(firstPiece), b.said.end());
  for (Said& s : pieces) s.end -= firstByte;
  std::string text = b.text.substr(firstByte);
  b.said.resize(firstPiece);
  b.text.resize(firstByte);

  std::unique_lock<std::mutex> lock(mutex_);
  bool shown = false;
  if (b.empty() || publish(lock)) {
    changed_.wait(lock, [this] { return stop_ || (shared_.empty() && parserWaiting_); });
    if (!stop_) {
      // The parser has taken every token before this one and waits for it:
      // the console is this thread's until the next batch is handed over.
      UndivertConsole direct;
      Console& console = Console::instance();
      std::size_t begin = 0;
      for (const Said& s : pieces) {
        const std::string_view piece(text.data() + begin, s.end - begin);
        if (s.toOut) {
          console.out(piece);
        } else {
          console.err(piece);
        }
        begin = s.end;
      }
      shown = true;
    }
  }
  if (!shown) {
    // The parser stopped taking tokens: the pieces stay with the token,
    // which may still be handed out after the reading thread has ended.
    Batch& now = reading_;
    const std::size_t base = now.text.size();
    now.text.append(text);
    for (const Said& s : pieces) now.said.push_back({s.toOut, now.count, base + s.end});
  }
}

bool TokenPipeline::refill() {
  taking_.clear();
  cur_ = slowAt_ = end_ = nullptr;
  saidShown_ = 0;
  if (!joined_) {
    parserSpin_.spinUntil([this] {
      return handedOver_.load(std::memory_order_acquire) || over_.load(std::memory_order_acquire);
    });
    std::unique_lock<std::mutex> lock(mutex_);
    parserWaiting_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !shared_.empty() || finished_; });
    parserWaiting_ = false;
    if (!shared_.empty()) {
      std::swap(taking_, shared_);
      handedOver_.store(false, std::memory_order_release);
      lock.unlock();
      changed_.notify_all();
      startTaking();
      return true;
    }
    lock.unlock();
    reader_->wait();
    joined_ = true;
  }
  // The reading thread has ended: what it read and did not hand over comes
  // next, in order.
  if (!shared_.empty()) {
    std::swap(taking_, shared_);
    startTaking();
    return true;
  }
  if (!reading_.empty()) {
    std::swap(taking_, reading_);
    startTaking();
    return true;
  }
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
  return false;
}

void TokenPipeline::startTaking() {
  cur_ = taking_.tokens.get();
  end_ = cur_ + taking_.count;
  setSlowAt();
}

void TokenPipeline::replay(const Batch& b, std::size_t from, std::size_t to) {
  Console& console = Console::instance();
  std::size_t begin = from == 0 ? 0 : b.said[from - 1].end;
  for (std::size_t i = from; i < to; ++i) {
    const std::string_view piece(b.text.data() + begin, b.said[i].end - begin);
    if (b.said[i].toOut) {
      console.out(piece);
    } else {
      console.err(piece);
    }
    begin = b.said[i].end;
  }
}

TokenPipeline::Read TokenPipeline::nextSlow(QzSymType* lval) {
  while (cur_ == end_) {
    if (!refill()) {
      const int code = lex_.Lex(lval);
      return {code, classes_(code)};
    }
  }
  // What was written while this token was read comes first.
  const auto index = static_cast<std::size_t>(cur_ - taking_.tokens.get());
  std::size_t to = saidShown_;
  while (to < taking_.said.size() && taking_.said[to].token == index) ++to;
  if (to != saidShown_) {
    replay(taking_, saidShown_, to);
    saidShown_ = to;
  }
  const Token& t = *cur_++;
  setSlowAt();
  lval->node = t.node;
  return {t.code, t.cls};
}

}  // namespace qz
