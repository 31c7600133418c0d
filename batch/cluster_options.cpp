/*
 * Turns Slurm's array and CPU variables, handed in as text, and the open-file limit into the
 * numbers a run uses. ShareOfArray parses four required variables with ParseIndex, checks them
 * against each other and maps the task to a 1-based share. DefaultJobs picks the worker count, and
 * JobsWithinOpenFiles trims a count to what the descriptors allow. Failures go through Refuse,
 * which prefixes the message and returns false so callers can return it directly.
 */
#include "batch/cluster_options.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace batch {

namespace {

// Slurm's array indexes stay far below this.
constexpr long kMaxIndex = 999999999;

// A whole decimal number from 0 to kMaxIndex, nothing else.
bool ParseIndex(const char* text, long* value) {
  // Nine digits at most keep the number within a 32-bit long before strtol reads it. The loop
  // refuses a sign, spaces or any other non-digit, so a negative value never parses.
  if (text == nullptr || text[0] == 0 || std::strlen(text) > 9) return false;
  for (const char* c = text; *c != 0; ++c) {
    if (*c < '0' || *c > '9') return false;
  }
  *value = std::strtol(text, nullptr, 10);
  return *value <= kMaxIndex;
}

bool Refuse(std::string* error, const std::string& why) {
  *error = "--shard auto: " + why;
  return false;
}

}  // namespace

bool ShareOfArray(const ArrayVariables& array, Share* share, std::string* error) {
  if (array.id == nullptr || array.id[0] == 0) {
    return Refuse(error, "SLURM_ARRAY_TASK_ID is not set; run it as a task of a job array "
                         "(sbatch --array), or give the share as --shard K/N");
  }
  struct Named {
    const char* name;
    const char* text;
    long* value;
  };
  long id = 0, min = 0, max = 0, step = 0;
  // The variables are checked in this order, and the first missing or malformed one is the reason
  // reported; *share is written only after every check has passed.
  const Named needed[] = {{"SLURM_ARRAY_TASK_ID", array.id, &id},
                          {"SLURM_ARRAY_TASK_MIN", array.min, &min},
                          {"SLURM_ARRAY_TASK_MAX", array.max, &max},
                          {"SLURM_ARRAY_TASK_STEP", array.step, &step}};
  for (const Named& variable : needed) {
    if (variable.text == nullptr || variable.text[0] == 0) {
      return Refuse(error, std::string(variable.name) + " is not set");
    }
    if (!ParseIndex(variable.text, variable.value)) {
      return Refuse(error, std::string(variable.name) + " is '" + variable.text +
                               "', not a whole number");
    }
  }
  const std::string range =
      std::to_string(min) + "-" + std::to_string(max) + ":" + std::to_string(step);
  const std::string values = "ID " + std::to_string(id) + " of " + range;
  if (step == 0) return Refuse(error, "SLURM_ARRAY_TASK_STEP is 0 (" + values + ")");
  if (id < min || id > max) return Refuse(error, "the task's ID lies outside the array (" + values + ")");
  if ((id - min) % step != 0) return Refuse(error, "the task's ID is off the array's step (" + values + ")");
  // Example: MIN 1, MAX 9 and STEP 2 give (9-1)/2+1 = 5 shares; ID 5 passes the step check because
  // (5-1)%2 is 0, and it becomes share (5-1)/2+1 = 3.
  const long shards = (max - min) / step + 1;
  // COUNT is optional, but when set it must equal the computed number of shares, so an array with
  // gaps is refused instead of leaving shares unconverted.
  if (array.count != nullptr && array.count[0] != 0) {
    long count = 0;
    if (!ParseIndex(array.count, &count)) {
      return Refuse(error, std::string("SLURM_ARRAY_TASK_COUNT is '") + array.count +
                               "', not a whole number");
    }
    if (count != shards) {
      return Refuse(error, "the array has " + std::to_string(count) + " tasks, not the " +
                               std::to_string(shards) + " of " + range + "; give the share as --shard K/N");
    }
  }
  share->shard = static_cast<int>((id - min) / step + 1);
  share->shards = static_cast<int>(shards);
  return true;
}

int DefaultJobs(const char* cpusPerTask, int usableCpus, std::string* note) {
  // The fallback is at least 1 even when usableCpus is 0 or negative. A value such as "0", "2048"
  // or "four" writes *note and returns the fallback.
  const int fallback = std::max(1, usableCpus);
  if (cpusPerTask == nullptr || cpusPerTask[0] == 0) return fallback;
  long cpus = 0;
  if (ParseIndex(cpusPerTask, &cpus) && cpus >= 1 && cpus <= MaxJobs) return static_cast<int>(cpus);
  *note = std::string("SLURM_CPUS_PER_TASK is '") + cpusPerTask + "', not a number of CPUs from 1 to " +
          std::to_string(MaxJobs) + "; converting on the " + std::to_string(fallback) +
          " this process may run on";
  return fallback;
}

int JobsWithinOpenFiles(int jobs, long limit, int inUse) {
  if (limit < 0) return jobs;
  // Example: a limit of 1024 with 24 descriptors open leaves 1000/8 = 125, so 200 jobs become 125;
  // when inUse already exceeds the limit, room is negative and the result is still 1.
  const long room = (limit - inUse) / DescriptorsPerWorker;
  return static_cast<int>(std::max(1L, std::min<long>(jobs, room)));
}

}  // namespace batch
