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
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "folder_rights.h"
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

  std::map<std::string, std::vector<uint8_t>> Contents(const std::string& folder) {
    std::map<std::string, std::vector<uint8_t>> contents;
    for (const std::string& name : FolderEntries(folder)) contents[name] = ReadFileBytes(folder + "/" + name);
    return contents;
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

// A report that would be written over one of the pictures stops the command before it converts
// anything, whatever name it is given: the picture's own, a link to it, another name of it, or
// a picture of another share.
TEST_F(RunCommandTest, AReportThatIsOneOfThePicturesIsRefusedWithTwo) {
  Jpeg("src/a.jpg", 1);
  Jpeg("src/b.jpg", 2);
  ASSERT_EQ(symlink(PathIn("src/a.jpg").c_str(), PathIn("link.csv").c_str()), 0);
  ASSERT_EQ(link(PathIn("src/b.jpg").c_str(), PathIn("other name.csv").c_str()), 0);
  const auto sources = Contents(PathIn("src"));
  struct Case {
    std::string report;
    int shard;  // of 2: each picture falls in one share, so one case of each is another's
  };
  const Case cases[] = {{PathIn("src/a.jpg"), 1}, {PathIn("src/a.jpg"), 2}, {PathIn("src/b.jpg"), 1},
                        {PathIn("src/b.jpg"), 2}, {PathIn("link.csv"), 1},  {PathIn("other name.csv"), 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.report + " in share " + std::to_string(c.shard));
    batch::CommandOptions options = FromFolder();
    options.report = c.report;
    options.shard = c.shard;
    options.shards = 2;
    const Ended ended = Run(options);
    EXPECT_EQ(ended.status, batch::ExitUsage);
    EXPECT_EQ(ended.err, "zephlora-convert: the report '" + c.report +
                             "' is one of the pictures to convert\n");
    EXPECT_TRUE(FolderEntries(PathIn("out")).empty());
    EXPECT_EQ(Contents(PathIn("src")), sources);
  }
}

// A device or a pipe takes the report as it is: it is written into, never replaced by a file.
TEST_F(RunCommandTest, AReportToADeviceOrAPipeIsWrittenIntoIt) {
  Jpeg("src/a.jpg", 1);
  const std::string expected = "source,target,result,reason\n" + PathIn("src/a.jpg") + "," +
                               PathIn("out/a.jpg.jpg") + ",1,converted\n";
  batch::CommandOptions options = FromFolder();

  options.report = "/dev/null";
  EXPECT_EQ(Run(options).status, batch::ExitAllConverted);
  struct stat info;
  ASSERT_EQ(lstat("/dev/null", &info), 0);
  EXPECT_TRUE(S_ISCHR(info.st_mode)) << "/dev/null was replaced";

  // A pipe, read while the command writes.
  ASSERT_EQ(mkfifo(PathIn("pipe").c_str(), 0600), 0);
  std::string piped;
  std::thread reader([&] {
    const int fd = open(PathIn("pipe").c_str(), O_RDONLY | O_CLOEXEC);
    char buffer[4096];
    for (ssize_t got; fd >= 0 && (got = read(fd, buffer, sizeof buffer)) > 0;) piped.append(buffer, static_cast<size_t>(got));
    if (fd >= 0) close(fd);
  });
  options.report = PathIn("pipe");
  const Ended ended = Run(options);
  reader.join();
  EXPECT_EQ(ended.status, batch::ExitAllConverted) << ended.err;
  EXPECT_EQ(piped, expected);
  ASSERT_EQ(lstat(PathIn("pipe").c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));

  // A descriptor of the process, as /dev/stdout is one: what it holds stays, the report follows.
  ASSERT_TRUE(testsupport::WriteFileText(PathIn("log.txt"), "earlier line\n"));
  const int log = open(PathIn("log.txt").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(log, 0);
  options.report = "/dev/fd/" + std::to_string(log);
  EXPECT_EQ(Run(options).status, batch::ExitAllConverted);
  close(log);
  const auto bytes = ReadFileBytes(PathIn("log.txt"));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "earlier line\n" + expected);
}

// A sub-folder that cannot be read is named, even when quiet, and the command ends with 1 though
// every listed picture was converted; names go to standard error escaped, and as they are into
// the report.
TEST_F(RunCommandTest, AnUnreadableFolderIsNamedAndNamesAreEscaped) {
  Jpeg("src/a.jpg", 1);
  const std::string red = "src/\x1b[31mred";
  for (const std::string& closed : {std::string("src/closed"), red}) {
    ASSERT_EQ(mkdir(PathIn(closed).c_str(), 0755), 0);
    Jpeg(closed + "/inside.jpg", 2);
    ASSERT_EQ(chmod(PathIn(closed).c_str(), 0), 0);
  }
  const std::string title = "\x1b]0;owned\x07.jpg";
  ASSERT_TRUE(testsupport::WriteFileText(PathIn("src/" + title), "not a picture"));
  for (const bool quiet : {false, true}) {
    SCOPED_TRACE(quiet ? "quiet" : "not quiet");
    batch::CommandOptions options = FromFolder();
    options.report = "-";
    options.quiet = quiet;
    Ended ended;
    {
      testsupport::OrdinaryFolderRights rights;
      ended = Run(options);
    }
    EXPECT_EQ(ended.status, batch::ExitSomeNotConverted);
    const std::string closedLine = "zephlora-convert: cannot read the folder '" + PathIn("src/closed") +
                                   "': its pictures were not listed\n";
    const std::string redLine = "zephlora-convert: cannot read the folder '" + PathIn("src/") +
                                "\\x1b[31mred': its pictures were not listed\n";
    EXPECT_NE(ended.err.find(closedLine), std::string::npos) << ended.err;
    EXPECT_NE(ended.err.find(redLine), std::string::npos) << ended.err;
    const std::string titleLine = "zephlora-convert: " + PathIn("src/") +
                                  "\\x1b]0;owned\\x07.jpg: format not recognised\n";
    EXPECT_EQ(ended.err.find(titleLine) != std::string::npos, !quiet) << ended.err;
    EXPECT_EQ(ended.err.find('\x1b'), std::string::npos) << "a raw escape reached the terminal";
    EXPECT_NE(ended.out.find("\"" + PathIn("src/" + title) + "\""), std::string::npos) << ended.out;
  }
  EXPECT_EQ(FolderEntries(PathIn("out")), std::vector<std::string>{"a.jpg.jpg"});

  // Every picture converted and only a folder not read: still 1.
  ASSERT_EQ(unlink(PathIn("src/" + title).c_str()), 0);
  testsupport::OrdinaryFolderRights rights;
  EXPECT_EQ(Run(FromFolder()).status, batch::ExitSomeNotConverted);
  for (const std::string& closed : {std::string("src/closed"), red}) {
    ASSERT_EQ(chmod(PathIn(closed).c_str(), 0755), 0);
  }
}

// Into its own source folder: a target that is one of the pictures is not written and says so;
// every source stays byte for byte.
TEST_F(RunCommandTest, ARunIntoItsOwnSourceFolderLeavesEverySourceByteForByte) {
  Jpeg("src/a.jpg", 1);
  Jpeg("src/a.jpg.jpg", 2);
  const auto before = Contents(PathIn("src"));
  batch::CommandOptions options = FromFolder();
  options.target = PathIn("src");
  options.report = "-";
  const Ended ended = Run(options);
  EXPECT_EQ(ended.status, batch::ExitSomeNotConverted);
  EXPECT_NE(ended.out.find(PathIn("src/a.jpg") + "," + PathIn("src/a.jpg.jpg") +
                           ",-4,target is one of the sources\n"),
            std::string::npos)
      << ended.out;
  EXPECT_EQ(ended.err, "zephlora-convert: " + PathIn("src/a.jpg") + ": target is one of the sources\n");
  auto after = Contents(PathIn("src"));
  EXPECT_EQ(after.count("a.jpg.jpg.jpg"), 1u);
  after.erase("a.jpg.jpg.jpg");
  EXPECT_EQ(after, before);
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
