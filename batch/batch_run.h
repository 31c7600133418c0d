#pragma once
// The batch run without a window: which row goes where, a pool of workers that converts the
// rows, cancellation, and the counts and report of what was not converted. The batch panel
// shows it; the headless command zephlora-convert drives it alike.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/bitmap.h"
#include "engine/convert.h"
#include "engine/status.h"
#include "platform/files.h"

namespace batch {

// One listed picture: its full path and the path of the JPEG file it becomes.
struct RunRow {
  RunRow() = default;
  RunRow(std::string from, std::string to, std::string folder = std::string())
      : source(std::move(from)), target(std::move(to)), targetFolder(std::move(folder)) {}

  std::string source;
  std::string target;
  // When set, the folder the run writes into, which must exist: the folders between it and the
  // target are made as needed. Empty: the target's folder must exist.
  std::string targetFolder;
};

// The target of one row: the folder text, a separator whatever that text ends with (so a folder
// chosen with the panel's button, which ends in one, gives two in a row, as it always has), the
// source's file name with its own extension, then the format's text: /out + /pics/a.bmp + .jpg
// gives /out/a.bmp.jpg.
std::string TargetPathOf(const std::string& folder, const std::string& source,
                         const std::string& format);

// The rows of one target, in row order: one worker converts them one after another. Rows of
// one source are one picture, converted once; of rows of different sources (which planned names
// never give) the later row's file is the one that stays, as in a run on one thread.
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
  // Pictures of more pixels are refused as too large.
  uint64_t pixelLimit = engine::kDefaultPixelLimit;
  // A picture whose target stands already with the source's modification time (as the target's
  // file system keeps it) is not converted again: a run that stopped, or a library that grew,
  // goes on where it was.
  bool skipConverted = false;
  // The choices beyond the text's: the target format (its extension ends every target's name),
  // a longest side (0: full size) and whether the location goes.
  engine::TargetFormat format = engine::TargetFormat::Jpeg;
  int longestSide = 0;
  bool removeLocation = false;
};

// What the engine is asked to make of every row of a run with these settings.
engine::ConvertOptions ConvertOptionsOf(const RunSettings& settings);

// A result code of a row that never ran.
constexpr int NotStartedResult = 0;

// What became of the source's modification time on a converted row's target.
enum class TimeNote : uint8_t {
  Kept,          // the target has it
  SourceUnread,  // the source's time could not be read: the target has the time it was written at
  NotSet,        // the file system refused it: likewise
};

// How one row ended: the engine's result code and its status, which says why.
struct RowResult {
  int code = NotStartedResult;  // an engine::ConvertResult, or NotStartedResult
  engine::Status status;
  // Not handed to the engine: its target is one of the run's sources (code WriteFailed).
  bool targetIsSource = false;
  // Not converted again: its target holds it already (code Success).
  bool alreadyConverted = false;
  // Not handed to the engine: the folder its target goes into could not be made (WriteFailed).
  bool folderNotMade = false;
  TimeNote time = TimeNote::Kept;

  RowResult() = default;
  // A code alone, with the reason it implies.
  RowResult(int resultCode);  // NOLINT: a code is a result
  RowResult(int resultCode, engine::Status why) : code(resultCode), status(why) {}
  static RowResult TargetIsSource();
  static RowResult AlreadyConverted();
  static RowResult FolderNotMade();
  bool operator==(const RowResult& other) const;
};

// What a row's result means for the report.
enum class RowOutcome {
  Converted,       // the target holds its picture (the engine may still have a word on it)
  Replaced,        // converted, then replaced by a later row of the same target
  NotConverted,    // the engine's status says why
  TargetIsSource,    // not written: the target is one of the run's own sources
  AlreadyConverted,  // not converted again: its target has the source's time already
  FolderNotMade,     // not written: the folder of its target could not be made
  NotStarted         // the run was cancelled before the row's turn
};

// The words of a reason, in the program's language for the window and in English for
// machine-read reports and standard error.
struct ReasonTexts {
  const char* chinese;
  const char* english;
};

// The words of each reason of the engine: the one table a new reason adds its line to.
ReasonTexts TextsOf(engine::Reason reason);

// What a folder the scan could not read is called: "无法读取的文件夹".
extern const ReasonTexts UnreadableFolder;

// Why a row ended as it did, with the variant named where the engine names one
// ("不支持的图片类型：12 位 JPEG"), and what was left undone of a converted row ("已转换，未能读取
// 原图片的修改时间"): the window's words, and the same in English.
std::string ReasonText(RowOutcome outcome, const RowResult& result);
std::string ReasonWords(RowOutcome outcome, const RowResult& result);

