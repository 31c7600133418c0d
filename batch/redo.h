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

// What a redo works on: every picture of the earlier run, so that each keeps the target the
// whole list gave it, and which of them it converts again.
struct RedoPlan {
  // The listed files first, in their order (the earlier run's list: the same folder's scan or
  // --files-from), then the sources only the report names, in its order; each once.
  std::vector<std::string> pictures;
  // For each picture, the target its last row in the report names; "" when the report does not
  // name it, or names it as lost (that target holds another picture).
  std::vector<std::string> earlierTargets;
  // For each picture, whether it is converted again: its last row's result is not 1, or, with a
  // list, the report does not name it at all (a task killed before it wrote its report). A row
  // of a report of an earlier version that says its file was replaced by a later file of the
  // same name counts as not converted: that picture was lost. A source that is gone is taken
  // like any other and fails with its reason.
  std::vector<bool> again;
};
RedoPlan PlanRedo(const std::vector<ReportRow>& report, const std::vector<std::string>* listed);

// The sources a redo converts, in the order of PlanRedo's pictures.
std::vector<std::string> RedoSources(const std::vector<ReportRow>& report,
                                     const std::vector<std::string>* listed);

}  // namespace batch
