#pragma once
// What this process may use of the machine: the CPUs it may run on and the file descriptors it
// may open.

namespace platform {

// The CPUs of this process's affinity mask, so that cgroup, cpuset and taskset limits are
// respected; at least 1.
int UsableCpuCount();

// The soft limit on open file descriptors (ulimit -n); -1 when there is none.
long OpenFileLimit();

// How many file descriptors below limit this process has open now.
int OpenDescriptorCount(long limit);

}  // namespace platform
