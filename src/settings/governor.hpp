// Resource governor: sizes work to the machine from a fresh snapshot of two figures.
#pragma once

#include <cstdint>
#include <string>

#include "core/service_config.hpp"

namespace palvin {

enum class GovernorMode { Polite, Performance, Background };
enum class GovernorStatus { FullSpeed, Yielding, PausedLowMemory };

struct GovernorState {
  GovernorMode mode = GovernorMode::Polite;
  GovernorStatus status = GovernorStatus::FullSpeed;
  std::uint32_t inference_threads = 2;
  std::uint32_t crawl_concurrency = 2;
};

const char* governor_mode_name(GovernorMode m);
const char* governor_status_name(GovernorStatus s);

// The snapshot for the given hardware thread count (0 = unknown) and available memory.
GovernorState governor_from(unsigned hardware_threads, std::uint64_t available_memory);
// Reads the figures through the service configuration (or the operating system).
GovernorState governor_snapshot(const ServiceConfig& services);
std::string serialize_governor_state(const GovernorState& g);

// Available physical memory in bytes (MemAvailable of /proc/meminfo); 0 when unreadable.
std::uint64_t system_available_memory();
std::uint64_t available_memory(const ServiceConfig& services);
unsigned hardware_threads(const ServiceConfig& services);

}  // namespace palvin
