/*
 * Runs ScanFolder on a thread of its own from construction; Wait and the destructor both join
 * before anything reads what the scan found.
 */
#include "batch/background_scan.h"

#include <utility>

namespace batch {

BackgroundScan::BackgroundScan(std::string folder) : folder_(std::move(folder)) {
  thread_ = std::thread([this] {
    ScanFolder(folder_, &found_, &progress_, &unreadable_);
    finished_ = true;
  });
}

BackgroundScan::~BackgroundScan() {
  Cancel();
  if (thread_.joinable()) thread_.join();
}

std::vector<std::string> BackgroundScan::Wait() {
  if (thread_.joinable()) thread_.join();
  return std::move(found_);
}

}  // namespace batch
