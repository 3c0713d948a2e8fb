// Resource governor snapshot.
#include "settings/governor.hpp"

#include <fstream>
#include <sstream>
#include <thread>

#include "core/json_write.hpp"

namespace palvin {

const char* governor_mode_name(GovernorMode m) {
  switch (m) {
    case GovernorMode::Polite: return "Polite";
    case GovernorMode::Performance: return "Performance";
    case GovernorMode::Background: return "Background";
  }
  // Reached only for a value outside the three named modes, which is then named Polite.
  return "Polite";
}

const char* governor_status_name(GovernorStatus s) {
  switch (s) {
    case GovernorStatus::FullSpeed: return "FullSpeed";
    case GovernorStatus::Yielding: return "Yielding";
    case GovernorStatus::PausedLowMemory: return "PausedLowMemory";
  }
  return "FullSpeed";
}

// Inference threads are the hardware threads less two, kept only when that leaves three or more,
// else two: 8 threads give 6, 5 give 3, 4 give 2, and 1 or 0 (unknown) give 2. Crawl concurrency
// is 4 above 2147483647 bytes of available memory and 2 otherwise, while mode and status keep
// their defaults.
GovernorState governor_from(unsigned n, std::uint64_t available) {
  GovernorState g;
  if (n == 0) {
    g.inference_threads = 2;
  } else {
    unsigned t = n < 2 ? 0 : n - 2;
    g.inference_threads = t >= 3 ? t : 2;
  }
  g.crawl_concurrency = available > 2147483647ULL ? 4 : 2;
  return g;
}

// Scans for the MemAvailable line, whose figure after the 13-character label is in kiB, so
// 16000000 becomes 16384000000 bytes. No file, no such line or no readable number all give 0.
std::uint64_t system_available_memory() {
  std::ifstream in("/proc/meminfo");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("MemAvailable:", 0) == 0) {
      std::istringstream ss(line.substr(13));
      std::uint64_t kib = 0;
      if (ss >> kib) return kib * 1024;
      return 0;
    }
  }
  return 0;
}

std::uint64_t available_memory(const ServiceConfig& services) {
  return services.available_memory ? services.available_memory() : system_available_memory();
}

unsigned hardware_threads(const ServiceConfig& services) {
  return services.hardware_threads ? services.hardware_threads() : std::thread::hardware_concurrency();
}

GovernorState governor_snapshot(const ServiceConfig& services) {
  return governor_from(hardware_threads(services), available_memory(services));
}

std::string serialize_governor_state(const GovernorState& g) {
  JsonWriter w;
  w.begin_object();
  w.key("mode").string(governor_mode_name(g.mode));
  w.key("status").string(governor_status_name(g.status));
  w.key("inference_threads").uint64(g.inference_threads);
  w.key("crawl_concurrency").uint64(g.crawl_concurrency);
  w.end_object();
  return w.take();
}

}  // namespace palvin
