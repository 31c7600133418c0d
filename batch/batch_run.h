#pragma once
// The batch run without a window: which row goes where, a pool of workers that converts the
// rows, cancellation, and the counts and report of what was not converted. The batch panel
// shows it; the headless command zephlora-convert drives it alike.
#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace batch {

// One listed picture: its full path and the path of the JPEG file it becomes.
struct RunRow {
  std::string source;
  std::string target;
};

// The target of one row: the folder text, a separator whatever that text ends with (so a folder
// chosen with the panel's button, which ends in one, gives two in a row, as it always has), the
// source's file name with its own extension, then the format's text: /out + /pics/a.bmp + .jpg
// gives /out/a.bmp.jpg.
std::string TargetPathOf(const std::string& folder, const std::string& source,
                         const std::string& format);

// The rows of one target, in row order: one worker converts them one after another, so the
// later row's file is the one that stays, as in a run on one thread.
using RowGroup = std::vector<size_t>;

// The rows grouped by target (byte for byte), groups in the order of their first rows.
std::vector<RowGroup> PlanRun(const std::vector<RunRow>& rows);

// The settings of every conversion of a run; workers 0 means one per CPU the process may use.
// The defaults are the batch panel's fixed settings, kept as the program has always converted
// (colour, quality 75, optimised tables, no smoothing), and the headless command's unless its
// options say otherwise.
struct RunSettings {
  bool grey = false;
  int quality = 75;
  bool optimize = true;
  int smoothing = 0;
  int workers = 0;
};

// What a row's result code (a ConvertResult) means for the report.
enum class RowOutcome {
  Converted,
  Replaced,       // converted, then replaced by a later row of the same target
  SourceMissing,  // -1
  NotAPicture,    // -3
  CannotWrite,    // -4
  BadPath,        // -7
  NotStarted      // the run was cancelled before the row's turn
};

// The reason shown in the window, and the same in English for machine-read reports.
const char* ReasonText(RowOutcome outcome);
const char* ReasonWords(RowOutcome outcome);

// A result code of a row that never ran.
constexpr int NotStartedResult = 0;

// The outcome of every row, from the rows' results (NotStartedResult for rows never started).
std::vector<RowOutcome> Outcomes(const std::vector<RunRow>& rows, const std::vector<int>& results);

// How the rows of a run ended, counted.
struct OutcomeCounts {
  int converted = 0;     // rows converted, replaced ones included
  int replaced = 0;      // converted, then replaced by a later row of the same target
  int notConverted = 0;  // rows that failed or never started
};
OutcomeCounts CountOutcomes(const std::vector<RowOutcome>& outcomes);

// Counts and texts of a run's progress, as the progress window shows them.
struct RunProgress {
  int done = 0;
  int total = 0;
  std::string current;  // the file name of the row started last
  bool finished = false;
  bool cancelled = false;
};

// The progress window's lines: "已转换 N / M" and the file name of the row started last, or
// "正在取消…" once cancelled while rows in flight finish.
std::string RunProgressText(const RunProgress& progress);
// The scan's: "已查找 N 个文件夹，找到 M 张图片".
std::string ScanProgressText(int folders, int pictures);

// A run of rows on a pool of workers. The dispenser hands out the next group under one lock;
// each worker converts its groups' rows with a converter of its own (its pixel store kept
// between pictures); a cancel lets no new row start, and rows in flight finish whole.
class BatchRun {
 public:
  BatchRun(std::vector<RunRow> rows, RunSettings settings);
  ~BatchRun();  // cancels and waits
  BatchRun(const BatchRun&) = delete;
  BatchRun& operator=(const BatchRun&) = delete;

  void Start();
  void Cancel();
  // Waits until every worker has ended.
  void Wait();
  RunProgress Progress() const;
  // After Wait: the result code of every row, NotStartedResult for rows never started.
  const std::vector<int>& Results() const { return results_; }
  const std::vector<RunRow>& Rows() const { return rows_; }
  bool Cancelled() const { return cancel_.load(); }

 private:
  void Work();
  bool NextGroup(size_t* group);

  const std::vector<RunRow> rows_;
  const RunSettings settings_;
  const std::vector<RowGroup> groups_;
  std::vector<int> results_;  // each row written by the one worker that converts it
  std::vector<std::thread> workers_;
  std::atomic<bool> cancel_{false};

  mutable std::mutex lock_;
  size_t nextGroup_ = 0;
  int done_ = 0;
  int running_ = 0;
  std::string current_;
};

// The final words of a run: the informative line and the details. Both are empty when every
// row was converted and none replaced, and the final box then shows "转换完毕" alone.
struct RunReport {
  OutcomeCounts counts;
  std::string informative;
  std::string details;  // one line per row not converted or replaced: its path and why
  // The same rows as the details, for a list that shows them one to a line.
  struct Line {
    std::string source;
    std::string reason;
  };
  std::vector<Line> lines;
};
RunReport MakeReport(const std::vector<RunRow>& rows, const std::vector<int>& results);

}  // namespace batch
