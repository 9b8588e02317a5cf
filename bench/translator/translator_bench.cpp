// In-process figures of the translator's phases on generated programs of 1
// and 10 MB (see ../qz_program.h): reading the source, lexing and parsing
// into the tree, the chained-assignment rewrite, the tree dump, the Go text
// (one pass that writes it and reports its diagnostics), writing what a run
// writes, and whole translations with standard output and standard error
// sent to files. `phases` runs them one after another on the same program
// and reports each one's share of the total.
//
// The dump and the text are written to sinks that only count bytes, so
// those phases show the cost of making them; `write` is the cost of handing
// the same number of bytes to files in the same blocks.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "arena.h"
#include "block_writer.h"
#include "codegen.h"
#include "console.h"
#include "lexer.h"
#include "node.h"
#include "parser.h"
#include "qz_program.h"
#include "sink.h"
#include "source_file.h"
#include "translate.h"
#include "tree.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint64_t kSeed = 7;

// Counts what it is given and keeps nothing.
class CountingSink final : public qz::ByteSink {
 public:
  void write(std::string_view bytes) override { bytes_ += bytes.size(); }
  std::size_t bytes() const { return bytes_; }

 private:
  std::size_t bytes_ = 0;
};

// Writes to a file descriptor, as the driver's output file does.
class FdSink final : public qz::ByteSink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  void write(std::string_view bytes) override {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_;
};

std::string tempPath(const std::string& name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/qz_bench_" +
         std::to_string(::getpid()) + "_" + name;
}

int openForWriting(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

// A generated program of `mb` MB, kept in memory and in a file for the
// whole process.
struct Program {
  std::string text;
  std::string path;
};

const Program& program(int mb) {
  static std::map<int, std::unique_ptr<Program>> cache;
  auto& p = cache[mb];
  if (!p) {
    p = std::make_unique<Program>();
    p->text = qzbench::makeProgram(static_cast<std::size_t>(mb) * 1000000, kSeed);
    p->path = tempPath("program_" + std::to_string(mb) + ".z");
    const int fd = openForWriting(p->path);
    FdSink(fd).write(p->text);
    ::close(fd);
  }
  return *p;
}

// Standard output and standard error go to files while alive.
class RedirectedStreams {
 public:
  RedirectedStreams() {
    qz::Console::instance().flush();
    savedOut_ = ::dup(STDOUT_FILENO);
    savedErr_ = ::dup(STDERR_FILENO);
    const int out = openForWriting(tempPath("stdout"));
    const int err = openForWriting(tempPath("stderr"));
    ::dup2(out, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    ::close(out);
    ::close(err);
  }
  ~RedirectedStreams() {
    qz::Console::instance().flush();
    ::dup2(savedOut_, STDOUT_FILENO);
    ::dup2(savedErr_, STDERR_FILENO);
    ::close(savedOut_);
    ::close(savedErr_);
  }

 private:
  int savedOut_;
  int savedErr_;
};

// A parse of the whole program whose tree is kept, as the start rule hands
// it over, instead of being translated.
struct ParsedProgram {
  qz::Arena lexArena;
  qz::QzParserImpl parser;
  qz::Node* root = nullptr;
  int result = 0;

  explicit ParsedProgram(std::string_view source) {
    static ParsedProgram* current = nullptr;
    current = this;
    parser.handleProgram = [](qz::QzLexer*, qz::Node* n) { current->root = n; };
    qz::QzLex lex(source, nullptr, lexArena);
    result = parser.Parse(&lex);
  }

  // Bytes of the tree.
  std::size_t treeBytes() { return lexArena.usedBytes() + parser.arena().usedBytes(); }
};

// The generator's one pass of a translation: the text with its
// diagnostics, which are captured in memory.
struct Generated {
  std::size_t text;
  std::size_t diagnostics;
};
Generated generateAll(const qz::Node* root) {
  std::string diagnostics;
  qz::Console::instance().capture(nullptr, &diagnostics);
  CountingSink text;
  qz::generateGo(root, text);
  qz::Console::instance().capture(nullptr, nullptr);
  return {text.bytes(), diagnostics.size()};
}

// Writes `bytes` bytes to a file in the blocks the translator uses.
void writeBytes(std::size_t bytes) {
  static const std::string block(qz::BlockWriter::kBlock, 'x');
  const int fd = openForWriting(tempPath("write"));
  FdSink sink(fd);
  for (std::size_t left = bytes; left > 0;) {
    const std::size_t n = std::min(left, block.size());
    sink.write(std::string_view(block.data(), n));
    left -= n;
  }
  ::close(fd);
}

// What a whole run writes for the program: the dump, the text twice (to
// standard output and to the file) and the diagnostics.
std::size_t outputBytes(const Program& p) {
  static std::map<const Program*, std::size_t> cache;
  auto [it, fresh] = cache.try_emplace(&p, 0);
  if (fresh) {
    ParsedProgram parsed(p.text);
    qz::Node* tp = qz::treePostProcess(parsed.parser.arena(), parsed.root);
    CountingSink dump;
    qz::treePrintTo(tp, dump);
    // The text goes to standard output and to the output file.
    const Generated g = generateAll(parsed.root);
    it->second = dump.bytes() + 2 * g.text + g.diagnostics;
  }
  return it->second;
}

void setSource(benchmark::State& state, const Program& p) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.text.size()));
}

void BM_Read(benchmark::State& state) {
  const Program& p = program(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    qz::SourceFile source;
    if (source.open(p.path) != 0) state.SkipWithError("cannot read the program");
    // Touch every page, as the lexer does.
    std::size_t sum = 0;
    for (std::size_t i = 0; i < source.text().size(); i += 4096) sum += source.text()[i];
    benchmark::DoNotOptimize(sum);
  }
  setSource(state, p);
}

