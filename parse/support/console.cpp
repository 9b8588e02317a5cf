#include "console.h"

#include <sys/sendfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <memory>

namespace qz {

namespace {
constexpr std::size_t kFlushAt = std::size_t{1} << 16;
}  // namespace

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
  if (captureOut_) {
    captureOut_->append(text);
    return;
  }
  append(STDOUT_FILENO, text);
}

void Console::err(std::string_view text) {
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

std::size_t Console::outFromFile(int fd, int64_t from, std::size_t size) {
  if (captureOut_ != nullptr) return readThrough(fd, from, size);
  flush();
  // The kernel moves the bytes from the file to standard output, whatever
  // that is; where it will not (standard output opened for appending, a
  // descriptor that would block, a closed pipe), the rest is read and
  // written as any other text.
  constexpr std::size_t kMaxMove = std::size_t{1} << 30;
  off_t at = static_cast<off_t>(from);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::sendfile(STDOUT_FILENO, fd, &at, std::min(size - done, kMaxMove));
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  return done + readThrough(fd, from + static_cast<int64_t>(done), size - done);
}

std::size_t Console::readThrough(int fd, int64_t from, std::size_t size) {
  if (size == 0) return 0;
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  const std::size_t room = std::min(size, kPiece);
  auto piece = std::make_unique_for_overwrite<char[]>(room);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, piece.get(), std::min(size - done, room),
                              static_cast<off_t>(from + static_cast<int64_t>(done)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out(std::string_view(piece.get(), static_cast<std::size_t>(n)));
    done += static_cast<std::size_t>(n);
  }
  return done;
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
