// The sink of a translation: what reaches standard output, standard error and
// the output file, and in which order.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <span>
#include <string>
#include <vector>

#include "codegen.h"
#include "console.h"
#include "lexer.h"
#include "tree.h"
#include "trees.h"

namespace qz {
namespace {

using testing::Trees;

// Writes the output file into the same record as the console, so that the
// order of every effect can be seen in one string.
class SharedSink final : public ByteSink {
 public:
  explicit SharedSink(std::string& log) : log_(log) {}
  void write(std::string_view bytes) override {
    log_.append("<file>");
    log_.append(bytes);
    log_.append("</file>");
  }

 private:
  std::string& log_;
};

// A lexer that is not the translator's own.
class OtherLexer final : public QzLexer {
 public:
  int Lex(QzSymType*) override { return 0; }
  void Error(std::string_view) override {}
};

class HandleProgramTest : public ::testing::Test {
 protected:
  void TearDown() override { Console::instance().capture(nullptr, nullptr); }
  Trees t;
};

TEST_F(HandleProgramTest, EffectsComeInOrderDumpDiagnosticsTextFile) {
  std::string log;
  Console::instance().capture(&log, &log);
  SharedSink file(log);
  QzLex lex("", &file, t.arena);

  // if (a >= 3) { b } ; x = y = 1;
  Node* program = t.seq({
      t.node(IF, {t.node(GE, {t.name("a"), t.number(3)}), t.seq({t.name("b")})}),
      t.leaf(';'),
      t.assign(t.name("x"), t.assign(t.name("y"), t.number(1))),
  });
  HandleProgram(&lex, program);

  EXPECT_EQ(log,
            "STMTSEQUENCE\n"
            "    IF\n"
            "        GE\n"
            "            NAME a\n"
            "            NUMBER 3\n"
            "        STMTSEQUENCE\n"
            "            NAME b\n"
            "    ;\n"
            "    STMTSEQUENCE\n"
            "        EQUALS\n"
            "            NAME y\n"
            "            =\n"
            "            NUMBER 1\n"
            "        EQUALS\n"
            "            NAME x\n"
            "            =\n"
            "            NAME y\n"
            "\n"
            ": ZUB! unknown node stype=57413\n"
            ": ZUB! unknown node stype=59\n"
            "if ( (node styple=57413) ) { b; } ; (node styple=59) ; y = 1 ; ; x = y ;\n"
            "<file>if ( (node styple=57413) ) { b; } ; (node styple=59) ; y = 1 ; ; x = y ;</file>");
  EXPECT_EQ(treeIndent, 0);
}

// Writes straight to a file descriptor, unbuffered.
class FdSink final : public ByteSink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  void write(std::string_view bytes) override {
    while (!bytes.empty()) {
      ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_;
};

TEST_F(HandleProgramTest, OrderHoldsWhenEveryStreamIsTheSameFile) {
  // Standard output, standard error and the output file all go to one real
  // file, in a child process so that the test's own streams stay as they are.
  char path[] = "/tmp/qzgen_orderXXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    Console::instance().capture(nullptr, nullptr);
    if (::dup2(fd, STDOUT_FILENO) < 0 || ::dup2(fd, STDERR_FILENO) < 0) ::_exit(2);
    Trees trees;
    FdSink file(fd);
    QzLex lex("", &file, trees.arena);
    // A long program, so that the dump and the text need several blocks.
    std::vector<Node*> stmts;
    for (int i = 0; i < 20000; ++i) stmts.push_back(trees.name("v"));
    stmts.push_back(trees.leaf(BREAK));
    HandleProgram(&lex, makeNodeWithChildren(trees.arena, STMTSEQUENCE, std::span<Node* const>(stmts)));
    Console::instance().flush();
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ::close(fd);
  std::ifstream in(path, std::ios::binary);
  std::stringstream got;
  got << in.rdbuf();
  std::remove(path);

  std::string dump = "STMTSEQUENCE\n", text;
  for (int i = 0; i < 20000; ++i) {
    dump += "    NAME v\n";
    text += i ? " ; v" : "v";
  }
  dump += "    BREAK\n";
  text += " ; (node styple=57359)";
  EXPECT_TRUE(got.str() == dump + "\n: ZUB! unknown node stype=57359\n" + text + "\n" + text)
      << "got " << got.str().size() << " bytes";
}

struct ProgramCase {
  const char* what;
  std::function<Node*(Trees&)> build;
  std::string stdoutText;
  std::string stderrText;
  std::string fileText;  // after the header already in the file
};

TEST_F(HandleProgramTest, StreamsAndFileOfWholePrograms) {
  const ProgramCase cases[] = {
      {"empty program", [](Trees&) { return nullptr; }, "NIL\n\n\n", "", ""},
      {"x = 5;", [](Trees& t) { return t.seq({t.assign(t.name("x"), t.number(5)), t.leaf(';')}); },
       "STMTSEQUENCE\n"
       "    EQUALS\n"
       "        NAME x\n"
       "        =\n"
       "        NUMBER 5\n"
       "    ;\n"
       "\n"
       "x = 5 ; ; (node styple=59)\n",
       ": ZUB! unknown node stype=59\n", "x = 5 ; ; (node styple=59)"},
      {"a block alone", [](Trees& t) { return t.seq({nullptr}); }, "STMTSEQUENCE\n    NIL\n\n;\n", "", ";"},
      {"text with a line feed of its own",
       [](Trees& t) { return t.seq({makeNodeString(t.arena, "\"a\nb\"")}); },
       "STMTSEQUENCE\n    STRING str=\"a\nb\"\n\n\"a\nb\";\n", "", "\"a\nb\";"},
  };
  for (const auto& c : cases) {
    Trees trees;
    std::string out, err;
    Console::instance().capture(&out, &err);
    StringSink file;
    file.data = "HEADER\n";
    QzLex lex("", &file, trees.arena);
    HandleProgram(&lex, c.build(trees));
    EXPECT_EQ(out, c.stdoutText) << c.what;
    EXPECT_EQ(err, c.stderrText) << c.what;
    EXPECT_EQ(file.data, "HEADER\n" + c.fileText) << c.what << ": nothing may follow the text";
  }
}

// The kept text is gathered where the store keeps it, block after block,
// with texts longer than a block copied in between: standard output and the
// file get it exactly as the text made straight into a string.
TEST_F(HandleProgramTest, KeptTextOverManyBlocksAndLongTextsIsWhole) {
  // A string literal of `n` bytes, quotes included.
  const auto literal = [](std::size_t n, char c) {
    std::string s(n, c);
    s.front() = s.back() = '"';
    return s;
  };
  const std::string longText = literal(300 * 1024, 'q');
  const std::string blockText = literal(256 * 1024, 'b');
  struct Case {
    const char* what;
    std::function<Node*(Trees&)> build;
  };
  const Case cases[] = {
      {"many short statements",
       [](Trees& t) {
         std::vector<Node*> s;
         const char* const names[] = {"x", "step", "vel", "bar", "ph"};
         for (int i = 0; i < 60000; ++i) s.push_back(t.assign(t.name(names[i % 5]), t.number(i)));
         Node* p = t.node(STMTSEQUENCE, {});
         p->setChildren(t.arena, s);
         return p;
       }},
      {"a string longer than a block between short statements",
       [&](Trees& t) {
         return t.seq({t.assign(t.name("a"), t.number(1)), makeNodeString(t.arena, longText),
                       t.assign(t.name("b"), t.number(2))});
       }},
      {"strings of a whole block each, one after another",
       [&](Trees& t) {
         return t.seq({makeNodeString(t.arena, blockText), makeNodeString(t.arena, blockText),
                       makeNodeString(t.arena, longText)});
       }},
  };
  for (const auto& c : cases) {
    Trees trees;
    Node* program = c.build(trees);
    std::string ignored;
    Console::instance().capture(&ignored, &ignored);
    const std::string text = prettyPrint(program);
    Console::instance().capture(nullptr, nullptr);

    std::string out, err;
    Console::instance().capture(&out, &err);
    StringSink file;
    QzLex lex("", &file, trees.arena);
    HandleProgram(&lex, program);
    Console::instance().capture(nullptr, nullptr);
    EXPECT_TRUE(file.data == text) << c.what << ": the file's text differs";
    EXPECT_TRUE(out.ends_with("\n\n" + text + "\n")) << c.what << ": standard output's text differs";
  }
}

// An output file that can be read again: the text goes there as it is made
// and standard output gets it back from there. At its last read-back it can
// fail, or find its file cut short (as if something else had shortened it).
class ReadBackFile final : public ByteSink {
 public:
  enum class AtEnd { kWhole, kFails, kCutTo };
  ReadBackFile(AtEnd atEnd, std::size_t cutTo) : atEnd_(atEnd), cutTo_(cutTo) {
    char path[] = "/tmp/qzgen_readbackXXXXXX";
    fd_ = ::mkstemp(path);
    ::unlink(path);
  }
  ~ReadBackFile() override { ::close(fd_); }
  bool ok() const { return fd_ >= 0; }

