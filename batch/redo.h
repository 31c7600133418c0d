#pragma once
// Converting again what an earlier run did not: its report read back, and the files to convert
// once more chosen from it.
#include <string>
#include <vector>

namespace batch {

// One row of a report of zephlora-convert (CsvReport): source, target, result code, reason.
struct ReportRow {
  std::string source;
  std::string target;
  int result = 0;
  std::string reason;
};

// Reads a report back. False with a one-line reason when it is not one of ours: no header
// "source,target,result,reason" first, a row without exactly four fields, an empty source or a
// result that is no whole number. The header repeated further down is passed over, as in reports
// joined with cat.
bool ParseReport(const std::string& csv, std::vector<ReportRow>* rows, std::string* error);

// The sources a redo converts, in the order they were listed. A source counts as converted when
// its last row in the report has result 1. With listed (the earlier run's list: the same folder's
// scan or --files-from), the listed files come first in their order, those the report never
// names counting as not converted (a task killed before it wrote its report), then the sources
// only the report names, in its order. Of the sources of one target name, the first one not
// converted and every one after it are taken, so that the later file still wins; a source
// that is gone is taken like any other and fails with its reason.
std::vector<std::string> RedoSources(const std::vector<ReportRow>& report,
                                     const std::vector<std::string>* listed);

}  // namespace batch
