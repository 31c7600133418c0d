#include "platform/process_resources.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

namespace platform {

namespace {

// Probing every number is slow for large limits; past this the count hardly matters.
constexpr long kProbeLimit = 1 << 16;

}  // namespace

int UsableCpuCount() {
  // A mask of any size: machines with more CPUs than a cpu_set_t holds exist.
  for (int cpus = CPU_SETSIZE; cpus <= (1 << 20); cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (set == nullptr) break;
    const size_t size = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(size, set);
    if (sched_getaffinity(0, size, set) == 0) {
      const int count = CPU_COUNT_S(size, set);
      CPU_FREE(set);
      return count > 0 ? count : 1;
    }
    CPU_FREE(set);
  }
  const unsigned cores = std::thread::hardware_concurrency();
  return cores > 0 ? static_cast<int>(cores) : 1;
}

long OpenFileLimit() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return -1;
  return static_cast<long>(limit.rlim_cur);
}

int OpenDescriptorCount(long limit) {
  int count = 0;
  // /proc lists them at once; without it every number is asked in turn.
  if (DIR* folder = opendir("/proc/self/fd")) {
    const int own = dirfd(folder);
    while (const dirent* entry = readdir(folder)) {
      char* end = nullptr;
      const long fd = std::strtol(entry->d_name, &end, 10);
      if (end == entry->d_name || *end != 0 || fd == own) continue;
      if (limit < 0 || fd < limit) ++count;
    }
    closedir(folder);
    return count;
  }
  const long last = limit < 0 || limit > kProbeLimit ? kProbeLimit : limit;
  for (long fd = 0; fd < last; ++fd) {
    if (fcntl(static_cast<int>(fd), F_GETFD) != -1) ++count;
  }
  return count;
}

}  // namespace platform
