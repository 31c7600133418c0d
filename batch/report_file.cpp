#include "batch/report_file.h"

#include <cstdio>

#include "batch/command_line.h"
#include "platform/target_file.h"

namespace batch {

const char* const Utf8ByteOrderMark = "\xEF\xBB\xBF";

std::string SpreadsheetReport(const std::vector<RunRow>& rows, const std::vector<RowResult>& results) {
  return Utf8ByteOrderMark + CsvReport(rows, results);
}

bool WriteReportFile(const std::string& path, const std::string& bytes) {
  platform::TargetFile file;
  if (!file.Open(path.c_str())) return false;
  if (std::fwrite(bytes.data(), 1, bytes.size(), file.Stream()) != bytes.size()) return false;
  return file.Commit();  // the destructor takes the new file away on every path that fails
}

}  // namespace batch
