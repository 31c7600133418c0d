// The progress window's rate and time left, from counts at given moments: no clock involved.
#include "batch/progress_rate.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using batch::ProgressRate;
using batch::RateText;

struct TextCase {
  const char* name;
  double perSecond;
  double secondsLeft;
  const char* text;
};

TEST(RateTextTest, RateAndTimeLeftInWordsAUserReads) {
  const TextCase cases[] = {
      {"the example", 12, 40, "每秒 12 张，约剩 40 秒"},
      {"whole from ten up", 9.96, 3, "每秒 10 张，约剩 3 秒"},
      {"one decimal below ten", 9.94, 3, "每秒 9.9 张，约剩 3 秒"},
      {"one decimal at one", 1, 3, "每秒 1.0 张，约剩 3 秒"},
      {"seconds a picture below one", 0.25, 30, "每张 4 秒，约剩 30 秒"},
      {"never less than a second left", 50, 0.2, "每秒 50 张，约剩 1 秒"},
      {"seconds up to a minute and a half", 20, 89.4, "每秒 20 张，约剩 89 秒"},
      {"minutes from there", 20, 90, "每秒 20 张，约剩 2 分钟"},
      {"minutes up to an hour and a half", 20, 89 * 60, "每秒 20 张，约剩 89 分钟"},
      {"hours and minutes beyond", 20, 125 * 60, "每秒 20 张，约剩 2 小时 5 分钟"},
      {"whole hours", 20, 3 * 3600, "每秒 20 张，约剩 3 小时"},
      {"months stay a number", 1e-9, 1e15, "每张 10000000 秒，约剩 2777 小时 47 分钟"},
      {"no rate says nothing", 0, 40, ""},
      {"a negative rate says nothing", -1, 40, ""},
      {"no time left known says nothing", 5, -1, ""},
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(RateText(c.perSecond, c.secondsLeft), c.text) << c.name;
  }
}

// Counts at moments (seconds, done), and what the window says for a run of total pictures.
struct WindowCase {
  const char* name;
  std::vector<std::pair<double, int>> samples;
  int total;
  const char* text;
};

// Counts every quarter of a second from 0 to seconds at perSecond, after a start.
std::vector<std::pair<double, int>> Steady(double from, double to, double perSecond, int start = 0) {
  std::vector<std::pair<double, int>> samples;
  for (double t = from; t <= to + 1e-9; t += 0.25) {
    samples.emplace_back(t, start + static_cast<int>((t - from) * perSecond + 1e-9));
  }
  return samples;
}

std::vector<std::pair<double, int>> Joined(std::vector<std::pair<double, int>> first,
                                           const std::vector<std::pair<double, int>>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

TEST(ProgressRateTest, MovingWindowFollowsTheRunAndWaitsForAFewPictures) {
  const WindowCase cases[] = {
      {"nothing yet", {}, 100, ""},
      {"two pictures are too few", {{0, 0}, {5, 2}}, 100, ""},
      {"three pictures in under a second are too soon", {{0, 0}, {0.5, 3}}, 100, ""},
      {"three pictures in a second", {{0, 0}, {1, 3}}, 100, "每秒 3.0 张，约剩 32 秒"},
      {"steady twelve a second", Steady(0, 8, 12), 576, "每秒 12 张，约剩 40 秒"},
      // Fast pictures for a minute, then slow ones: the last ten seconds decide.
      {"slows down", Joined(Steady(0, 60, 50), Steady(60.25, 80, 2, 3000)), 3156,
       "每秒 2.0 张，约剩 60 秒"},
      {"speeds up", Joined(Steady(0, 60, 2), Steady(60.25, 80, 50, 120)), 2107,
       "每秒 50 张，约剩 20 秒"},
      // Pictures of half a minute each: the window reaches back over five of them.
      {"slow pictures", {{0, 0}, {30, 1}, {60, 2}, {90, 3}, {120, 4}, {150, 5}, {180, 6}, {190, 6}},
       26, "每张 32 秒，约剩 11 分钟"},
      // A long wait after the last picture lowers the rate.
      {"a stall", {{0, 0}, {1, 10}, {2, 20}, {22, 20}}, 30, "每张 2 秒，约剩 21 秒"},
      {"none left", {{0, 0}, {10, 50}}, 50, ""},
      {"a count that goes back starts again", {{0, 0}, {10, 50}, {11, 1}, {30, 2}}, 50, ""},
  };
  for (const WindowCase& c : cases) {
    ProgressRate rate;
    for (const auto& sample : c.samples) rate.Add(sample.first, sample.second);
    EXPECT_EQ(rate.Text(c.total), c.text) << c.name;
  }
}

TEST(ProgressRateTest, KeepsOnlyTheWindowHowEverLongTheRun) {
  ProgressRate rate;
  // An hour at twenty a second, polled twenty times a second.
  for (int tick = 0; tick <= 72000; ++tick) rate.Add(tick / 20.0, tick);
  EXPECT_NEAR(rate.PerSecond(), 20.0, 1e-6);
  EXPECT_EQ(rate.Text(72000 + 400), "每秒 20 张，约剩 20 秒");
}

}  // namespace
