#include "batch/run_command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "batch/background_scan.h"
#include "batch/batch_run.h"
#include "batch/cluster_options.h"
#include "batch/folder_scan.h"
#include "batch/redo.h"
#include "batch/target_names.h"
#include "engine/target_format.h"
#include "platform/make_folders.h"
#include "platform/process_resources.h"
#include "platform/target_file.h"

namespace batch {

const char* const CommandName = "zephlora-convert";

namespace {

// The end of the work is noticed within a few milliseconds; the terminal is redrawn less often.
constexpr auto kPoll = std::chrono::milliseconds(2);
constexpr auto kRedraw = std::chrono::milliseconds(100);

int Fail(FILE* err, const std::string& message) {
  std::fprintf(err, "%s: %s\n", CommandName, message.c_str());
  return ExitUsage;
}

// A path in a message, quoted, and escaped where it holds what a terminal would act on.
std::string Quoted(const std::string& path) { return "'" + PrintableName(path) + "'"; }

bool ReadAll(FILE* file, std::string* bytes) {
  char buffer[1 << 16];
  for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
    bytes->append(buffer, got);
  }
  return std::ferror(file) == 0;
}

bool WriteAll(FILE* file, const std::string& bytes) {
  return std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size() &&
         std::fflush(file) == 0;
}

// Why a folder cannot be used: the error of the failed check, or that it is no folder.
std::string FolderProblem() { return errno != 0 ? std::strerror(errno) : "not a folder"; }

bool IsUsableFolder(const std::string& folder, int accessMode) {
  struct stat info;
  errno = 0;
  return stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
         access(folder.c_str(), accessMode) == 0;
}

// A line redrawn in place on a terminal, and only there.
class StatusLine {
 public:
  StatusLine(FILE* terminal, bool shown) : terminal_(terminal), shown_(shown) {}
  void Show(const std::string& text) {
    if (shown_) std::fprintf(terminal_, "\r%s\x1b[K", text.c_str());
  }
  void Clear() {
    if (shown_) std::fprintf(terminal_, "\r\x1b[K");
  }
  bool Shown() const { return shown_; }

 private:
  FILE* terminal_;
  bool shown_;
};

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Waits until finished() says so, calling tick now and then while it waits.
template <typename Finished, typename Tick>
void WaitFor(Finished finished, Tick tick) {
  auto redraw = std::chrono::steady_clock::now();
  while (!finished()) {
    std::this_thread::sleep_for(kPoll);
    if (std::chrono::steady_clock::now() >= redraw) {
      tick();
      redraw = std::chrono::steady_clock::now() + kRedraw;
    }
  }
}

// --shard auto: the share of this task of a Slurm job array.
bool ResolveShare(CommandOptions* options, std::string* error) {
  if (!options->shardAuto) return true;
  ArrayVariables array;
  array.id = std::getenv("SLURM_ARRAY_TASK_ID");
  array.min = std::getenv("SLURM_ARRAY_TASK_MIN");
  array.max = std::getenv("SLURM_ARRAY_TASK_MAX");
  array.step = std::getenv("SLURM_ARRAY_TASK_STEP");
  array.count = std::getenv("SLURM_ARRAY_TASK_COUNT");
  Share share;
  if (!ShareOfArray(array, &share, error)) return false;
  options->shard = share.shard;
  options->shards = share.shards;
  return true;
}

// --redo: the rows of the earlier report, or why it cannot be used.
bool ReadEarlierReport(const std::string& path, FILE* in, std::vector<ReportRow>* rows,
                       std::string* error) {
  const bool standardInput = path == "-";
  FILE* file = standardInput ? in : std::fopen(path.c_str(), "rb");
  std::string csv;
  const bool read = file != nullptr && ReadAll(file, &csv);
  const std::string why = read ? "" : std::strerror(errno);  // a folder opens, and fails to read
  if (file != nullptr && !standardInput) std::fclose(file);
  std::string problem;
  if (read && ParseReport(csv, rows, &problem)) return true;
  *error = "cannot redo from the report " + Quoted(path) + ": " + (read ? problem : why);
  return false;
}

// The part of an earlier run's target below the target folder, when it lies there; "" when it
// lies elsewhere (the redo then names the picture anew).
std::string TargetBelow(const std::string& earlierTarget, const std::string& folder) {
  if (earlierTarget.empty()) return "";
  const std::string path = PlainPath(earlierTarget);
  const std::string base = PlainPath(folder.empty() ? "/" : folder);
  const std::string prefix = base == "/" ? base : base + "/";
  if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) return "";
  return path.substr(prefix.size());
}

