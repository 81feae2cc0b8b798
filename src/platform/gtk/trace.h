#pragma once
// Start-up tracing, compiled in only with -DCORVANDER_TRACE_STARTUP=ON:
// one line per step on standard error, in milliseconds since the process
// started. The shipped program has none of it.

#ifdef CORVANDER_TRACE_STARTUP
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace corvander::gtk {
inline void trace_step(const char* step) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  static const double start = [] {
    // The process's start time, from /proc, in the same clock.
    double ticks = 0;
    if (std::FILE* f = std::fopen("/proc/self/stat", "r")) {
      char buffer[1024];
      std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
      buffer[n] = '\0';
      std::fclose(f);
      const char* p = buffer;
      for (int field = 0; field < 21 && p; ++field) p = std::strchr(p + 1, ' ');
      if (p) ticks = std::strtod(p + 1, nullptr);
    }
    return ticks / 100.0 * 1000.0;  // USER_HZ is 100 on Linux
  }();
  const double ms = static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
  std::fprintf(stderr, "trace %8.1f ms  %s\n", ms - start, step);
}
}  // namespace corvander::gtk
#define CORVANDER_TRACE(step) ::corvander::gtk::trace_step(step)
#else
#define CORVANDER_TRACE(step) ((void)0)
#endif
