// A real Core on a temporary data folder, with a blocking call helper.
#pragma once

#include <memory>
#include <string>

#include "app/core.hpp"
#include "support/temp_dir.hpp"

namespace palvin::testing {

class CoreHarness {
 public:
  explicit CoreHarness(ServiceConfig services = {});
  ~CoreHarness();

  // Runs one command and waits for its reply.
  CommandReply call(const std::string& command, const std::string& args = "{}");
  Core& core() { return *core_; }
  const std::filesystem::path& dir() const { return dir_.path(); }
  // Closes and reopens the core on the same folder (a restart).
  void restart(ServiceConfig services = {});

 private:
  TempDir dir_;
  std::unique_ptr<Core> core_;
};

}  // namespace palvin::testing
