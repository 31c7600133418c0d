// The headless command called in-process on real files, with streams and an interruption of
// the test's own: the paths its process tests cannot reach or do not read closely.
#include "batch/run_command.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "jpeg_straight.h"
#include "support/test_support.h"

namespace {

using testsupport::FolderEntries;
using testsupport::ReadFileBytes;

std::string ReadStream(FILE* file) {
  std::string text;
  std::rewind(file);
  char buffer[4096];
  for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, got);
  return text;
}

struct Ended {
  int status = -1;
  std::string out;
  std::string err;
};

class RunCommandTest : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    for (const char* folder : {"src", "out"}) ASSERT_EQ(mkdir(PathIn(folder).c_str(), 0755), 0);
  }

  void Jpeg(const std::string& relative, uint32_t seed) {
    ASSERT_TRUE(testsupport::WriteFileBytes(
        PathIn(relative), jpegstraight::Encode(jpegstraight::MakePicture(35, 39, 3, seed), {})));
  }

  batch::CommandOptions FromFolder() const {
    batch::CommandOptions options;
    options.source = PathIn("src");
    options.target = PathIn("out");
    return options;
  }

  // Runs the command with standard output and error caught in files of the test.
  Ended Run(const batch::CommandOptions& options, FILE* in = nullptr,
            const volatile std::sig_atomic_t* interruption = nullptr) {
    FILE* out = std::fopen(PathIn("stdout").c_str(), "w+");
    FILE* err = std::fopen(PathIn("stderr").c_str(), "w+");
    EXPECT_NE(out, nullptr);
    EXPECT_NE(err, nullptr);
    batch::CommandStreams streams;
    streams.in = in;
    streams.out = out;
    streams.err = err;
    streams.interruption = interruption;
    Ended ended;
    ended.status = batch::RunCommand(options, streams);
    ended.out = ReadStream(out);
    ended.err = ReadStream(err);
    std::fclose(out);
    std::fclose(err);
    return ended;
  }
};