// --list: the sources, one a line or NUL-terminated. A name with a line break would read as two
// in a list of lines, so without -0 such a name ends the command before anything is written.
int PrintList(const std::vector<RunRow>& rows, bool nulSeparated, const CommandStreams& streams) {
  std::string list;
  for (const RunRow& row : rows) {
    if (!nulSeparated && row.source.find('\n') != std::string::npos) {
      std::string shown;  // the message itself stays one line
      for (char c : row.source) shown += c == '\n' ? std::string("\\n") : std::string(1, c);
      return Fail(streams.err, "cannot list " + Quoted(shown) +
                                   " on a line of its own: it holds a line break; list with -0");
    }
    list += row.source;
    list += nulSeparated ? '\0' : '\n';
  }
  if (WriteAll(streams.out, list)) return ExitAllConverted;
  std::fprintf(streams.err, "%s: cannot write the list\n", CommandName);
  return ExitSomeNotConverted;
}

// The workers of the run: --jobs, else the CPUs the task or the process was given; no more than
// the open-file limit leaves room for, which is said once.
int Workers(const CommandOptions& options, size_t rows, FILE* err) {
  int jobs = options.settings.workers;
  if (jobs <= 0) {
    std::string note;
    jobs = DefaultJobs(std::getenv("SLURM_CPUS_PER_TASK"), platform::UsableCpuCount(), &note);
    if (!note.empty()) std::fprintf(err, "%s: %s\n", CommandName, note.c_str());
  }
  // A run never starts more workers than it has rows; only those need room.
  const int wanted = static_cast<int>(std::max<size_t>(1, std::min<size_t>(jobs, rows)));
  const long limit = platform::OpenFileLimit();
  const int fit = JobsWithinOpenFiles(wanted, limit, platform::OpenDescriptorCount(limit));
  if (fit >= wanted) return jobs;
  std::fprintf(err, "%s: converting on %d thread%s, not %d: the open-file limit (ulimit -n %ld) "
               "leaves room for no more\n", CommandName, fit, fit == 1 ? "" : "s", wanted, limit);
  return fit;
}

}  // namespace

