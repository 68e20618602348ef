// The peak resident size of the benchmark's own process, for the measurements a child makes of itself.
#pragma once

#include <cstdio>

namespace bench {

// VmHWM of this process, in kB; -1 when it cannot be read.
inline long HighWaterKb() {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long kb = -1;
  while (std::fgets(line, sizeof line, f)) {
    if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1) break;
  }
  std::fclose(f);
  return kb;
}

}  // namespace bench
