// Default sleep of the service configuration.
#include "core/service_config.hpp"

#include <thread>

namespace palvin {

void ServiceConfig::sleep_for(std::chrono::milliseconds d) const {
  if (sleep) {
    sleep(d);
  } else {
    std::this_thread::sleep_for(d);
  }
}

}  // namespace palvin