  void write(std::string_view bytes) override {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(n));
      written_ += n;
    }
  }
  int readBack(int64_t& end) override {
    if (++readBacks_ > 1) {
      if (atEnd_ == AtEnd::kFails) return -1;
      if (atEnd_ == AtEnd::kCutTo && ::ftruncate(fd_, static_cast<off_t>(cutTo_)) != 0) return -1;
    }
    end = written_;
    return fd_;
  }
  std::string contents() const {
    std::string all(static_cast<std::size_t>(written_), '\0');
    const ssize_t n = ::pread(fd_, all.data(), all.size(), 0);
    all.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return all;
  }

 private:
  int fd_ = -1;
  AtEnd atEnd_;
  std::size_t cutTo_;
  int64_t written_ = 0;
  int readBacks_ = 0;
};

// Standard output gets the text the file took, whole and once, whatever
// became of the file: read back in full, not readable at the end, or cut
// short anywhere (then the rest of the text is made again, without its
// diagnostics a second time).
TEST_F(HandleProgramTest, TextShownFromTheFileItWentToIsWholeAndOnce) {
  const auto build = [](Trees& t) {
    std::vector<Node*> s;
    const char* const names[] = {"x", "step", "vel", "bar", "ph"};
    for (int i = 0; i < 120000; ++i) {
      s.push_back(t.assign(t.name(names[i % 5]), t.number(i)));
      if (i % 1000 == 0) s.push_back(t.leaf(';'));  // a diagnostic in the text
    }
    Node* p = t.node(STMTSEQUENCE, {});
    p->setChildren(t.arena, s);
    return p;
  };
  // What a file that cannot be read again gives: the kept text.
  std::string wantOut, wantErr;
  {
    Trees trees;
    Console::instance().capture(&wantOut, &wantErr);
    StringSink file;
    QzLex lex("", &file, trees.arena);
    HandleProgram(&lex, build(trees));
    Console::instance().capture(nullptr, nullptr);
  }
  ASSERT_GT(wantOut.size(), std::size_t{1} << 20);
  const std::string header = "HEADER\n";
  const std::size_t textSize = wantOut.size() - wantOut.rfind("\n\n", wantOut.size() - 2) - 3;
  ASSERT_GT(textSize, (std::size_t{1} << 20) + 5);
  struct Case {
    const char* what;
    ReadBackFile::AtEnd atEnd;
    std::size_t cutTo;
  } cases[] = {
      {"read back whole", ReadBackFile::AtEnd::kWhole, 0},
      {"fails at the end", ReadBackFile::AtEnd::kFails, 0},
      {"cut to its header", ReadBackFile::AtEnd::kCutTo, header.size()},
      {"cut one byte into the text", ReadBackFile::AtEnd::kCutTo, header.size() + 1},
      {"cut at a block of the text", ReadBackFile::AtEnd::kCutTo, header.size() + (256 << 10)},
      {"cut past a piece of the copy", ReadBackFile::AtEnd::kCutTo, header.size() + (1 << 20) + 5},
      {"cut one byte short", ReadBackFile::AtEnd::kCutTo, header.size() + textSize - 1},
  };
  for (const auto& c : cases) {
    Trees trees;
    ReadBackFile file(c.atEnd, c.cutTo);
    ASSERT_TRUE(file.ok());
    file.write(header);
    std::string out, err;
    Console::instance().capture(&out, &err);
    QzLex lex("", &file, trees.arena);
    HandleProgram(&lex, build(trees));
    Console::instance().capture(nullptr, nullptr);
    EXPECT_TRUE(out == wantOut) << c.what << ": standard output differs (" << out.size() << " against "
                                << wantOut.size() << " bytes)";
    EXPECT_TRUE(err == wantErr) << c.what << ": standard error differs";
    if (c.atEnd == ReadBackFile::AtEnd::kWhole) {
      EXPECT_TRUE(file.contents() == header + wantOut.substr(wantOut.size() - 1 - textSize, textSize))
          << c.what << ": the file's text differs";
    }
  }
}

TEST_F(HandleProgramTest, ALexerOfAnotherKindGetsOnlyTheMarker) {
  std::string out, err;
  Console::instance().capture(&out, &err);
  Node* inner = t.assign(t.name("b"), t.name("c"));
  Node* program = t.seq({t.assign(t.name("a"), inner), t.leaf(';')});
  Node* first = program->child(0);

  OtherLexer other;
  HandleProgram(&other, program);
  HandleProgram(nullptr, program);
  EXPECT_EQ(out, "<<bad type for qzlex>>\n<<bad type for qzlex>>\n");
  EXPECT_EQ(err, "") << "no generation, so no diagnostic";
  EXPECT_EQ(program->child(0), first) << "the tree is not rewritten";
}

TEST_F(HandleProgramTest, AChainedRootIsDumpedSplitButTranslatedAsGiven) {
  // The parser always hands over a sequence, which keeps its place; a bare
  // chained assignment as the root is rewritten for the dump only, and the
  // text comes from the root as it was given.
  std::string out, err;
  Console::instance().capture(&out, &err);
  StringSink file;
  QzLex lex("", &file, t.arena);
  HandleProgram(&lex, t.assign(t.name("a"), t.assign(t.name("b"), t.name("c"))));
  EXPECT_EQ(out,
            "STMTSEQUENCE\n"
            "    EQUALS\n"
            "        NAME b\n"
            "        =\n"
            "        NAME c\n"
            "    EQUALS\n"
            "        NAME a\n"
            "        =\n"
            "        NAME b\n"
            "\n"
            "a = b = c ; ;\n");
  EXPECT_EQ(file.data, "a = b = c ; ;");
}

TEST_F(HandleProgramTest, NoOutputFileStillShowsEverything) {
  std::string out, err;
  Console::instance().capture(&out, &err);
  QzLex lex("", nullptr, t.arena);
  HandleProgram(&lex, t.seq({t.name("x")}));
  EXPECT_EQ(out, "STMTSEQUENCE\n    NAME x\n\nx;\n");
  EXPECT_EQ(err, "");
}

// The sink's diagnostics are the generator's, in tree order, whatever their
// mix and however many there are.
TEST_F(HandleProgramTest, DiagnosticsAreTheGeneratorsInTreeOrder) {
  std::vector<Node*> statements = {
      t.node(FOR, {t.name("a")}),  // a loop of the wrong shape first
      t.node(FOR, {t.name("b")}),  // and another right after it
      t.node(IF, {t.node(GE, {t.name("c"), t.number(3)}), t.seq({t.leaf(BREAK)})}),
  };
  // Many unknown kinds, with loops among them and at the end.
  for (int i = 0; i < 20000; ++i) {
    statements.push_back(i % 5000 == 17 ? t.node(FOR, {t.name("d")}) : t.leaf(i % 2 ? int64_t{';'} : int64_t{CONTINUE}));
  }
  statements.push_back(t.node(FOR, {t.name("e")}));
  Node* program = t.node(STMTSEQUENCE, {});
  program->setChildren(t.arena, statements);

  std::string immediateOut, immediate;
  Console::instance().capture(&immediateOut, &immediate);
  const std::string text = prettyPrint(program);
  Console::instance().capture(nullptr, nullptr);

  std::string out, err;
  Console::instance().capture(&out, &err);
  QzLex lex("", nullptr, t.arena);
  HandleProgram(&lex, program);
  Console::instance().capture(nullptr, nullptr);
  EXPECT_TRUE(err == immediate) << "the diagnostics differ from the generator's";
  EXPECT_TRUE(out.ends_with("\n\n" + text + "\n"));
}

}  // namespace
}  // namespace qz
