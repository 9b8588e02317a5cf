#include "console.h"

#include <cerrno>
#include <ctime>
#include <unistd.h>

namespace qz {

namespace {
constexpr std::size_t kFlushAt = std::size_t{1} << 16;
// Where the calling thread's console text goes instead, if anywhere.
thread_local ConsoleDiversion* tDiversion = nullptr;
}  // namespace

DivertConsole::DivertConsole(ConsoleDiversion& to) : previous_(tDiversion) { tDiversion = &to; }
DivertConsole::~DivertConsole() { tDiversion = previous_; }
UndivertConsole::UndivertConsole() : previous_(tDiversion) { tDiversion = nullptr; }
UndivertConsole::~UndivertConsole() { tDiversion = previous_; }

Console& Console::instance() {
  static Console console;
  return console;
}

void Console::writeAll(int fd, std::string_view text) {
  // A failed write (a closed pipe, a full disk) is not reported: the run goes
  // on and the output file is still written.
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

void Console::append(int fd, std::string_view text) {
  if (pendingFd_ != fd) {
    flush();
    pendingFd_ = fd;
  }
  if (buffer_.empty() && text.size() >= kFlushAt) {
    writeAll(fd, text);
    return;
  }
  buffer_.append(text);
  if (buffer_.size() >= kFlushAt) flush();
}

void Console::out(std::string_view text) {
  if (tDiversion != nullptr) {
    tDiversion->divert(true, text);
    return;
  }
  if (captureOut_) {
    captureOut_->append(text);
    return;
  }
  append(STDOUT_FILENO, text);
}

void Console::err(std::string_view text) {
  if (tDiversion != nullptr) {
    tDiversion->divert(false, text);
    return;
  }
  if (captureErr_) {
    captureErr_->append(text);
    return;
  }
  append(STDERR_FILENO, text);
}

void Console::flush() {
  if (!buffer_.empty()) writeAll(pendingFd_, buffer_);
  buffer_.clear();
}

void Console::capture(std::string* out, std::string* err) {
  flush();
  captureOut_ = out;
  captureErr_ = err;
}

void eprint(std::string_view message) {
  // Appended piece by piece: the console gathers them in its buffer, so the
  // diagnostic still reaches standard error whole and in order.
  Console& console = Console::instance();
  if (message.find("ZUB!") != std::string_view::npos) console.err(": ");
  console.err(message);
  if (message.empty() || message.back() != '\n') console.err("\n");
}

void logLine(std::string_view message) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::size_t len = std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  std::string text(stamp, len);
  text.append(message);
  if (text.back() != '\n') text.push_back('\n');
  Console::instance().err(text);
}

}  // namespace qz
