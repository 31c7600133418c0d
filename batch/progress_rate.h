#pragma once
// How fast a run goes and how long it has left, for the progress window's third line
// ("每秒 12 张，约剩 40 秒"). The rate comes from a moving window over the last seconds, so that
// it follows a run that speeds up or slows down (large pictures after small ones, a busy disk)
// instead of averaging over the whole run.
#include <deque>
#include <string>

namespace batch {

class ProgressRate {
 public:
  // The window covers at least this many seconds and this many pictures, reaching further back
  // when a few slow pictures have not yet filled it.
  static constexpr double WindowSeconds = 10.0;
  static constexpr int WindowPictures = 5;
  // Nothing is said before this many pictures are done and this many seconds have passed: the
  // first pictures say little about the rest.
  static constexpr int FewPictures = 3;
  static constexpr double FewSeconds = 1.0;

  // The count of pictures done at a moment, in seconds from any fixed start. Moments never go
  // back; a count that goes back is taken as it comes.
  void Add(double seconds, int done);

  // Pictures a second over the window; 0 until a picture is done after the first moment.
  double PerSecond() const;

  // The line for a run of total pictures: "" until a few pictures are done, and once none are
  // left.
  std::string Text(int total) const;

 private:
  struct Sample {
    double seconds;
    int done;
  };
  // Moments at which the count changed, the first one first; the latest moment apart, so that
  // time without progress lowers the rate.
  std::deque<Sample> changes_;
  Sample latest_{0.0, 0};
  bool started_ = false;
};

// "每秒 12 张，约剩 40 秒": pictures a second (whole above ten, one decimal below, seconds a
// picture below one) and the time left in seconds, minutes, or hours and minutes.
std::string RateText(double perSecond, double secondsLeft);

}  // namespace batch
