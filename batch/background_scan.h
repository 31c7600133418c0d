#pragma once
// A folder scan on a thread of its own, so that the thread that starts it stays free to show
// the counts (the batch panel's window, the command's status line) and to cancel it.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "batch/folder_scan.h"

namespace batch {

class BackgroundScan {
 public:
  // Starts ScanFolder on folder at once.
  explicit BackgroundScan(std::string folder);
  ~BackgroundScan();  // cancels and waits
  BackgroundScan(const BackgroundScan&) = delete;
  BackgroundScan& operator=(const BackgroundScan&) = delete;

  int Folders() const { return progress_.folders.load(); }
  int Pictures() const { return progress_.pictures.load(); }
  bool Finished() const { return finished_.load(); }
  // Ends the scan soon; what it found so far is kept.
  void Cancel() { progress_.cancel = true; }
  // Waits for the scan to end and hands over what it found, in the scan's order.
  std::vector<std::string> Wait();
  // After Wait: the folders the scan could not read (ScanFolder's unreadable).
  const std::vector<std::string>& UnreadableFolders() const { return unreadable_; }

 private:
  const std::string folder_;
  std::vector<std::string> found_;  // the scanning thread's alone until finished_
  std::vector<std::string> unreadable_;  // likewise
  ScanProgress progress_;
  std::atomic<bool> finished_{false};
  std::thread thread_;
};

}  // namespace batch
