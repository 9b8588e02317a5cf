// qz2go: translates one Qz program into a Go source file.
//
//   qz2go [-out=FILE] INPUT.z
//
// Reads INPUT.z whole, creates the output file (INPUT.go unless -out names
// another), writes the fixed header, and runs the parser, whose code
// generator appends the translation of the whole program.

#include <fcntl.h>
#include <getopt.h>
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
#include "sink.h"
#include "source_file.h"
#include "translate.h"

namespace {

// Import path of the `zum` runtime package named in the file header.
constexpr std::string_view kZumImportPath = "qz2go/zum";

constexpr std::string_view kUsage = "Usage: qz [-out={outputfile}] {inputfile}\n";

// The option summary, shown for -h/-help and after an option error.
constexpr std::string_view kOptionSummary =
    "Usage of qz2go:\n"
    "  -out string\n"
    "    \toutput file\n";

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

  std::string out;
  static const option kOptions[] = {
      {"out", required_argument, nullptr, 'o'},
      {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0},
  };
  // "+": option processing stops at the first argument that is not an option.
  for (;;) {
    int c = getopt_long_only(argc, argv, "+h", kOptions, nullptr);
    if (c == -1) break;
    if (c == 'o') {
      out = optarg;
    } else if (c == 'h') {
      std::fwrite(kOptionSummary.data(), 1, kOptionSummary.size(), stdout);
      return 0;
    } else {
      std::fwrite(kOptionSummary.data(), 1, kOptionSummary.size(), stderr);
      return 2;
    }
  }

  if (optind >= argc) {
    qz::Console::instance().out(kUsage);
    finish(1);
  }
  const std::string infname = argv[optind];
  if (infname.size() < 2 || infname.compare(infname.size() - 2, 2, ".z") != 0) {
    qz::Console::instance().out("Error: only works on *.z files\n");
    finish(1);
  }
  const std::string inbase = infname.substr(0, infname.size() - 2);
  const std::string outname = out.empty() ? inbase + ".go" : out;

  // The input is read whole before the output is created, so an output name
  // equal to the input name reads the source first and then replaces it.
  // An output file that is the input itself is about to be truncated: such
  // a source is copied into memory rather than mapped.
  qz::SourceFile source;
  if (int err = source.open(infname, qz::sameFile(infname, outname)); err != 0) {
    fileError(infname, err);
  }

  int fd = ::open(outname.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) fileError(outname, errno);
  OutputFile outf(fd);

  outf.write("// Generated by qz2go, do not edit.\n");
  outf.write("package zumlib\n\n");
  outf.write(std::string("import (\n\t_ \"").append(kZumImportPath).append("\"\n)\n"));
  outf.write("var dummy zum.Phrase(\"\")\n");

  int r = 0;
  try {
    r = qz::translateProgram(source.text(), &outf);
  } catch (const std::bad_alloc&) {
    outOfMemory();
  }
  if (r != 0) qz::Console::instance().out("Parse returns ERROR!?\n");

  // A failed write or close of the output file is a failed run.
  if (int closeErr = outf.close(); closeErr != 0) fileError(outname, closeErr);
  finish(0);
}
