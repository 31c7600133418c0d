// zephlora-convert: the batch panel's scan and run without a window, for scripts, servers and
// clusters. See UsageText() in batch/command_line.cpp and the manual page zephlora-convert.1.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "batch/batch_run.h"
#include "batch/command_line.h"
#include "batch/folder_scan.h"
#include "platform/target_file.h"

namespace {

const char* const kProgram = "zephlora-convert";
// The end of the work is noticed within a few milliseconds; the terminal is redrawn less often.
constexpr auto kPoll = std::chrono::milliseconds(2);
constexpr auto kRedraw = std::chrono::milliseconds(100);
constexpr int kUsage = 2;

volatile std::sig_atomic_t interruption = 0;

void Interrupted(int signal) { interruption = signal; }

// The first SIGINT or SIGTERM asks for an orderly end; a second one ends the process at once,
// which leaves nothing partial either: targets take their names only when whole.
void CatchInterruptions() {
  struct sigaction action {};
  action.sa_handler = Interrupted;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
  return kUsage;
}

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

bool ReadAll(FILE* file, std::string* bytes) {
  char buffer[1 << 16];
  for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) bytes->append(buffer, got);
  return std::ferror(file) == 0;
}

bool WriteAll(FILE* file, const std::string& bytes) {
  return std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size() &&
         std::fflush(file) == 0;
}

// A line redrawn in place on the terminal's standard error, and only there.
class StatusLine {
 public:
  explicit StatusLine(bool shown) : shown_(shown) {}
  void Show(const std::string& text) {
    if (shown_) std::fprintf(stderr, "\r%s\x1b[K", text.c_str());
  }
  void Clear() {
    if (shown_) std::fprintf(stderr, "\r\x1b[K");
  }
  bool Shown() const { return shown_; }

 private:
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

}  // namespace

int main(int argc, char** argv) {
  batch::CommandOptions options;
  std::string error;
  if (!batch::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc), &options, &error)) {
    std::fprintf(stderr, "%s: %s (see %s --help)\n", kProgram, error.c_str(), kProgram);
    return kUsage;
  }
  if (options.help) {
    std::fputs(batch::UsageText().c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::printf("%s %s\n", kProgram, ZEPHLORA_VERSION);
    return 0;
  }

  struct stat info;
  errno = 0;
  if (!options.source.empty() &&
      (stat(options.source.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
       access(options.source.c_str(), R_OK | X_OK) != 0)) {
    return Fail("cannot read the source folder " + Quoted(options.source) + ": " +
                (errno != 0 ? std::strerror(errno) : "not a folder"));
  }
  errno = 0;
  if (stat(options.target.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
      access(options.target.c_str(), W_OK | X_OK) != 0) {
    return Fail("cannot write into the target folder " + Quoted(options.target) + ": " +
                (errno != 0 ? std::strerror(errno) : "not a folder"));
  }
  // One separator at the join, however the folder was typed.
  std::string target = options.target;
  while (target.size() > 1 && target.back() == '/') target.pop_back();
  if (target == "/") target.clear();

  std::string list;
  if (!options.filesFrom.empty()) {
    FILE* file = options.filesFrom == "-" ? stdin : std::fopen(options.filesFrom.c_str(), "rb");
    const bool read = file != nullptr && ReadAll(file, &list);
    if (file != nullptr && file != stdin) std::fclose(file);
    if (!read) return Fail("cannot read the list " + Quoted(options.filesFrom));
  }
  // The report's file is made now, so that a report that cannot be written stops the command
  // before it converts anything; it takes its name when whole, at the end.
  platform::TargetFile reportFile;
  if (!options.report.empty() && options.report != "-" && !reportFile.Open(options.report.c_str())) {
    return Fail("cannot write the report " + Quoted(options.report));
  }

  CatchInterruptions();
  StatusLine status(!options.quiet && isatty(STDERR_FILENO) == 1);
  const auto start = std::chrono::steady_clock::now();

  std::vector<std::string> paths;
  if (options.filesFrom.empty()) {
    ScanProgress scan;
    std::atomic<bool> scanned{false};
    std::thread scanner([&] {
      ScanFolder(options.source, &paths, &scan);
      scanned = true;
    });
    WaitFor([&] { return scanned.load(); },
            [&] {
              if (interruption != 0) scan.cancel = true;
              status.Show("listing: " + std::to_string(scan.folders.load()) + " folders, " +
                          std::to_string(scan.pictures.load()) + " pictures");
            });
    scanner.join();
  } else {
    paths = batch::SplitList(list, options.nulSeparated);
  }

  std::vector<batch::RunRow> rows;
  if (interruption == 0) {
    for (const std::string& path : paths) {
      const std::string name = FileNameOf(path) + ".jpg";
      if (batch::InShard(name, options.shard, options.shards)) {
        rows.push_back({path, batch::TargetPathOf(target, path, ".jpg")});
      }
    }
  }

  batch::RunSettings settings;
  settings.grey = options.grey;
  settings.quality = options.quality;
  settings.workers = options.jobs;
  batch::BatchRun run(std::move(rows), settings);
  run.Start();
  WaitFor([&] { return run.Progress().finished; },
          [&] {
            if (interruption != 0) run.Cancel();
            const batch::RunProgress progress = run.Progress();
            status.Show(batch::ProgressLine(progress.done, progress.total, SecondsSince(start)));
          });
  run.Wait();
  status.Clear();

  const std::vector<batch::RowOutcome> outcomes = batch::Outcomes(run.Rows(), run.Results());
  int converted = 0, failed = 0;
  for (size_t row = 0; row < outcomes.size(); ++row) {
    const batch::RowOutcome outcome = outcomes[row];
    if (outcome == batch::RowOutcome::Converted || outcome == batch::RowOutcome::Replaced) {
      ++converted;
      continue;
    }
    ++failed;
    if (!options.quiet && outcome != batch::RowOutcome::NotStarted) {
      std::fprintf(stderr, "%s: %s: %s\n", kProgram, run.Rows()[row].source.c_str(),
                   batch::ReasonWords(outcome));
    }
  }

  int exitStatus = interruption == SIGINT ? 130 : interruption != 0 ? 128 + interruption
                                                                    : failed > 0 ? 1 : 0;
  if (!options.report.empty()) {
    const std::string csv = batch::CsvReport(run.Rows(), run.Results());
    const bool written = options.report == "-"
                             ? WriteAll(stdout, csv)
                             : WriteAll(reportFile.Stream(), csv) && reportFile.Commit();
    if (!written) {
      std::fprintf(stderr, "%s: cannot write the report %s\n", kProgram, Quoted(options.report).c_str());
      if (exitStatus == 0) exitStatus = 1;
    }
  }
  if (status.Shown()) {
    const double seconds = SecondsSince(start);
    std::fprintf(stderr, "%s %d of %zu pictures in %.1f s (%.1f pictures/s), %d not converted\n",
                 interruption != 0 ? "interrupted: converted" : "converted", converted,
                 outcomes.size(), seconds, seconds > 0 ? converted / seconds : 0.0, failed);
  }
  return exitStatus;
}
