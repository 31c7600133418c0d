/*
 * Reads a report of an earlier run back into rows, then plans a redo from them. SplitCsv cuts the
 * text into records. ParseReport checks the header and each record's four fields and turns the
 * records into ReportRow values. PlanRedo takes those rows, and optionally the earlier run's list,
 * and gives each picture its earlier target and whether it is converted again. RedoSources keeps
 * only the pictures PlanRedo marks to convert again.
 */
#include "batch/redo.h"

#include <unordered_map>
#include <unordered_set>

#include "batch/batch_run.h"
#include "engine/convert.h"

namespace batch {

namespace {

const char* const kHeader[] = {"source", "target", "result", "reason"};
constexpr size_t kFields = 4;

// The records of RFC 4180 text: fields split at commas, records at line breaks (CR LF too),
// quoted fields with their doubled quotes. False when a quote is left open.
bool SplitCsv(const std::string& csv, std::vector<std::vector<std::string>>* records) {
  std::vector<std::string> record(1);
  // any tells whether the current record has taken a character since the last line break. So text
  // after the last break still makes a record, text that ends in a break adds no empty one, and
  // empty input gives no records.
  bool quoted = false, any = false;
  for (size_t i = 0; i < csv.size(); ++i) {
    const char c = csv[i];
    any = true;
    if (quoted) {
      if (c == '"' && i + 1 < csv.size() && csv[i + 1] == '"') {
        record.back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        record.back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      record.emplace_back();
    } else if (c == '\n' || (c == '\r' && i + 1 < csv.size() && csv[i + 1] == '\n')) {
      if (c == '\r') ++i;
      records->push_back(std::move(record));
      record.assign(1, std::string());
      any = false;
    } else {
      record.back() += c;
    }
  }
  if (any) records->push_back(std::move(record));
  return !quoted;
}

bool IsHeader(const std::vector<std::string>& record) {
  if (record.size() != kFields) return false;
  for (size_t field = 0; field < kFields; ++field) {
    if (record[field] != kHeader[field]) return false;
  }
  return true;
}

// A result code as CsvReport writes it: an optional minus and up to nine digits.
bool ParseResult(const std::string& text, int* result) {
  const size_t digits = !text.empty() && text[0] == '-' ? 1 : 0;
  // At most nine digits keep std::stoi within int, since 999999999 is below 2147483647. "" and a
  // lone "-" fail because no digit follows; "+1" fails on the plus sign.
  if (text.size() == digits || text.size() - digits > 9) return false;
  for (size_t i = digits; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  *result = std::stoi(text);
  return true;
}

bool NotOurs(std::string* error, size_t line, const std::string& why) {
  *error = "not a report of zephlora-convert: " +
           (line > 0 ? "record " + std::to_string(line) + " " : std::string()) + why;
  return false;
}

}  // namespace

bool ParseReport(const std::string& csv, std::vector<ReportRow>* rows, std::string* error) {
  std::vector<std::vector<std::string>> records;
  if (!SplitCsv(csv, &records)) return NotOurs(error, 0, "has a quote left open");
  if (records.empty() || !IsHeader(records[0])) {
    return NotOurs(error, 0, "does not start with the header source,target,result,reason");
  }
  // rows is cleared only once the header has passed. A failure further down leaves in rows the
  // records read before it.
  rows->clear();
  for (size_t i = 1; i < records.size(); ++i) {
    const std::vector<std::string>& record = records[i];
    if (IsHeader(record)) continue;
    if (record.size() != kFields) {
      // i + 1 counts records with the header as record 1. It does not count text lines, because a
      // quoted field may hold line breaks.
      return NotOurs(error, i + 1, "has " + std::to_string(record.size()) + " fields, not 4");
    }
    ReportRow row;
    if (record[0].empty()) return NotOurs(error, i + 1, "has no source");
    if (!ParseResult(record[2], &row.result)) {
      return NotOurs(error, i + 1, "has the result '" + record[2] + "', not a whole number");
    }
    row.source = record[0];
    row.target = record[1];
    row.reason = record[3];
    rows->push_back(std::move(row));
  }
  return true;
}

RedoPlan PlanRedo(const std::vector<ReportRow>& report, const std::vector<std::string>* listed) {
  // The words an earlier version wrote beside a picture whose target a later one took.
  const std::string replaced = ReasonWords(RowOutcome::Replaced, RowResult(engine::Success));
  std::unordered_map<std::string, const ReportRow*> lastRow;
  // A later row overwrites an earlier one, so when a source is repeated (reports joined with cat)
  // its last row decides. The pointers are only valid while report lives.
  for (const ReportRow& row : report) lastRow[row.source] = &row;

  RedoPlan plan;
  std::unordered_set<std::string> seen;
  const auto add = [&](const std::string& source) {
    // seen keeps each source to one entry, so a listed source is not added a second time when the
    // report's rows are walked.
    if (!seen.insert(source).second) return;
    const auto found = lastRow.find(source);
    const ReportRow* row = found != lastRow.end() ? found->second : nullptr;
    const bool lost = row != nullptr && row->reason == replaced;
    // A source the report does not name has no row. It counts as not converted, so again is true
    // and its earlier target is empty.
    const bool converted = row != nullptr && row->result == engine::Success && !lost;
    plan.pictures.push_back(source);
    // A lost picture's target holds the picture that took it.
    plan.earlierTargets.push_back(row != nullptr && !lost ? row->target : std::string());
    plan.again.push_back(!converted);
  };
  if (listed != nullptr) {
    for (const std::string& source : *listed) add(source);
  }
  for (const ReportRow& row : report) add(row.source);
  return plan;
}

std::vector<std::string> RedoSources(const std::vector<ReportRow>& report,
                                     const std::vector<std::string>* listed) {
  const RedoPlan plan = PlanRedo(report, listed);
  std::vector<std::string> sources;
  for (size_t i = 0; i < plan.pictures.size(); ++i) {
    if (plan.again[i]) sources.push_back(plan.pictures[i]);
  }
  return sources;
}

}  // namespace batch
