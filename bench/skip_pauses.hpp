// Service configuration for crawl benchmarks: the clock jumps over every pacing pause, so a
// crawl runs as fast as the loopback site answers while its pacing logic still runs.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>

#include "core/service_config.hpp"

namespace palvin::bench {

inline ServiceConfig services_skipping_pauses(unsigned crawl_concurrency) {
  auto skipped = std::make_shared<std::atomic<long long>>(0);
  ServiceConfig services;
  services.now = [skipped] { return ServiceConfig::Clock::now() + std::chrono::nanoseconds(skipped->load()); };
  services.sleep = [skipped](std::chrono::milliseconds d) { *skipped += std::chrono::nanoseconds(d).count(); };
  services.crawl_concurrency = crawl_concurrency;
  return services;
}

}  // namespace palvin::bench
