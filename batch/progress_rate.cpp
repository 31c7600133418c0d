#include "batch/progress_rate.h"

#include <algorithm>
#include <cmath>

namespace batch {

namespace {

std::string Whole(double value) {
  return std::to_string(std::lround(value));
}

// One decimal, with a point whatever the process's locale says.
std::string OneDecimal(double value) {
  const long tenths = std::lround(value * 10);
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

std::string TimeLeftText(double seconds) {
  // Past a few months the number only needs to say "long".
  seconds = std::min(seconds, 1e7);
  if (seconds < 89.5) return "约剩 " + std::to_string(std::max(1L, std::lround(seconds))) + " 秒";
  const long minutes = std::lround(seconds / 60);
  if (minutes < 90) return "约剩 " + std::to_string(minutes) + " 分钟";
  const std::string hours = "约剩 " + std::to_string(minutes / 60) + " 小时";
  return minutes % 60 == 0 ? hours : hours + " " + std::to_string(minutes % 60) + " 分钟";
}

}  // namespace

void ProgressRate::Add(double seconds, int done) {
  // A count that goes back belongs to another run: start again.
  if (!started_ || done < latest_.done) {
    changes_.clear();
    changes_.push_back({seconds, done});
    started_ = true;
  } else if (done != latest_.done) {
    changes_.push_back({seconds, done});
  }
  latest_ = {seconds, done};
  // Forget what lies before the window, as long as the rest still fills it.
  while (changes_.size() >= 2 && latest_.seconds - changes_[1].seconds >= WindowSeconds &&
         latest_.done - changes_[1].done >= WindowPictures) {
    changes_.pop_front();
  }
}

double ProgressRate::PerSecond() const {
  if (changes_.empty()) return 0;
  const double span = latest_.seconds - changes_.front().seconds;
  const int pictures = latest_.done - changes_.front().done;
  return span > 0 && pictures > 0 ? pictures / span : 0;
}

std::string ProgressRate::Text(int total) const {
  if (changes_.empty() || latest_.done < FewPictures || latest_.done >= total) return "";
  // The first moment may have been forgotten; the window's front is no earlier than it.
  const double span = latest_.seconds - changes_.front().seconds;
  if (span < FewSeconds) return "";
  const double rate = PerSecond();
  if (rate <= 0) return "";
  return RateText(rate, (total - latest_.done) / rate);
}

std::string RateText(double perSecond, double secondsLeft) {
  if (!(perSecond > 0) || !std::isfinite(perSecond) || !(secondsLeft >= 0)) return "";
  std::string rate;
  if (perSecond >= 9.95) {
    rate = "每秒 " + Whole(perSecond) + " 张";
  } else if (perSecond >= 1) {
    rate = "每秒 " + OneDecimal(perSecond) + " 张";
  } else {
    rate = "每张 " + Whole(std::min(1 / perSecond, 1e7)) + " 秒";
  }
  return rate + "，" + TimeLeftText(secondsLeft);
}

}  // namespace batch
