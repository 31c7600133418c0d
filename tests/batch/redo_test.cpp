/*
 * Checks that ParseReport reads back what CsvReport writes, and that RedoSources and PlanRedo turn
 * parsed report rows into the pictures a further run must convert. The parser must accept joined
 * reports, CR LF line ends and a missing last line break. It must refuse anything else with a
 * one-line error that names the record and its field count. The redo keeps the last row of each
 * source, takes the list's order first and lists each file once.
 */
#include "batch/redo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "batch/batch_run.h"
#include "batch/command_line.h"
#include "engine/convert.h"

using namespace engine;

namespace {

using batch::ReportRow;
using Paths = std::vector<std::string>;

// What the report's writer puts in, the reader gives back: quotes, commas and line breaks too.
TEST(ParseReportTest, ReadsBackWhatTheReportWrites) {
  // Names with a comma, quotes or a line break must survive CsvReport's quoting and ParseReport's
  // unquoting; the last row stands for a picture the run never started.
  const std::vector<batch::RunRow> rows = {{"/in/a.jpg", "/out/a.jpg.jpg"},
                                           {"/in/x,\"y\".gif", "/out/x,\"y\".gif.jpg"},
                                           {"/in/line\nbreak.bmp", "/out/line\nbreak.bmp.jpg"},
                                           {"/in/late.bmp", "/out/late.bmp.jpg"}};
  // One result per row, matched by index; read[i].result is compared with results[i].code, so each
  // RowResult carries the number the report writes.
  const std::vector<batch::RowResult> results = {Success, FormatNotRecognised, SourceMissing,
                                                 batch::NotStartedResult};
  std::vector<ReportRow> read;
  std::string error;
  ASSERT_TRUE(batch::ParseReport(batch::CsvReport(rows, results), &read, &error)) << error;
  ASSERT_EQ(read.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(read[i].source, rows[i].source);
    EXPECT_EQ(read[i].target, rows[i].target);
    EXPECT_EQ(read[i].result, results[i].code);
  }
  // The reason column is written from the result, so FormatNotRecognised reads back as its words.
  EXPECT_EQ(read[1].reason, "format not recognised");
}

// Reports joined with awk (one header) or cat (a header each), saved with CR LF or without the
// last line break, read alike.
TEST(ParseReportTest, JoinedAndReSavedReportsReadAlike) {
  const std::string header = "source,target,result,reason";
  // The three forms are plain, two reports joined with a second header in the middle, and CR LF
  // with no final line break; each must give the same two rows.
  const std::vector<std::string> texts = {
      header + "\n/a.jpg,/o/a.jpg.jpg,1,converted\n/b.jpg,/o/b.jpg.jpg,-3,format not recognised\n",
      header + "\n/a.jpg,/o/a.jpg.jpg,1,converted\n" + header + "\n/b.jpg,/o/b.jpg.jpg,-3,format not recognised\n",
      header + "\r\n/a.jpg,/o/a.jpg.jpg,1,converted\r\n/b.jpg,/o/b.jpg.jpg,-3,format not recognised",
  };
  for (const std::string& text : texts) {
    std::vector<ReportRow> rows;
    std::string error;
    ASSERT_TRUE(batch::ParseReport(text, &rows, &error)) << error;
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].source, "/b.jpg");
    EXPECT_EQ(rows[1].result, -3);
    EXPECT_EQ(rows[1].reason, "format not recognised");
  }
  std::vector<ReportRow> rows;
  std::string error;
  // A header alone is a whole report of a run with no pictures, not an error.
  ASSERT_TRUE(batch::ParseReport(header + "\n", &rows, &error)) << "a run of nothing";
  EXPECT_TRUE(rows.empty());
}

