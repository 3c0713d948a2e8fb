#include "support/core_harness.hpp"

#include <future>
#include <stdexcept>

namespace palvin::testing {

CoreHarness::CoreHarness(ServiceConfig services) { restart(std::move(services)); }

CoreHarness::~CoreHarness() = default;

void CoreHarness::restart(ServiceConfig services) {
  core_.reset();
  CoreOptions opts;
  opts.data_dir = dir_.path();
  opts.services = std::move(services);
  auto r = Core::open(std::move(opts));
  if (!r.ok()) throw std::runtime_error(r.error().display());
  core_ = std::move(r).value();
}

CommandReply CoreHarness::call(const std::string& command, const std::string& args) {
  std::promise<CommandReply> p;
  auto f = p.get_future();
  core_->dispatch(command, args, [&p](CommandReply r) { p.set_value(std::move(r)); });
  return f.get();
}

}  // namespace palvin::testing
