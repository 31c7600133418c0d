// A batch of 200 pictures of about 2 megapixels (JPEG, PNG and BMP in turn), converted in the
// same run by:
//   panel_s         the batch panel's convert handler on a real window (offscreen), one worker
//                   per core
//   one_worker_s    the same rows through the run with a single worker
//   gm_parallel_s   `gm mogrify -format jpg -quality 75 -define jpeg:optimize-coding=true`, one
//                   process per core over the same files (xargs -P)
//   gm_s            the same gm command as one process
// Every iteration runs all four in turn, so load from elsewhere falls on all alike; the counters
// are medians over the iterations:
//   ratio_vs_gm_parallel  panel_s / gm_parallel_s
//   speedup_vs_one_worker one_worker_s / panel_s
//   peak_MiB / gm_peak_MiB  the largest resident size of the run (in a child process of its own)
//                           and of one gm process
//   build/bench/batch_bench
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/main_window.h"
#include "app/wiring.h"
#include "batch/batch_panel.h"
#include "batch/batch_run.h"
#include "platform/controls.h"
#include "platform/desktop_services.h"
#include "platform/scripted_services.h"
#include "batch_set.h"

namespace {

using namespace benchset;

std::vector<batch::RunRow> RowsInto(const Batch& batch, const std::string& out) {
  std::vector<batch::RunRow> rows;
  for (const std::string& path : batch.files) {
    rows.push_back({path, batch::TargetPathOf(out, path, ".jpg")});
  }
  return rows;
}

void RunWith(const std::vector<batch::RunRow>& rows, int workers) {
  batch::RunSettings settings;
  settings.workers = workers;
  batch::BatchRun run(rows, settings);
  run.Start();
  run.Wait();
}

// The largest resident size, in MiB, of code run in a child process of its own (and of the
// processes it waits for).
double PeakMiB(const std::function<void()>& code) {
  const pid_t child = fork();
  if (child == 0) {
    code();
    _exit(0);
  }
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) != child) return 0;
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_BatchBesideGm(benchmark::State& state) {
  const Batch& batch = TheBatch();
  app::MainWindow window("http://127.0.0.1:9");
  // The rows as a scan leaves them; a scan would not list the PNG files by their names.
  std::vector<platform::ListRow> listed;
  for (const std::string& path : batch.files) listed.push_back({path.substr(path.rfind('/') + 1), path, 1, ""});
  platform::ListAppendRows(window.pictureList, listed);
  platform::SetEditText(window.sourceFolderEdit, batch.source);

  std::vector<double> panel, oneWorker, gmParallel, gm;
  for (auto _ : state) {
    const std::string out = batch.Output("panel");
    platform::SetEditText(window.targetFolderEdit, out);
    platform::ScriptedServices services;
    services.QueueMessageAnswer(platform::AnswerOk);
    panel.push_back(Seconds([&] { batch::OnConvertBatchClicked(app::BatchPanelOf(window), services); }));
    if (CountFiles(out) != Pictures) {
      state.SkipWithError("not every picture was converted");
      break;
    }
    const auto rows = RowsInto(batch, batch.Output("one"));
    oneWorker.push_back(Seconds([&] { RunWith(rows, 1); }));
    bool gmOk = true;
    gmParallel.push_back(Seconds([&] { gmOk = GmMogrify(batch, batch.Output("gmp"), Cores()); }));
    gm.push_back(Seconds([&] { gmOk = GmMogrify(batch, batch.Output("gm"), 1) && gmOk; }));
    if (!gmOk) {
      state.SkipWithError("gm mogrify failed");
      break;
    }
  }
  const auto rows = RowsInto(batch, batch.Output("peak"));
  state.counters["peak_MiB"] = PeakMiB([&] { RunWith(rows, 0); });
  state.counters["gm_peak_MiB"] = PeakMiB([&] { GmMogrify(batch, batch.Output("gmpeak"), 1); });
  state.counters["panel_s"] = Median(panel);
  state.counters["one_worker_s"] = Median(oneWorker);
  state.counters["gm_parallel_s"] = Median(gmParallel);
  state.counters["gm_s"] = Median(gm);
  state.counters["ratio_vs_gm_parallel"] = Median(panel) / Median(gmParallel);
  state.counters["speedup_vs_one_worker"] = Median(oneWorker) / Median(panel);
  state.counters["pictures_per_second"] = Pictures / Median(panel);
  state.counters["workers"] = Cores();
}

BENCHMARK(BM_BatchBesideGm)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  platform::PrepareToolkit();
  int toolkitArgc = 1;
  QApplication application(toolkitArgc, argv);
  platform::QuietToolkitMessages();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