TEST(ParseReportTest, WhatIsNotOursIsRefusedWithOneLine) {
  const std::string header = "source,target,result,reason\n";
  struct Case {
    const char* what;
    std::string text;
    const char* says;
  };
  // The header is record 1, so the first data row is record 2, and an empty line is a record of
  // one field. The header must match exactly, capitals included. A result past the range of an int
  // is refused like a word.
  const Case cases[] = {
      {"empty", "", "header"},
      {"another header", "file,result\n/a.jpg,1\n", "header"},
      {"header in capitals", "Source,Target,Result,Reason\n", "header"},
      {"a list of files", "/a.jpg\n/b.jpg\n", "header"},
      {"three fields", header + "/a.jpg,/o/a.jpg.jpg,1\n", "record 2 has 3 fields"},
      {"five fields", header + "/a.jpg,/o/a,1,converted,x\n", "has 5 fields"},
      {"result a word", header + "/a.jpg,/o/a.jpg.jpg,ok,converted\n", "'ok', not a whole number"},
      {"result empty", header + "/a.jpg,/o/a.jpg.jpg,,converted\n", "not a whole number"},
      {"result huge", header + "/a.jpg,/o/a.jpg.jpg,12345678901,converted\n", "not a whole number"},
      {"no source", header + ",/o/a.jpg.jpg,1,converted\n", "no source"},
      {"quote left open", header + "\"/a.jpg,/o/a.jpg.jpg,1,converted\n", "quote"},
      {"empty line", header + "/a.jpg,/o/a.jpg.jpg,1,converted\n\n/b.jpg,/o/b,1,converted\n", "record 3 has 1 fields"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<ReportRow> rows;
    std::string error;
    EXPECT_FALSE(batch::ParseReport(c.text, &rows, &error));
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    // The error must stay on one line so that it prints as a single message.
    EXPECT_EQ(error.find('\n'), std::string::npos) << "one line";
  }
}

// Builds rows from a source and a result only, with target and reason left empty; RedoSources is
// given nothing more here.
std::vector<ReportRow> Report(const std::vector<std::pair<std::string, int>>& rows) {
  std::vector<ReportRow> report;
  for (const auto& row : rows) report.push_back({row.first, "", row.second, ""});
  return report;
}

// Short names keep the case table readable. Every result but Success (1) is redone, including -9,
// which matches none of these names.
constexpr int S = Success, M = SourceMissing, F = FormatNotRecognised, W = WriteFailed,
              N = batch::NotStartedResult;

TEST(RedoSourcesTest, WhatWasNotConvertedInTheOrderItWasListed) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, int>> report;
    bool withList;
    Paths listed;
    Paths redone;
  };
  // Worked rules: a source's last row decides, so a.jpg failed then converted is left. With a
  // list, listed files the report never names are redone in the list's order, and sources only the
  // report names follow after. Files of one name in different folders are judged apart.
  const Case cases[] = {
      {"every result but 1", {{"/a.jpg", S}, {"/b.jpg", F}, {"/c.jpg", M}, {"/d.jpg", W}, {"/e.jpg", N}, {"/f.jpg", -9}},
       false, {}, {"/b.jpg", "/c.jpg", "/d.jpg", "/e.jpg", "/f.jpg"}},
      {"all converted", {{"/a.jpg", S}, {"/b.jpg", S}}, false, {}, {}},
      {"the last row of a source holds", {{"/a.jpg", F}, {"/b.jpg", F}, {"/a.jpg", S}}, false, {}, {"/b.jpg"}},
      {"listed files the report never names",
       {{"/s/b.jpg", S}, {"/s/d.jpg", F}}, true, {"/s/a.jpg", "/s/b.jpg", "/s/c.jpg", "/s/d.jpg"},
       {"/s/a.jpg", "/s/c.jpg", "/s/d.jpg"}},
      {"joined shards come back in the list's order",
       {{"/s/c.jpg", F}, {"/s/a.jpg", F}}, true, {"/s/a.jpg", "/s/b.jpg", "/s/c.jpg"},
       {"/s/a.jpg", "/s/b.jpg", "/s/c.jpg"}},
      {"a source only the report names comes after the list",
       {{"/old/x.jpg", M}, {"/s/a.jpg", F}}, true, {"/s/a.jpg"}, {"/s/a.jpg", "/old/x.jpg"}},
      {"an empty report redoes the whole list", {}, true, {"/s/a.jpg", "/s/b.jpg"}, {"/s/a.jpg", "/s/b.jpg"}},
      {"a file listed twice once", {}, true, {"/s/a.jpg", "/s/a.jpg"}, {"/s/a.jpg"}},
      // Every file of a name has a target of its own: a namesake that converted stays done.
      {"a file of the same name that converted stays",
       {{"/s/a.jpg", F}, {"/s/x/a.jpg", S}, {"/s/b.jpg", S}}, false, {}, {"/s/a.jpg"}},
      {"an earlier file of the name that converted stays",
       {{"/s/a.jpg", S}, {"/s/x/a.jpg", F}}, false, {}, {"/s/x/a.jpg"}},
      {"in the list's order",
       {{"/s/x/a.jpg", S}}, true, {"/s/a.jpg", "/s/x/a.jpg", "/s/y/a.jpg"},
       {"/s/a.jpg", "/s/y/a.jpg"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A null list means the report's own order gives the order.
    EXPECT_EQ(batch::RedoSources(Report(c.report), c.withList ? &c.listed : nullptr), c.redone);
  }
}

// A redo names each picture as the report did, and takes back the pictures an earlier version
// lost to a later file of the same name.
TEST(PlanRedoTest, EveryPictureWithTheTargetItsLastRowNames) {
  // x/a.jpg fails and then converts, so its later row holds. y/b.jpg converted but lost its target
  // to z/b.jpg, which converted to the same name later.
  const std::vector<ReportRow> report = {
      {"/s/a.jpg", "/o/a.jpg.jpg", S, "converted"},
      {"/s/x/a.jpg", "/o/a.jpg (2).jpg", F, "format not recognised"},
      {"/s/y/b.jpg", "/o/b.jpg.jpg", S, "replaced by a later file of the same name"},
      {"/s/z/b.jpg", "/o/b.jpg.jpg", S, "converted"},
      {"/s/x/a.jpg", "/o/a.jpg (2).jpg", S, "converted"}};
  const Paths listed = {"/s/new.jpg", "/s/a.jpg"};
  // Every picture comes back, listed ones first and then report-only sources in report order, each
  // with the target its last row named.
  const batch::RedoPlan plan = batch::PlanRedo(report, &listed);
  EXPECT_EQ(plan.pictures, (Paths{"/s/new.jpg", "/s/a.jpg", "/s/x/a.jpg", "/s/y/b.jpg", "/s/z/b.jpg"}));
  // The earlier target is empty for new.jpg, which no row names, and for y/b.jpg, whose target now
  // holds z/b.jpg.
  EXPECT_EQ(plan.earlierTargets, (Paths{"", "/o/a.jpg.jpg", "/o/a.jpg (2).jpg", "", "/o/b.jpg.jpg"}));
  // Only those two are converted again; every picture whose last row converted keeps its target
  // untouched.
  EXPECT_EQ(plan.again, (std::vector<bool>{true, false, false, true, false}));
}

}  // namespace
