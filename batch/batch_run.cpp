#include "batch/batch_run.h"

#include <algorithm>
#include <unordered_map>

#include "batch/folder_scan.h"
#include "engine/convert.h"
#include "platform/process_resources.h"

namespace batch {

std::string TargetPathOf(const std::string& folder, const std::string& source,
                         const std::string& format) {
  return folder + '/' + FileNameOf(source) + format;
}

std::vector<RowGroup> PlanRun(const std::vector<RunRow>& rows) {
  std::vector<RowGroup> groups;
  std::unordered_map<std::string, size_t> groupOf;
  groupOf.reserve(rows.size());
  for (size_t row = 0; row < rows.size(); ++row) {
    const auto placed = groupOf.emplace(rows[row].target, groups.size());
    if (placed.second) groups.emplace_back();
    groups[placed.first->second].push_back(row);
  }
  return groups;
}

const char* ReasonText(RowOutcome outcome) {
  switch (outcome) {
    case RowOutcome::Converted: return "已转换";
    case RowOutcome::Replaced: return "被同名的后一张图片覆盖";
    case RowOutcome::SourceMissing: return "文件不存在";
    case RowOutcome::NotAPicture: return "无法识别的图片格式";
    case RowOutcome::CannotWrite: return "无法写入目标文件";
    case RowOutcome::BadPath: return "路径无效";
    case RowOutcome::NotStarted: return "转换已取消，未转换";
  }
  return "";
}

const char* ReasonWords(RowOutcome outcome) {
  switch (outcome) {
    case RowOutcome::Converted: return "converted";
    case RowOutcome::Replaced: return "replaced by a later file of the same name";
    case RowOutcome::SourceMissing: return "source missing";
    case RowOutcome::NotAPicture: return "format not recognised";
    case RowOutcome::CannotWrite: return "cannot write target";
    case RowOutcome::BadPath: return "invalid path";
    case RowOutcome::NotStarted: return "cancelled before it was converted";
  }
  return "";
}

std::vector<RowOutcome> Outcomes(const std::vector<RunRow>& rows, const std::vector<int>& results) {
  std::vector<RowOutcome> outcomes(rows.size(), RowOutcome::NotStarted);
  for (size_t row = 0; row < rows.size() && row < results.size(); ++row) {
    switch (results[row]) {
      case engine::Success: outcomes[row] = RowOutcome::Converted; break;
      case engine::SourceMissing: outcomes[row] = RowOutcome::SourceMissing; break;
      case engine::FormatNotRecognised: outcomes[row] = RowOutcome::NotAPicture; break;
      case engine::WriteFailed: outcomes[row] = RowOutcome::CannotWrite; break;
      case engine::BadArgument: outcomes[row] = RowOutcome::BadPath; break;
      default: outcomes[row] = RowOutcome::NotStarted; break;
    }
  }
  // A converted file stays only when no later row of its target converted too: a later
  // failure leaves the earlier file in place.
  for (const RowGroup& group : PlanRun(rows)) {
    bool laterConverted = false;
    for (auto row = group.rbegin(); row != group.rend(); ++row) {
      if (outcomes[*row] != RowOutcome::Converted) continue;
      if (laterConverted) outcomes[*row] = RowOutcome::Replaced;
      laterConverted = true;
    }
  }
  return outcomes;
}

OutcomeCounts CountOutcomes(const std::vector<RowOutcome>& outcomes) {
  OutcomeCounts counts;
  for (const RowOutcome outcome : outcomes) {
    if (outcome == RowOutcome::Converted || outcome == RowOutcome::Replaced) {
      ++counts.converted;
      if (outcome == RowOutcome::Replaced) ++counts.replaced;
    } else {
      ++counts.notConverted;
    }
  }
  return counts;
}

std::string RunProgressText(const RunProgress& progress) {
  std::string text =
      "已转换 " + std::to_string(progress.done) + " / " + std::to_string(progress.total);
  // After a cancel only the rows in flight are left to finish; say so at once.
  if (progress.cancelled && !progress.finished) return text + "\n正在取消…";
  if (!progress.current.empty()) text += "\n" + progress.current;
  return text;
}

std::string ScanProgressText(int folders, int pictures) {
  return "已查找 " + std::to_string(folders) + " 个文件夹，找到 " + std::to_string(pictures) +
         " 张图片";
}

BatchRun::BatchRun(std::vector<RunRow> rows, RunSettings settings)
    : rows_(std::move(rows)),
      settings_(settings),
      groups_(PlanRun(rows_)),
      results_(rows_.size(), NotStartedResult) {}

BatchRun::~BatchRun() {
  Cancel();
  Wait();
}

void BatchRun::Start() {
  // One per CPU this process may run on: a container or a cpuset may allow fewer than the
  // machine has.
  int workers = settings_.workers > 0 ? settings_.workers : platform::UsableCpuCount();
  workers = std::max(1, std::min<int>(workers, static_cast<int>(groups_.size())));
  std::lock_guard<std::mutex> hold(lock_);
  running_ = groups_.empty() ? 0 : workers;
  for (int i = 0; i < running_; ++i) workers_.emplace_back([this] { Work(); });
}

void BatchRun::Cancel() { cancel_.store(true); }

void BatchRun::Wait() {
  for (std::thread& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
}

bool BatchRun::NextGroup(size_t* group) {
  std::lock_guard<std::mutex> hold(lock_);
  if (cancel_.load() || nextGroup_ >= groups_.size()) return false;
  *group = nextGroup_++;
  return true;
}

void BatchRun::Work() {
  engine::JpegConverter converter;
  size_t group;
  while (NextGroup(&group)) {
    for (size_t row : groups_[group]) {
      if (cancel_.load()) break;  // rows not yet begun stay unconverted
      const RunRow& r = rows_[row];
      {
        std::lock_guard<std::mutex> hold(lock_);
        current_ = FileNameOf(r.source);
      }
      results_[row] = converter.Convert(r.source.c_str(), r.target.c_str(), settings_.grey,
                                        settings_.quality, settings_.optimize, settings_.smoothing);
      std::lock_guard<std::mutex> hold(lock_);
      ++done_;
    }
  }
  std::lock_guard<std::mutex> hold(lock_);
  --running_;
}

RunProgress BatchRun::Progress() const {
  std::lock_guard<std::mutex> hold(lock_);
  RunProgress progress;
  progress.done = done_;
  progress.total = static_cast<int>(rows_.size());
  progress.current = current_;
  progress.finished = running_ == 0;
  progress.cancelled = cancel_.load();
  return progress;
}

RunReport MakeReport(const std::vector<RunRow>& rows, const std::vector<int>& results) {
  RunReport report;
  const std::vector<RowOutcome> outcomes = Outcomes(rows, results);
  report.counts = CountOutcomes(outcomes);
  const OutcomeCounts& counts = report.counts;
  for (size_t row = 0; row < rows.size(); ++row) {
    if (outcomes[row] == RowOutcome::Converted) continue;
    report.details += rows[row].source + "：" + ReasonText(outcomes[row]) + "\n";
    report.lines.push_back({rows[row].source, ReasonText(outcomes[row])});
  }
  if (counts.notConverted > 0 || counts.replaced > 0) {
    report.informative = "已转换 " + std::to_string(counts.converted) + " 张，" +
                         std::to_string(counts.notConverted) + " 张未转换";
  }
  if (!report.details.empty()) report.details.pop_back();
  return report;
}

}  // namespace batch