// The outcome of every row, from the rows' results (rows without one never started).
std::vector<RowOutcome> Outcomes(const std::vector<RunRow>& rows,
                                 const std::vector<RowResult>& results);

// Whether a row belongs in the report a user reads: anything but a plain conversion.
bool Noteworthy(RowOutcome outcome, const RowResult& result);

// How the rows of a run ended, counted.
struct OutcomeCounts {
  int converted = 0;     // rows converted, replaced ones included
  int replaced = 0;      // converted, then replaced by a later row of the same target
  int notConverted = 0;  // rows that failed, were not written or never started
  int skipped = 0;       // rows converted by an earlier run, not again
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

// A run of rows on a pool of workers. First the workers learn which files the run's sources
// are, by device and inode, and clear the hidden files that killed processes left in the target
// folders; then the dispenser hands out the next group under one lock, and each worker converts
// its groups' rows with a converter of its own (its pixel store kept between pictures). A row
// whose target is one of the sources is not written: a run never destroys what it converts. A
// cancel lets no new row start, and rows in flight finish whole.
class BatchRun {
 public:
  BatchRun(std::vector<RunRow> rows, RunSettings settings);
  // sources: every picture of the list whose share rows are, so that no share writes over a
  // picture another converts.
  BatchRun(std::vector<RunRow> rows, RunSettings settings, std::vector<std::string> sources);
  ~BatchRun();  // cancels and waits
  BatchRun(const BatchRun&) = delete;
  BatchRun& operator=(const BatchRun&) = delete;

  // Learns the sources and clears the target folders now, on the run's threads, for a caller
  // that must ask IsSource before any row is converted; Start does it otherwise.
  void Prepare();
  void Start();
  void Cancel();
  // Waits until every worker has ended.
  void Wait();
  RunProgress Progress() const;
  // After Wait: how every row ended; rows never started have NotStartedResult.
  const std::vector<RowResult>& Results() const { return results_; }
  const std::vector<RunRow>& Rows() const { return rows_; }
  bool Cancelled() const { return cancel_.load(); }
  // After Prepare, or once the run has converted a row: whether what stands at path, or what
  // it links to, is one of the run's sources.
  bool IsSource(const std::string& path) const;

 private:
  // A path's files are among the sources.
  bool AnySource(const platform::PathDetails& details) const;
  void Work();
  RowResult ConvertRow(engine::JpegConverter& converter, platform::PathLooker& targets,
                       size_t row) const;
  void PrepareShare();
  void FinishPreparing();
  bool NextGroup(size_t* group);

  const std::vector<RunRow> rows_;
  const RunSettings settings_;
  const std::vector<RowGroup> groups_;
  const std::vector<std::string> sources_;
  std::vector<std::string> folders_;  // the target folders, each once
  std::vector<RowResult> results_;    // each row written by the one worker that converts it
  std::vector<std::thread> workers_;
  std::atomic<bool> cancel_{false};
  std::atomic<size_t> nextTask_{0};  // the next piece of the preparation

  mutable std::mutex lock_;
  std::condition_variable preparedSignal_;
  std::vector<platform::FileIdentity> identities_;  // sorted once prepared
  // The modification time of each source, found while preparing, by its place in the list of
  // sources (each written by the one thread that looks at it); rowSource_ is each row's place.
  std::vector<platform::FileTime> sourceTimes_;
  std::vector<char> sourceTimeKnown_;
  std::vector<size_t> rowSource_;
  bool prepared_ = false;
  int preparing_ = 0;  // workers still preparing
  size_t nextGroup_ = 0;
  std::atomic<int> done_{0};
  int running_ = 0;
  std::atomic<size_t> current_{SIZE_MAX};  // the row started last
};

// One line of the final box's details: a path and why it is there.
struct ReportLine {
  std::string path;
  std::string reason;
};

// The final words of a run: the informative line and the details. Both are empty when every
// row was converted plainly and no folder went unread, and the final box then shows "转换完毕"
// alone.
struct RunReport {
  OutcomeCounts counts;
  int unreadableFolders = 0;
  std::string informative;
  // Each folder the scans could not read, then each row not converted, replaced or converted
  // with a word from the engine, in row order.
  std::vector<ReportLine> lines;
  std::string details;  // the lines as text, "path：reason", one a line
};
RunReport MakeReport(const std::vector<RunRow>& rows, const std::vector<RowResult>& results,
                     const std::vector<std::string>& unreadableFolders = {});

}  // namespace batch
