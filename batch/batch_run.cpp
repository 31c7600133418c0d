#include "batch/batch_run.h"

#include <algorithm>
#include <cstdint>
#include <set>
#include <string_view>
#include <unordered_map>

#include "batch/folder_scan.h"
#include "engine/convert.h"
#include "platform/file_times.h"
#include "platform/make_folders.h"
#include "platform/process_resources.h"
#include "platform/target_file.h"

namespace batch {

namespace {

// Sources are looked at this many at a time by one worker.
constexpr size_t kSourcesAtATime = 64;

// The folder of a target path, as the system would take it.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The folders between a row's target folder and its target.
std::string SubFolderOf(const RunRow& row) {
  std::string below = row.target.substr(std::min(row.targetFolder.size(), row.target.size()));
  below.erase(0, below.find_first_not_of('/'));
  const size_t slash = below.rfind('/');
  return slash == std::string::npos ? std::string() : below.substr(0, slash);
}

// The words of what the run itself decided, beside the engine's reasons.
ReasonTexts RunTexts(RowOutcome outcome) {
  switch (outcome) {
    case RowOutcome::Replaced: return {"被同名的后一张图片覆盖", "replaced by a later file of the same name"};
    case RowOutcome::TargetIsSource: return {"目标文件是本次转换的原图片", "target is one of the sources"};
    case RowOutcome::AlreadyConverted: return {"已转换，跳过", "already converted"};
    case RowOutcome::FolderNotMade: return {"无法创建目标文件夹", "cannot make the target folder"};
    case RowOutcome::NotStarted: return {"转换已取消，未转换", "cancelled before it was converted"};
    case RowOutcome::Converted:
    case RowOutcome::NotConverted: break;
  }
  return {nullptr, nullptr};
}

// What was left undone of a converted picture's date.
ReasonTexts TimeTexts(TimeNote note) {
  switch (note) {
    case TimeNote::SourceUnread: return {"未能读取原图片的修改时间", "the source's modification time could not be read"};
    case TimeNote::NotSet: return {"目标文件未能设为原图片的修改时间", "the target could not take the source's modification time"};
    case TimeNote::Kept: break;
  }
  return {nullptr, nullptr};
}

std::string ConvertedWords(RowOutcome outcome, const RowResult& result, bool chinese);

std::string Words(RowOutcome outcome, const RowResult& result, bool chinese) {
  std::string words = ConvertedWords(outcome, result, chinese);
  const ReasonTexts time = TimeTexts(result.time);
  if (time.chinese != nullptr && result.code == engine::Success) {
    words += chinese ? std::string("，") + time.chinese : std::string("; ") + time.english;
  }
  return words;
}

std::string ConvertedWords(RowOutcome outcome, const RowResult& result, bool chinese) {
  const ReasonTexts run = RunTexts(outcome);
  if (run.chinese != nullptr) return chinese ? run.chinese : run.english;
  // A failure always has a reason; one that came without uses the reason its code implies.
  const engine::Status status =
      outcome == RowOutcome::NotConverted && result.status.Ok() ? RowResult(result.code).status
                                                                 : result.status;
  const ReasonTexts texts = TextsOf(status.Why());
  std::string words = chinese ? texts.chinese : texts.english;
  if (status.Which() != nullptr) {
    words += chinese ? std::string("：") + status.Which()->chinese
                     : std::string(": ") + status.Which()->english;
  }
  return words;
}

}  // namespace

const ReasonTexts UnreadableFolder = {"无法读取的文件夹", "cannot read the folder"};

ReasonTexts TextsOf(engine::Reason reason) {
  using engine::Reason;
  // No default: a reason the engine learns must have its words here before the build passes.
  switch (reason) {
    case Reason::None: return {"已转换", "converted"};
    case Reason::Incomplete: return {"图片数据不完整，已转换可读部分", "data ends early, the readable part converted"};
    case Reason::NotThisFormat: return {"无法识别的图片格式", "format not recognised"};
    case Reason::SourceMissing: return {"原图片不存在", "source missing"};
    case Reason::CannotOpen: return {"无法读取原图片", "cannot read the source"};
    case Reason::TooManyOpenFiles: return {"打开的文件过多", "too many open files"};
    case Reason::Damaged: return {"图片已损坏", "damaged"};
    case Reason::Unsupported: return {"不支持的图片类型", "unsupported variant"};
    case Reason::TooLarge: return {"图片太大", "picture too large"};
    case Reason::NoTemporaryRoom: return {"临时文件夹不可用或已满", "temporary folder unusable or full"};
    case Reason::CannotWrite: return {"无法写入目标文件", "cannot write target"};
    case Reason::NameTooLong: return {"目标文件名过长", "target name too long"};
    case Reason::BadArgument: return {"路径无效", "invalid path"};
    case Reason::TooLargeForFormat: return {"图片超出目标格式的尺寸上限", "too large for the target format"};
    case Reason::EncoderFailed: return {"编码失败", "the encoder failed"};
  }
  return {"", ""};
}

RowResult::RowResult(int resultCode) : code(resultCode) {
  switch (resultCode) {
    case engine::SourceMissing: status = engine::Reason::SourceMissing; break;
    case engine::FormatNotRecognised: status = engine::Reason::NotThisFormat; break;
    case engine::WriteFailed: status = engine::Reason::CannotWrite; break;
    case engine::BadArgument: status = engine::Reason::BadArgument; break;
    default: break;
  }
}

RowResult RowResult::TargetIsSource() {
  RowResult result(engine::WriteFailed, engine::Reason::CannotWrite);
  result.targetIsSource = true;
  return result;
}

RowResult RowResult::AlreadyConverted() {
  RowResult result(engine::Success);
  result.alreadyConverted = true;
  return result;
}

RowResult RowResult::FolderNotMade() {
  RowResult result(engine::WriteFailed, engine::Reason::CannotWrite);
  result.folderNotMade = true;
  return result;
}

bool RowResult::operator==(const RowResult& other) const {
  return code == other.code && status.Why() == other.status.Why() &&
         status.Which() == other.status.Which() && targetIsSource == other.targetIsSource &&
         alreadyConverted == other.alreadyConverted && folderNotMade == other.folderNotMade &&
         time == other.time;
}

std::string ReasonText(RowOutcome outcome, const RowResult& result) {
  return Words(outcome, result, true);
}

std::string ReasonWords(RowOutcome outcome, const RowResult& result) {
  return Words(outcome, result, false);
}

engine::ConvertOptions ConvertOptionsOf(const RunSettings& settings) {
  engine::ConvertOptions options;
  options.format = settings.format;
  options.grey = settings.grey;
  options.quality = settings.quality;
  options.optimize = settings.optimize;
  options.smoothing = settings.smoothing;
  options.longestSide = settings.longestSide;
  options.removeLocation = settings.removeLocation;
  return options;
}

std::string TargetPathOf(const std::string& folder, const std::string& source,
                         const std::string& format) {
  return folder + '/' + FileNameOf(source) + format;
}

std::vector<RowGroup> PlanRun(const std::vector<RunRow>& rows) {
  std::vector<RowGroup> groups;
  std::unordered_map<std::string_view, size_t> groupOf;  // the rows outlive it
  groupOf.reserve(rows.size());
  for (size_t row = 0; row < rows.size(); ++row) {
    const auto placed = groupOf.emplace(rows[row].target, groups.size());
    if (placed.second) groups.emplace_back();
    groups[placed.first->second].push_back(row);
  }
  return groups;
}

std::vector<RowOutcome> Outcomes(const std::vector<RunRow>& rows,
                                 const std::vector<RowResult>& results) {
  std::vector<RowOutcome> outcomes(rows.size(), RowOutcome::NotStarted);
  for (size_t row = 0; row < rows.size() && row < results.size(); ++row) {
    const RowResult& result = results[row];
    outcomes[row] = result.targetIsSource                 ? RowOutcome::TargetIsSource
                    : result.alreadyConverted             ? RowOutcome::AlreadyConverted
                    : result.folderNotMade                ? RowOutcome::FolderNotMade
                    : result.code == engine::Success      ? RowOutcome::Converted
                    : result.code == NotStartedResult     ? RowOutcome::NotStarted
                                                          : RowOutcome::NotConverted;
  }
  // A converted file stays only when no later row of another source converted into its target
  // too: a later failure leaves the earlier file in place, and a source listed twice is one
  // picture.
  // Only converted rows take part, so a run that converted nothing looks at nothing.
  std::unordered_map<std::string_view, const std::string*> kept;  // target: the source that stays
  for (size_t row = rows.size(); row-- > 0;) {
    if (outcomes[row] != RowOutcome::Converted) continue;
    const auto placed = kept.emplace(rows[row].target, &rows[row].source);
    if (!placed.second && *placed.first->second != rows[row].source) {
      outcomes[row] = RowOutcome::Replaced;
    }
  }
  return outcomes;
}

bool Noteworthy(RowOutcome outcome, const RowResult& result) {
  return outcome != RowOutcome::Converted || !result.status.Ok() || result.time != TimeNote::Kept;
}

OutcomeCounts CountOutcomes(const std::vector<RowOutcome>& outcomes) {
  OutcomeCounts counts;
  for (const RowOutcome outcome : outcomes) {
    if (outcome == RowOutcome::Converted || outcome == RowOutcome::Replaced) {
      ++counts.converted;
      if (outcome == RowOutcome::Replaced) ++counts.replaced;
    } else if (outcome == RowOutcome::AlreadyConverted) {
      ++counts.skipped;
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
    : BatchRun(std::move(rows), settings, {}) {}

BatchRun::BatchRun(std::vector<RunRow> rows, RunSettings settings,
                   std::vector<std::string> sources)
    : rows_(std::move(rows)),
      settings_(settings),
      groups_(PlanRun(rows_)),
      sources_(std::move(sources)),
      results_(rows_.size()) {
  std::set<std::string> folders;
  std::string_view last;  // rows of one folder mostly come in a row
  for (const RowGroup& group : groups_) {
    const std::string& target = rows_[group.front()].target;
    const size_t slash = target.rfind('/');
    if (slash != std::string::npos && slash > 0 && std::string_view(target).substr(0, slash) == last) {
      continue;
    }
    last = *folders.insert(FolderOf(target)).first;
  }
  folders_.assign(folders.begin(), folders.end());
  const size_t sourceCount = sources_.empty() ? rows_.size() : sources_.size();
  sourceTimes_.resize(sourceCount);
  sourceTimeKnown_.assign(sourceCount, 0);
  rowSource_.resize(rows_.size());
  const bool sameOrder =
      sources_.size() >= rows_.size() &&
      std::equal(rows_.begin(), rows_.end(), sources_.begin(),
                 [](const RunRow& row, const std::string& source) { return row.source == source; });
  if (sources_.empty() || sameOrder) {
    for (size_t row = 0; row < rows_.size(); ++row) rowSource_[row] = row;
  } else {
    std::unordered_map<std::string, size_t> place;
    place.reserve(sources_.size());
    for (size_t i = 0; i < sources_.size(); ++i) place.emplace(sources_[i], i);
    for (size_t row = 0; row < rows_.size(); ++row) {
      const auto found = place.find(rows_[row].source);
      rowSource_[row] = found != place.end() ? found->second : SIZE_MAX;  // looked at when converted
    }
  }
}

BatchRun::~BatchRun() {
  Cancel();
  Wait();
}

void BatchRun::Prepare() {
  int threads = settings_.workers > 0 ? settings_.workers
                                      : static_cast<int>(std::thread::hardware_concurrency());
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (prepared_ || preparing_ > 0) return;
    const size_t sources = sources_.empty() ? rows_.size() : sources_.size();
    const size_t tasks = folders_.size() + (sources + kSourcesAtATime - 1) / kSourcesAtATime;
    threads = std::max(1, std::min<int>(threads, static_cast<int>(std::min<size_t>(tasks, 1024))));
    preparing_ = threads;
  }
  std::vector<std::thread> helpers;
  for (int i = 0; i < threads; ++i) {
    helpers.emplace_back([this] {
      PrepareShare();
      FinishPreparing();
    });
  }
  for (std::thread& helper : helpers) helper.join();
}

void BatchRun::Start() {
  // One per CPU this process may run on: a container or a cpuset may allow fewer than the
  // machine has.
  int workers = settings_.workers > 0 ? settings_.workers : platform::UsableCpuCount();
  workers = std::max(1, std::min<int>(workers, static_cast<int>(groups_.size())));
  std::lock_guard<std::mutex> hold(lock_);
  running_ = groups_.empty() ? 0 : workers;
  if (!prepared_) preparing_ = running_;
  for (int i = 0; i < running_; ++i) workers_.emplace_back([this] { Work(); });
}

void BatchRun::Cancel() { cancel_.store(true); }

void BatchRun::Wait() {
  for (std::thread& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
}

void BatchRun::PrepareShare() {
  const size_t sources = sources_.empty() ? rows_.size() : sources_.size();
  const size_t chunks = (sources + kSourcesAtATime - 1) / kSourcesAtATime;
  std::vector<platform::FileIdentity> found;
  platform::PathLooker looker;  // sources come folder by folder
  for (size_t task; !cancel_.load() && (task = nextTask_.fetch_add(1)) < folders_.size() + chunks;) {
    // Hidden files of processes killed while they wrote, never ours: ours are locked.
    if (task < folders_.size()) {
      platform::RemoveDeadTemporaries(folders_[task].c_str());
      continue;
    }
    const size_t first = (task - folders_.size()) * kSourcesAtATime;
    for (size_t i = first; i < std::min(first + kSourcesAtATime, sources); ++i) {
      const std::string& source = sources_.empty() ? rows_[i].source : sources_[i];
      // One look gives what the source is and its time, which its target takes.
      const platform::PathDetails details = looker.Details(source);
      found.insert(found.end(), details.identities, details.identities + details.count);
      sourceTimes_[i] = details.time;
      sourceTimeKnown_[i] = details.timeKnown ? 1 : 0;
    }
  }
  std::lock_guard<std::mutex> hold(lock_);
  identities_.insert(identities_.end(), found.begin(), found.end());
}

// The last of the preparing threads to get here makes the sources known; the others wait for
// it, so that no row is written before every source is known.
void BatchRun::FinishPreparing() {
  std::unique_lock<std::mutex> hold(lock_);
  if (--preparing_ == 0) {
    std::sort(identities_.begin(), identities_.end());
    prepared_ = true;
    preparedSignal_.notify_all();
  }
  preparedSignal_.wait(hold, [this] { return prepared_; });
}

bool BatchRun::IsSource(const std::string& path) const {
  return AnySource(platform::ReadPathDetails(path.c_str()));
}

bool BatchRun::AnySource(const platform::PathDetails& details) const {
  for (int i = 0; i < details.count; ++i) {
    if (std::binary_search(identities_.begin(), identities_.end(), details.identities[i])) return true;
  }
  return false;
}

bool BatchRun::NextGroup(size_t* group) {
  std::lock_guard<std::mutex> hold(lock_);
  if (cancel_.load() || nextGroup_ >= groups_.size()) return false;
  *group = nextGroup_++;
  return true;
}

void BatchRun::Work() {
  bool prepared;
  {
    std::lock_guard<std::mutex> hold(lock_);
    prepared = prepared_;
  }
  if (!prepared) {
    PrepareShare();
    FinishPreparing();
  }
  engine::JpegConverter converter;
  converter.SetPixelLimit(settings_.pixelLimit);
  platform::PathLooker targets;  // targets come folder by folder
  size_t group;
  while (NextGroup(&group)) {
    const RowGroup& rows = groups_[group];
    for (size_t i = 0; i < rows.size(); ++i) {
      if (cancel_.load()) break;  // rows not yet begun stay unconverted
      const RunRow& r = rows_[rows[i]];
      // The same picture listed again ends as it did the first time.
      const auto same = std::find_if(rows.begin(), rows.begin() + static_cast<long>(i),
                                     [&](size_t earlier) { return rows_[earlier].source == r.source; });
      if (same != rows.begin() + static_cast<long>(i)) {
        results_[rows[i]] = results_[*same];
      } else {
        current_.store(rows[i], std::memory_order_relaxed);
        results_[rows[i]] = ConvertRow(converter, targets, rows[i]);
      }
      // Counted without the lock: a run of pictures converted before counts thousands a second.
      done_.fetch_add(1, std::memory_order_relaxed);
    }
  }
  std::lock_guard<std::mutex> hold(lock_);
  --running_;
}

RowResult BatchRun::ConvertRow(engine::JpegConverter& converter, platform::PathLooker& targets,
                               size_t index) const {
  const RunRow& row = rows_[index];
  // One look at the target tells whether it is a source and whether it stands converted.
  const platform::PathDetails target = targets.Details(row.target);
  if (AnySource(target)) return RowResult::TargetIsSource();
  // The source's time was read while preparing, before its picture: a source changed since
  // leaves its target an older time, which shows it as not yet converted.
  const size_t source = rowSource_[index];
  platform::FileTime sourceTime;
  bool haveTime = source < sourceTimes_.size() && sourceTimeKnown_[source] != 0;
  if (haveTime) {
    sourceTime = sourceTimes_[source];
  } else {
    haveTime = platform::ReadModificationTime(row.source.c_str(), &sourceTime);
  }
  if (settings_.skipConverted && haveTime && target.regular && target.timeKnown &&
      platform::SameModificationTime(sourceTime, target.time)) {
    return RowResult::AlreadyConverted();
  }
  if (!row.targetFolder.empty() && !platform::MakeFoldersBelow(row.targetFolder, SubFolderOf(row))) {
    return RowResult::FolderNotMade();
  }
  engine::Status why;
  bool timeSet = false;
  const int code = converter.Convert(row.source.c_str(), row.target.c_str(),
                                     ConvertOptionsOf(settings_), &why,
                                     haveTime ? &sourceTime : nullptr, &timeSet);
  RowResult result(code, why);
  if (code == engine::Success) {
    result.time = !haveTime ? TimeNote::SourceUnread : timeSet ? TimeNote::Kept : TimeNote::NotSet;
  }
  return result;
}

RunProgress BatchRun::Progress() const {
  std::lock_guard<std::mutex> hold(lock_);
  RunProgress progress;
  // A worker counts its last row before it ends under the lock, so a finished run's count is
  // whole.
  progress.done = done_.load(std::memory_order_relaxed);
  progress.total = static_cast<int>(rows_.size());
  // Named only when asked: a run of pictures converted before goes through rows much faster
  // than anyone looks.
  const size_t current = current_.load(std::memory_order_relaxed);
  if (current < rows_.size()) progress.current = FileNameOf(rows_[current].source);
  progress.finished = running_ == 0;
  progress.cancelled = cancel_.load();
  return progress;
}

RunReport MakeReport(const std::vector<RunRow>& rows, const std::vector<RowResult>& results,
                     const std::vector<std::string>& unreadableFolders) {
  RunReport report;
  const std::vector<RowOutcome> outcomes = Outcomes(rows, results);
  report.counts = CountOutcomes(outcomes);
  const OutcomeCounts& counts = report.counts;
  // A folder scanned twice was still not read once.
  std::set<std::string> named;
  for (const std::string& folder : unreadableFolders) {
    if (named.insert(folder).second) report.lines.push_back({folder, UnreadableFolder.chinese});
  }
  report.unreadableFolders = static_cast<int>(named.size());
  const RowResult notStarted;
  for (size_t row = 0; row < rows.size(); ++row) {
    const RowResult& result = row < results.size() ? results[row] : notStarted;
    if (!Noteworthy(outcomes[row], result)) continue;
    report.lines.push_back({rows[row].source, ReasonText(outcomes[row], result)});
  }
  for (const ReportLine& line : report.lines) {
    if (!report.details.empty()) report.details += "\n";
    report.details += line.path + "：" + line.reason;
  }
  if (!report.lines.empty()) {
    report.informative = "已转换 " + std::to_string(counts.converted) + " 张，" +
                         std::to_string(counts.notConverted) + " 张未转换";
    if (counts.skipped > 0) {
      report.informative += "，" + std::to_string(counts.skipped) + " 张此前已转换，跳过";
    }
    if (report.unreadableFolders > 0) {
      report.informative += "，" + std::to_string(report.unreadableFolders) + " 个文件夹无法读取";
    }
  }
  return report;
}

}  // namespace batch