void BM_LexParse(benchmark::State& state) {
  const Program& p = program(static_cast<int>(state.range(0)));
  std::size_t treeBytes = 0;
  for (auto _ : state) {
    auto parsed = std::make_unique<ParsedProgram>(p.text);
    if (parsed->result != 0 || parsed->root == nullptr) state.SkipWithError("parse failed");
    treeBytes = parsed->treeBytes();
    state.PauseTiming();  // releasing the tree is not part of the phase
    parsed.reset();
    state.ResumeTiming();
  }
  setSource(state, p);
  state.counters["tree_bytes_per_source_byte"] =
      static_cast<double>(treeBytes) / static_cast<double>(p.text.size());
}

void BM_Rewrite(benchmark::State& state) {
  const Program& p = program(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    ParsedProgram parsed(p.text);
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(qz::treePostProcess(parsed.parser.arena(), parsed.root));
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
  }
  setSource(state, p);
}

void BM_Dump(benchmark::State& state) {
  const Program& p = program(static_cast<int>(state.range(0)));
  ParsedProgram parsed(p.text);
  qz::Node* tp = qz::treePostProcess(parsed.parser.arena(), parsed.root);
  std::size_t bytes = 0;
  for (auto _ : state) {
    CountingSink dump;
    qz::treePrintTo(tp, dump);
    bytes = dump.bytes();
  }
  setSource(state, p);
  state.counters["dump_bytes_per_source_byte"] =
      static_cast<double>(bytes) / static_cast<double>(p.text.size());
}

void BM_Generate(benchmark::State& state) {
  const Program& p = program(static_cast<int>(state.range(0)));
  ParsedProgram parsed(p.text);
  qz::treePostProcess(parsed.parser.arena(), parsed.root);
  for (auto _ : state) benchmark::DoNotOptimize(generateAll(parsed.root));
  setSource(state, p);
}

void BM_Write(benchmark::State& state) {
  const Program& p = program(static_cast<int>(state.range(0)));
  const std::size_t bytes = outputBytes(p);
  for (auto _ : state) writeBytes(bytes);
  setSource(state, p);
  state.counters["written_bytes_per_source_byte"] =
      static_cast<double>(bytes) / static_cast<double>(p.text.size());
}

// A whole translation in process: the source read from its file, standard
// output and standard error in files, the text appended to an output file.
void BM_Whole(benchmark::State& state) {
  const Program& p = program(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    RedirectedStreams streams;
    qz::SourceFile source;
    if (source.open(p.path) != 0) state.SkipWithError("cannot read the program");
    const int fd = openForWriting(tempPath("out.go"));
    FdSink out(fd);
    qz::BlockWriter outf(out);
    struct : qz::ByteSink {
      qz::BlockWriter* to;
      void write(std::string_view bytes) override { to->append(bytes); }
    } file;
    file.to = &outf;
    const int r = qz::translateProgram(source.text(), &file);
    outf.flush();
    ::close(fd);
    if (r != 0) state.SkipWithError("translation failed");
  }
  setSource(state, p);
}

// Every phase once per iteration, in the order of a run, each timed on its
// own; the counters are each phase's share of their sum.
void BM_Phases(benchmark::State& state) {
  const Program& p = program(static_cast<int>(state.range(0)));
  const std::size_t written = outputBytes(p);
  enum { kRead, kLexParse, kRewrite, kDump, kGenerate, kWrite, kPhases };
  double seconds[kPhases] = {};
  for (auto _ : state) {
    auto t = Clock::now();
    auto lap = [&](int phase) {
      const auto now = Clock::now();
      seconds[phase] += std::chrono::duration<double>(now - t).count();
      t = now;
    };
    qz::SourceFile source;
    if (source.open(p.path) != 0) state.SkipWithError("cannot read the program");
    lap(kRead);
    ParsedProgram parsed(source.text());
    lap(kLexParse);
    qz::Node* tp = qz::treePostProcess(parsed.parser.arena(), parsed.root);
    lap(kRewrite);
    CountingSink dump;
    qz::treePrintTo(tp, dump);
    lap(kDump);
    benchmark::DoNotOptimize(generateAll(parsed.root));
    lap(kGenerate);
    writeBytes(written);
    lap(kWrite);
  }
  double total = 0;
  for (double s : seconds) total += s;
  const char* const names[kPhases] = {"read", "lex_parse", "rewrite", "dump", "generate", "write"};
  for (int i = 0; i < kPhases; ++i) state.counters[std::string("share_") + names[i]] = seconds[i] / total;
  state.counters["MB_per_s"] =
      static_cast<double>(p.text.size()) * static_cast<double>(state.iterations()) / total / 1e6;
}

void sizes(benchmark::internal::Benchmark* b) {
  b->ArgName("MB")->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Read)->Name("read")->Apply(sizes);
BENCHMARK(BM_LexParse)->Name("lex_parse")->Apply(sizes)->UseRealTime();
BENCHMARK(BM_Rewrite)->Name("rewrite")->Apply(sizes)->UseManualTime();
BENCHMARK(BM_Dump)->Name("dump")->Apply(sizes);
BENCHMARK(BM_Generate)->Name("generate")->Apply(sizes);
BENCHMARK(BM_Write)->Name("write")->Apply(sizes);
BENCHMARK(BM_Whole)->Name("whole")->Apply(sizes)->UseRealTime();
BENCHMARK(BM_Phases)->Name("phases")->Apply(sizes);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const char* name : {"program_1.z", "program_10.z", "stdout", "stderr", "write", "out.go"}) {
    ::unlink(tempPath(name).c_str());
  }
  return 0;
}
