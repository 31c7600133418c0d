#pragma once
// What zephlora-convert takes from the cluster and the machine it runs on, decided from values
// handed in: the share of a Slurm job array's task, the number of workers, and how many workers
// the open-file limit leaves room for.
#include <string>

namespace batch {

// The most workers a run takes.
constexpr int MaxJobs = 1024;

// The file descriptors one worker holds at once, at most: the source (and a second descriptor
// of it for TIFF), the pixel store, the target's folder and its new file twice over, measured
// at 5 over every picture of the corpus; the rest is room for readers yet to come.
constexpr int DescriptorsPerWorker = 8;

// Share shard of shards of a list, 1 <= shard <= shards.
struct Share {
  int shard = 1;
  int shards = 1;
};

// Slurm's array variables as the task found them; null where one is not set.
struct ArrayVariables {
  const char* id = nullptr;     // SLURM_ARRAY_TASK_ID
  const char* min = nullptr;    // SLURM_ARRAY_TASK_MIN
  const char* max = nullptr;    // SLURM_ARRAY_TASK_MAX
  const char* step = nullptr;   // SLURM_ARRAY_TASK_STEP
  const char* count = nullptr;  // SLURM_ARRAY_TASK_COUNT; checked when set
};

// The share of one task of an array MIN-MAX:STEP: (ID - MIN) / STEP + 1 of
// (MAX - MIN) / STEP + 1, so that the tasks of an array of any base and step take one share each
// and all of them together take every share. False with a one-line reason when a variable is
// missing or not a whole number, or when they make no sense together: STEP 0, ID outside
// MIN..MAX or off the step, or a COUNT that is not the range's (an array such as 1,3,8, whose
// missing tasks would leave shares nobody converts).
bool ShareOfArray(const ArrayVariables& array, Share* share, std::string* error);

// The workers of a run whose --jobs was not given: SLURM_CPUS_PER_TASK when it holds a whole
// number from 1 to MaxJobs, else usableCpus. Unset and empty are alike and quiet; any other value
// that is no such number gives *note a line that says what was used instead.
int DefaultJobs(const char* cpusPerTask, int usableCpus, std::string* note);

// How many of jobs workers the open-file limit leaves room for once inUse descriptors are open,
// DescriptorsPerWorker each; at least 1 and never more than jobs. A limit below 0 is none.
int JobsWithinOpenFiles(int jobs, long limit, int inUse);

}  // namespace batch
