// qz2go: translates one Qz program into a Go source file.
//
//   qz2go [-out=FILE] [-pos] INPUT.z
//   qz2go -version | -help
//
// Reads INPUT.z whole, creates the output file (INPUT.go unless -out names
// another), writes the fixed header, and runs the parser, whose code
// generator appends the translation of the whole program. A syntax error
// ends the run with status 1, after everything has been printed and written.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "console.h"
#include "options.h"
#include "sink.h"
#include "source_file.h"
#include "translate.h"

namespace {

// Import path of the `zum` runtime package named in the file header.
constexpr std::string_view kZumImportPath = "qz2go/zum";

constexpr std::string_view kUsage = "Usage: qz [-out={outputfile}] {inputfile}\n";

// Whether two open descriptors are the same file.
bool sameOpenFile(const struct stat& a, int fd) {
  struct stat b {};
  return ::fstat(fd, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The output file: written in large blocks; the first failure is kept.
class OutputFile final : public qz::ByteSink {
 public:
  explicit OutputFile(int fd) : fd_(fd) {
    // A regular file of its own can be read again for standard output; one
    // that is also standard output or standard error cannot, since what
    // those streams write lands in it too.
    struct stat st {};
    readable_ = ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && !sameOpenFile(st, STDOUT_FILENO) &&
                !sameOpenFile(st, STDERR_FILENO);
  }

  void write(std::string_view bytes) override {
    // Large blocks go out as they come; small pieces are gathered first.
    if (bytes.size() >= kDirect) {
      drain();
      writeAll(bytes);
      return;
    }
    if (buffer_.size() + bytes.size() > kBlock) drain();
    buffer_.append(bytes);
  }

  int readBack(int64_t& end) override {
    if (!readable_) return -1;
    drain();
    if (error_ != 0) return -1;
    end = written_;
    return fd_;
  }

  // Writes what is pending and closes the file; 0 on success, else the errno
  // of the first failed write or of the close.
  int close() {
    drain();
    if (::close(fd_) != 0 && error_ == 0) error_ = errno;
    return error_;
  }

 private:
  static constexpr std::size_t kBlock = std::size_t{1} << 20;
  static constexpr std::size_t kDirect = std::size_t{64} << 10;

  void drain() {
    writeAll(buffer_);
    buffer_.clear();
  }

  void writeAll(std::string_view bytes) {
    while (!bytes.empty() && error_ == 0) {
      ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        error_ = errno;
        return;
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
      written_ += n;
    }
  }

  int fd_;
  int error_ = 0;
  bool readable_ = false;
  int64_t written_ = 0;  // bytes in the file, from its start
  std::string buffer_;
};

// Standard output of the driver's own messages goes through the console so
// that it keeps its place among the dump, the text and the diagnostics.
[[noreturn]] void finish(int status) {
  qz::Console::instance().flush();
  std::exit(status);
}

[[noreturn]] void outOfMemory() {
  qz::Console::instance().flush();  // what was said so far, in order
  static constexpr char kMessage[] = "qz2go: out of memory\n";
  ssize_t ignored = ::write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
  (void)ignored;
  std::_Exit(1);
}

[[noreturn]] void fileError(const std::string& name, int err) {
  qz::Console::instance().out("Error: " + name + ": " + std::strerror(err) + "\n");
  finish(1);
}

}  // namespace

int main(int argc, char** argv) {
  // A reader that goes away (qz2go riff.z | head) must not stop the run: the
  // output file is still written in full.
  std::signal(SIGPIPE, SIG_IGN);
  // A write past the process's file-size limit fails like any other (with
  // EFBIG), and is reported as a failed write of the output file, as for a
  // full disk, instead of the signal ending the run.
  std::signal(SIGXFSZ, SIG_IGN);
  // Running out of memory ends the run with one line, not an abort.
  std::set_new_handler(outOfMemory);

  const qz::Options options = qz::parseOptions(argc, argv);
  if (!options.error.empty()) {
    std::string message = std::string(argv[0]) + ": " + options.error + "\n";
    message.append(qz::kOptionSummary);
    std::fwrite(message.data(), 1, message.size(), stderr);
    return 2;
  }
  if (options.help) {
    std::fwrite(qz::kOptionSummary.data(), 1, qz::kOptionSummary.size(), stdout);
    return 0;
  }
  if (options.version) {
    qz::Console::instance().out("qz2go " QZ2GO_VERSION "\n");
    finish(0);
  }
  const std::string& out = options.out;

  if (options.firstArg >= argc) {
    qz::Console::instance().out(kUsage);
    finish(1);
  }
  const std::string infname = argv[options.firstArg];
  if (infname.size() < 2 || infname.compare(infname.size() - 2, 2, ".z") != 0) {
    qz::Console::instance().out("Error: only works on *.z files\n");
    finish(1);
  }
  const std::string inbase = infname.substr(0, infname.size() - 2);
  const std::string outname = out.empty() ? inbase + ".go" : out;

  // The input is read whole before the output is created. An output name
  // that reaches the input file itself (through any path or link) would
  // replace the program with its translation: it is refused before anything
  // is created.
  qz::SourceFile source;
  if (int err = source.open(infname); err != 0) fileError(infname, err);
  if (qz::sameFile(infname, outname)) {
    qz::Console::instance().out("Error: " + outname + ": refusing to overwrite the input file\n");
    finish(1);
  }

  int fd = ::open(outname.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) fileError(outname, errno);
  OutputFile outf(fd);

  outf.write("// Generated by qz2go, do not edit.\n");
  outf.write("package zumlib\n\n");
  outf.write(std::string("import (\n\t_ \"").append(kZumImportPath).append("\"\n)\n"));
  outf.write("var dummy zum.Phrase(\"\")\n");

  // Places are named only on request: without -pos every message is as it
  // always was.
  qz::SourcePlaces places(infname, source.text());
  int r = 0;
  try {
    r = qz::translateProgram(source.text(), &outf, options.pos ? &places : nullptr);
  } catch (const std::bad_alloc&) {
    outOfMemory();
  }
  if (r != 0) qz::Console::instance().out("Parse returns ERROR!?\n");

  // A failed write or close of the output file is a failed run.
  if (int closeErr = outf.close(); closeErr != 0) fileError(outname, closeErr);
  // A syntax error is a failed translation, whatever was written before it.
  finish(r != 0 ? 1 : 0);
}