int RunCommand(const CommandOptions& given, const CommandStreams& streams) {
  FILE* const err = streams.err;
  CommandOptions options = given;  // --shard auto settles the share
  if (options.help) {
    std::fputs(UsageText().c_str(), streams.out);
    return ExitAllConverted;
  }
  if (options.version) {
    std::fprintf(streams.out, "%s %s\n", CommandName, ZEPHLORA_VERSION);
    return ExitAllConverted;
  }
  const auto interruption = [&streams]() -> int {
    return streams.interruption != nullptr ? *streams.interruption : 0;
  };
  std::string problem;
  if (!ResolveShare(&options, &problem)) return Fail(err, problem);

  if (!options.source.empty() && !IsUsableFolder(options.source, R_OK | X_OK)) {
    return Fail(err, "cannot read the source folder " + Quoted(options.source) + ": " +
                         FolderProblem());
  }
  // A list needs no target folder; --parents makes it only for a run.
  if (!options.list && options.parents && !platform::MakeFolders(options.target)) {
    return Fail(err, "cannot make the target folder " + Quoted(options.target) + ": " +
                         std::strerror(errno));
  }
  if (!options.list && !IsUsableFolder(options.target, W_OK | X_OK)) {
    return Fail(err, "cannot write into the target folder " + Quoted(options.target) + ": " +
                         FolderProblem());
  }
  // One separator at the join, however the folder was typed.
  std::string target = options.target;
  while (target.size() > 1 && target.back() == '/') target.pop_back();
  if (target == "/") target.clear();

  std::string list;
  if (!options.filesFrom.empty()) {
    const bool standardInput = options.filesFrom == "-";
    FILE* file = standardInput ? streams.in : std::fopen(options.filesFrom.c_str(), "rb");
    const bool read = file != nullptr && ReadAll(file, &list);
    if (file != nullptr && !standardInput) std::fclose(file);
    if (!read) return Fail(err, "cannot read the list " + Quoted(options.filesFrom));
  }
  std::vector<ReportRow> earlier;
  if (!options.redo.empty() && !ReadEarlierReport(options.redo, streams.in, &earlier, &problem)) {
    return Fail(err, problem);
  }
  // The report's file is made now, so that a report that cannot be written stops the command
  // before it converts anything; it takes its name when whole, at the end. A device or a pipe
  // (/dev/stdout) is written into instead.
  const bool reportFileNamed = !options.list && !options.report.empty() && options.report != "-";
  platform::TargetFile reportFile;
  if (reportFileNamed && !reportFile.OpenOrWriteInto(options.report.c_str())) {
    return Fail(err, "cannot write the report " + Quoted(options.report));
  }

  StatusLine status(err, !options.quiet && isatty(fileno(err)) == 1);
  const auto start = std::chrono::steady_clock::now();

  std::vector<std::string> paths;
  std::vector<std::string> unreadable;
  if (!options.source.empty()) {
    BackgroundScan scan(options.source);
    WaitFor([&scan] { return scan.Finished(); },
            [&] {
              if (interruption() != 0) scan.Cancel();
              status.Show("listing: " + std::to_string(scan.Folders()) + " folders, " +
                          std::to_string(scan.Pictures()) + " pictures");
            });
    paths = scan.Wait();
    unreadable = scan.UnreadableFolders();
  } else if (!options.filesFrom.empty()) {
    paths = SplitList(list, options.nulSeparated);
  }
  // Names come from the whole list, so that every share and every redo gives each picture the
  // target the whole run gives it; a redo keeps the targets its report names.
  std::vector<NamedPicture> pictures;
  std::vector<bool> converted;  // by the earlier run, with --redo
  if (!options.redo.empty()) {
    const bool listed = !options.source.empty() || !options.filesFrom.empty();
    const RedoPlan plan = PlanRedo(earlier, listed ? &paths : nullptr);
    for (size_t i = 0; i < plan.pictures.size(); ++i) {
      pictures.push_back({plan.pictures[i], "", TargetBelow(plan.earlierTargets[i], target)});
      converted.push_back(!plan.again[i]);
    }
  } else {
    for (const std::string& path : paths) pictures.push_back({path, "", ""});
  }
  if (options.keepFolders) {
    // The folders kept are those below the scanned folder; a list's are those below the deepest
    // folder that holds every file of it, the same for every share of one list.
    std::vector<std::string> all;
    if (options.source.empty() && paths.empty()) {
      for (const NamedPicture& picture : pictures) all.push_back(picture.source);
    }
    const std::string root = !options.source.empty() ? options.source
                                                     : CommonFolder(paths.empty() ? all : paths);
    for (NamedPicture& picture : pictures) picture.folder = FolderBelow(picture.source, root);
  }
  // The format's extension ends every target's name: a.bmp becomes a.bmp.webp.
  const std::string extension = engine::InfoOf(options.settings.format).extension;
  std::vector<RunRow> rows;
  if (interruption() == 0) {
    const std::vector<std::string> names = PlanTargetNames(pictures, extension);
    for (size_t i = 0; i < pictures.size(); ++i) {
      if (i < converted.size() && converted[i]) continue;
      if (!InShard(names[i], options.shard, options.shards)) continue;
      RunRow row{pictures[i].source, target + '/' + names[i]};
      if (names[i].find('/') != std::string::npos) row.targetFolder = target.empty() ? "/" : target;
      rows.push_back(std::move(row));
    }
  }
  // Every listed picture is protected, the other shares' too.
  paths.clear();
  for (const NamedPicture& picture : pictures) paths.push_back(picture.source);

  if (options.list) {
    status.Clear();
    if (interruption() != 0) return 128 + interruption();
    return PrintList(rows, options.nulSeparated, streams);
  }

  RunSettings settings = options.settings;
  settings.workers = Workers(options, rows.size(), err);
  BatchRun run(std::move(rows), settings, std::move(paths));
  if (reportFileNamed) {
    run.Prepare();
    if (run.IsSource(options.report)) {
      reportFile.Abandon();
      status.Clear();
      return Fail(err, "the report " + Quoted(options.report) + " is one of the pictures to convert");
    }
  }
  run.Start();
  WaitFor([&run] { return run.Progress().finished; },
          [&] {
            if (interruption() != 0) run.Cancel();
            const RunProgress progress = run.Progress();
            status.Show(ProgressLine(progress.done, progress.total, SecondsSince(start)));
          });
  run.Wait();
  status.Clear();

  const std::vector<RowOutcome> outcomes = Outcomes(run.Rows(), run.Results());
  const OutcomeCounts counts = CountOutcomes(outcomes);
  // No report holds the folders, so they are named even when quiet.
  for (const std::string& folder : unreadable) {
    std::fprintf(err, "%s: %s %s: its pictures were not listed\n", CommandName,
                 UnreadableFolder.english, Quoted(folder).c_str());
  }
  if (!options.quiet) {
    for (size_t row = 0; row < outcomes.size(); ++row) {
      const RowOutcome outcome = outcomes[row];
      const RowResult& result = run.Results()[row];
      // Replaced rows, cancelled ones and those converted before say nothing of their picture.
      if (!Noteworthy(outcome, result) || outcome == RowOutcome::Replaced ||
          outcome == RowOutcome::NotStarted || outcome == RowOutcome::AlreadyConverted) {
        continue;
      }
      std::fprintf(err, "%s: %s: %s\n", CommandName, PrintableName(run.Rows()[row].source).c_str(),
                   ReasonWords(outcome, result).c_str());
    }
  }

  const int stoppedBy = interruption();
  int exitStatus = stoppedBy != 0                                   ? 128 + stoppedBy
                   : counts.notConverted > 0 || !unreadable.empty() ? ExitSomeNotConverted
                                                                    : ExitAllConverted;
  if (!options.report.empty()) {
    const std::string csv = CsvReport(run.Rows(), run.Results());
    const bool written = options.report == "-"
                             ? WriteAll(streams.out, csv)
                             : WriteAll(reportFile.Stream(), csv) && reportFile.Commit();
    if (!written) {
      std::fprintf(err, "%s: cannot write the report %s\n", CommandName,
                   Quoted(options.report).c_str());
      if (exitStatus == ExitAllConverted) exitStatus = ExitSomeNotConverted;
    }
  }
  if (status.Shown()) {
    const double seconds = SecondsSince(start);
    const std::string skipped =
        counts.skipped > 0 ? ", " + std::to_string(counts.skipped) + " already converted" : "";
    std::fprintf(err, "%s %d of %zu pictures in %.1f s (%.1f pictures/s), %d not converted%s\n",
                 stoppedBy != 0 ? "interrupted: converted" : "converted", counts.converted,
                 outcomes.size(), seconds, seconds > 0 ? counts.converted / seconds : 0.0,
                 counts.notConverted, skipped.c_str());
  }
  return exitStatus;
}

}  // namespace batch
