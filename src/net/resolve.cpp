// Host-name resolution by the operating system, and lookups bounded by a request's limits.
#include "net/resolve.hpp"

#include <netdb.h>
#include <sys/socket.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace palvin::net {

std::vector<IpAddress> resolve_with_system(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || found == nullptr) return {};
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owner(found, &freeaddrinfo);
  std::vector<IpAddress> out;
  for (const addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
    if (auto ip = IpAddress::from_sockaddr(ai->ai_addr)) out.push_back(*ip);
  }
  return out;
}

namespace {

// How often a waiting lookup looks at its deadline and its cancel.
constexpr std::chrono::milliseconds kLookupPollInterval{50};

// The meeting point of a lookup thread and the request waiting for it; shared, so that the
// side that leaves last frees it.
struct LookupState {
  std::mutex mu;
  std::condition_variable answered;
  std::optional<std::vector<IpAddress>> addresses;
};

}  // namespace

bool LookupSlots::take() {
  const std::lock_guard<std::mutex> lock(mu_);
  if (held_ >= limit_) return false;
  ++held_;
  return true;
}

void LookupSlots::give() {
  const std::lock_guard<std::mutex> lock(mu_);
  if (held_ > 0) --held_;
}

std::size_t LookupSlots::held() const {
  const std::lock_guard<std::mutex> lock(mu_);
  return held_;
}

const std::shared_ptr<LookupSlots>& process_lookup_slots() {
  // Never destroyed: a lookup left behind may still give its slot back while the process exits.
  static const auto* slots = new std::shared_ptr<LookupSlots>(std::make_shared<LookupSlots>(kProcessLookupSlots));
  return *slots;
}

BoundedLookup resolve_within(const HostResolver& resolve, const std::string& host, std::uint16_t port,
                             const LookupBounds& bounds) {
  HostResolver resolver = resolve ? resolve : HostResolver(&resolve_with_system);
  std::shared_ptr<LookupSlots> slots = bounds.slots ? bounds.slots : process_lookup_slots();
  if (!slots->take()) return {BoundedLookup::End::Busy, {}};
  auto state = std::make_shared<LookupState>();
  try {
    std::thread([state, slots, resolver = std::move(resolver), host, port] {
      std::vector<IpAddress> found;
      try {
        found = resolver(host, port);
      } catch (...) {
        // A resolver that throws has given no address.
      }
      slots->give();
      const std::lock_guard<std::mutex> lock(state->mu);
      state->addresses = std::move(found);
      state->answered.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    slots->give();
    // No thread to be had: look up here, unbounded, rather than fail the request.
    return {BoundedLookup::End::Answered, (resolve ? resolve : HostResolver(&resolve_with_system))(host, port)};
  }
  std::unique_lock<std::mutex> lock(state->mu);
  while (!state->addresses) {
    if (bounds.cancelled && bounds.cancelled()) return {BoundedLookup::End::Cancelled, {}};
    const auto left = bounds.deadline - bounds.now();
    if (left <= decltype(left)::zero()) return {BoundedLookup::End::TimedOut, {}};
    const auto wait = std::min<std::chrono::steady_clock::duration>(left, kLookupPollInterval);
    state->answered.wait_for(lock, wait);
  }
  return {BoundedLookup::End::Answered, std::move(*state->addresses)};
}

}  // namespace palvin::net
