#pragma once
// The run's report as a file a user keeps: the same CSV as zephlora-convert --report writes
// (CsvReport), as UTF-8 with a byte-order mark, without which WPS and Excel take the file for the
// system's code page and show Chinese names as noise.
#include <string>
#include <vector>

#include "batch/batch_run.h"

namespace batch {

extern const char* const Utf8ByteOrderMark;  // EF BB BF

// The mark, then CsvReport's header and one line per row.
std::string SpreadsheetReport(const std::vector<RunRow>& rows, const std::vector<RowResult>& results);

// Writes bytes to path whole or not at all: false when the file cannot be written, with whatever
// stood at path before left as it was.
bool WriteReportFile(const std::string& path, const std::string& bytes);

}  // namespace batch