// Nothing is converted and no report is made when a folder, the list or the report cannot be
// used; the one line says which and why.
TEST_F(RunCommandTest, WhatCannotBeUsedEndsWithTwoAndOneLineSayingWhy) {
  Jpeg("src/a.jpg", 1);
  ASSERT_TRUE(testsupport::WriteFileText(PathIn("file"), "x"));
  FILE* writeOnly = std::fopen(PathIn("write-only").c_str(), "w");
  ASSERT_NE(writeOnly, nullptr);
  struct Case {
    const char* what;
    std::string source, target, filesFrom, report;
    std::string line;
  };
  const std::string src = PathIn("src"), out = PathIn("out");
  const Case cases[] = {
      {"missing source", PathIn("gone"), out, "", "",
       "cannot read the source folder '" + PathIn("gone") + "': No such file or directory"},
      {"source is a file", PathIn("file"), out, "", "",
       "cannot read the source folder '" + PathIn("file") + "': not a folder"},
      {"missing target", src, PathIn("gone"), "", "",
       "cannot write into the target folder '" + PathIn("gone") + "': No such file or directory"},
      {"target is a file", src, PathIn("file"), "", "",
       "cannot write into the target folder '" + PathIn("file") + "': not a folder"},
      {"missing list", "", out, PathIn("gone.txt"), "",
       "cannot read the list '" + PathIn("gone.txt") + "'"},
      {"unreadable standard input", "", out, "-", "", "cannot read the list '-'"},
      {"report in a missing folder", src, out, "", PathIn("gone/r.csv"),
       "cannot write the report '" + PathIn("gone/r.csv") + "'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    batch::CommandOptions options;
    options.source = c.source;
    options.target = c.target;
    options.filesFrom = c.filesFrom;
    options.report = c.report;
    const Ended ended = Run(options, writeOnly);
    EXPECT_EQ(ended.status, batch::ExitUsage);
    EXPECT_EQ(ended.out, "");
    EXPECT_EQ(ended.err, "zephlora-convert: " + c.line + "\n");
    EXPECT_TRUE(FolderEntries(out).empty());
  }
  std::fclose(writeOnly);
}

// A list from the input stream: each row is converted or reported with its reason, in the list's
// order; --quiet keeps the reasons off standard error, not out of the report.
TEST_F(RunCommandTest, ListFromTheInputStreamReportsEveryRowAndQuietSilencesTheReasons) {
  Jpeg("src/a.jpg", 1);
  ASSERT_TRUE(testsupport::WriteFileText(PathIn("src/b.jpg"), "not a picture"));
  const std::string a = PathIn("src/a.jpg"), gone = PathIn("src/gone.jpg"), b = PathIn("src/b.jpg");
  const std::string listFile = PathIn("list");
  ASSERT_TRUE(testsupport::WriteFileText(listFile, a + "\n" + gone + "\n" + b + "\n"));
  batch::CommandOptions options;
  options.filesFrom = "-";
  options.target = PathIn("out") + "//";
  options.report = "-";
  for (const bool quiet : {false, true}) {
    SCOPED_TRACE(quiet ? "quiet" : "not quiet");
    options.quiet = quiet;
    FILE* list = std::fopen(listFile.c_str(), "r");
    ASSERT_NE(list, nullptr);
    const Ended ended = Run(options, list);
    std::fclose(list);
    EXPECT_EQ(ended.status, batch::ExitSomeNotConverted);
    // One separator at the join, however many the target folder was typed with.
    EXPECT_EQ(ended.out, "source,target,result,reason\n" +
                             a + "," + PathIn("out/a.jpg.jpg") + ",1,converted\n" +
                             gone + "," + PathIn("out/gone.jpg.jpg") + ",-1,source missing\n" +
                             b + "," + PathIn("out/b.jpg.jpg") + ",-3,format not recognised\n");
    const std::string reasons = "zephlora-convert: " + gone + ": source missing\n" +
                                "zephlora-convert: " + b + ": format not recognised\n";
    EXPECT_EQ(ended.err, quiet ? "" : reasons);
    EXPECT_EQ(FolderEntries(PathIn("out")), std::vector<std::string>{"a.jpg.jpg"});
  }
}

// Every picture converted, but the report is lost: that is not a success.
TEST_F(RunCommandTest, AReportThatCannotBeWrittenAtTheEndIsExitOne) {
  Jpeg("src/a.jpg", 1);
  batch::CommandOptions options = FromFolder();
  ASSERT_EQ(Run(options).status, batch::ExitAllConverted);
  FILE* full = std::fopen("/dev/full", "w");
  if (full == nullptr) GTEST_SKIP() << "no /dev/full";
  options.report = "-";
  batch::CommandStreams streams;
  streams.out = full;
  streams.err = std::fopen(PathIn("stderr").c_str(), "w+");
  ASSERT_NE(streams.err, nullptr);
  EXPECT_EQ(batch::RunCommand(options, streams), batch::ExitSomeNotConverted);
  EXPECT_EQ(ReadStream(streams.err), "zephlora-convert: cannot write the report '-'\n");
  std::fclose(streams.err);
  std::fclose(full);
  EXPECT_EQ(FolderEntries(PathIn("out")), std::vector<std::string>{"a.jpg.jpg"});
}

// Asked to stop before the run: nothing starts, the report is written whole (its header alone)
// and the status says which signal it was.
TEST_F(RunCommandTest, AnInterruptionBeforeTheRunConvertsNothingAndEndsWith128PlusTheSignal) {
  Jpeg("src/a.jpg", 1);
  Jpeg("src/b.jpg", 2);
  for (const int stopSignal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(stopSignal);
    volatile std::sig_atomic_t interruption = stopSignal;
    batch::CommandOptions options = FromFolder();
    options.report = PathIn("report.csv");
    const Ended ended = Run(options, nullptr, &interruption);
    EXPECT_EQ(ended.status, 128 + stopSignal);
    EXPECT_EQ(ended.err, "");
    EXPECT_TRUE(FolderEntries(PathIn("out")).empty());
    const std::vector<uint8_t> report = ReadFileBytes(PathIn("report.csv"));
    EXPECT_EQ(std::string(report.begin(), report.end()), "source,target,result,reason\n");
  }
  EXPECT_TRUE(Spools().empty());
}

// On a terminal the status line is cleared at the end and a summary follows; --quiet shows
// neither. The terminal is a real pseudo-terminal; its other end is read while the command runs.
TEST_F(RunCommandTest, OnATerminalASummaryEndsTheRunUnlessQuiet) {
  Jpeg("src/a.jpg", 1);
  ASSERT_TRUE(testsupport::WriteFileText(PathIn("src/b.jpg"), "not a picture"));
  for (const bool quiet : {false, true}) {
    SCOPED_TRACE(quiet ? "quiet" : "not quiet");
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0) GTEST_SKIP() << "no pseudo-terminals";
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const int slave = open(ptsname(master), O_WRONLY | O_NOCTTY);
    ASSERT_GE(slave, 0);
    FILE* terminal = fdopen(slave, "w");
    ASSERT_NE(terminal, nullptr);
    std::string shown;
    std::thread reader([master, &shown] {
      char buffer[4096];
      for (ssize_t got; (got = read(master, buffer, sizeof buffer)) > 0;) {
        shown.append(buffer, static_cast<size_t>(got));
      }
    });
    batch::CommandOptions options = FromFolder();
    options.quiet = quiet;
    batch::CommandStreams streams;
    streams.err = terminal;
    const int status = batch::RunCommand(options, streams);
    std::fclose(terminal);  // the reader then sees the end
    reader.join();
    close(master);

    EXPECT_EQ(status, batch::ExitSomeNotConverted);
    if (quiet) {
      EXPECT_EQ(shown, "");
      continue;
    }
    EXPECT_NE(shown.find("\r\x1b[K"), std::string::npos) << shown;
    EXPECT_NE(shown.find("zephlora-convert: " + PathIn("src/b.jpg") + ": format not recognised"),
              std::string::npos)
        << shown;
    EXPECT_NE(shown.find("converted 1 of 2 pictures in "), std::string::npos) << shown;
    EXPECT_NE(shown.find("1 not converted"), std::string::npos) << shown;
  }
}

}  // namespace
