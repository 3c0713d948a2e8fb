// Host-name resolution by the operating system, and lookups bounded by a request's limits.
#include "net/resolve.hpp"

#include <netdb.h>
#include <sys/socket.h>

#include <optional>
#include <thread>
#include <utility>

#include <fmt/format.h>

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
// side that leaves last frees it. Whether the lookup was left behind and whether it was
// answered change under one lock, so its slot is held exactly while both are true or given
// back by the side that sees the other.
struct LookupState {
  std::mutex mu;
  std::condition_variable answered;
  std::optional<std::vector<IpAddress>> addresses;
  bool left_behind = false;
  std::shared_ptr<LookupSlots> slots;
};

void start_detached(std::function<void()> work) { std::thread(std::move(work)).detach(); }

}  // namespace

bool LookupSlots::wait_for_free(const std::function<bool()>& give_up, std::chrono::milliseconds poll) {
  std::unique_lock<std::mutex> lock(mu_);
  while (held_ >= limit_) {
    if (give_up()) return false;
    freed_.wait_for(lock, poll);
  }
  return true;
}

void LookupSlots::hold() {
  const std::lock_guard<std::mutex> lock(mu_);
  ++held_;
}

void LookupSlots::give() {
  {
    const std::lock_guard<std::mutex> lock(mu_);
    if (held_ > 0) --held_;
  }
  freed_.notify_all();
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
  using End = BoundedLookup::End;
  const auto cancelled = [&bounds] { return bounds.cancelled && bounds.cancelled(); };
  const auto expired = [&bounds] { return bounds.now() >= bounds.deadline; };
  std::shared_ptr<LookupSlots> slots = bounds.slots ? bounds.slots : process_lookup_slots();
  if (!slots->wait_for_free([&] { return cancelled() || expired(); }, kLookupPollInterval)) {
    if (cancelled()) return {End::Cancelled, {}};
    return {End::Busy, {}, slots->held()};
  }
  std::shared_ptr<LookupState> state;
  try {
    state = std::make_shared<LookupState>();
    state->slots = slots;
    HostResolver resolver = resolve ? resolve : HostResolver(&resolve_with_system);
    std::function<void()> work = [state, resolver = std::move(resolver), host, port] {
      std::vector<IpAddress> found;
      try {
        found = resolver(host, port);
      } catch (...) {
        // A resolver that throws has given no address.
      }
      const std::lock_guard<std::mutex> lock(state->mu);
      state->addresses.emplace(std::move(found));
      if (state->left_behind) state->slots->give();
      state->answered.notify_all();
    };
    const ThreadStarter& start = bounds.start_thread ? bounds.start_thread : ThreadStarter(&start_detached);
    start(std::move(work));
  } catch (...) {
    // Nothing was left running and no slot is held.
    return {End::Unstarted, {}};
  }
  std::unique_lock<std::mutex> lock(state->mu);
  while (!state->addresses) {
    const bool stop = cancelled();
    if (stop || expired()) {
      // Left behind: the thread gives the slot back once its resolver answers.
      state->left_behind = true;
      slots->hold();
      return {stop ? End::Cancelled : End::TimedOut, {}};
    }
    const auto left = bounds.deadline - bounds.now();
    const auto wait = std::min<std::chrono::steady_clock::duration>(left, kLookupPollInterval);
    state->answered.wait_for(lock, wait);
  }
  return {End::Answered, std::move(*state->addresses)};
}

std::string duration_words(std::chrono::milliseconds limit) {
  const auto ms = limit.count();
  if (ms % 1000 == 0) return fmt::format("{} second{}", ms / 1000, ms == 1000 ? "" : "s");
  return fmt::format("{} millisecond{}", ms, ms == 1 ? "" : "s");
}

std::string unanswered_lookup_text(BoundedLookup::End end, std::string_view host, std::chrono::milliseconds limit,
                                   std::size_t waiting) {
  switch (end) {
    case BoundedLookup::End::Busy:
      return fmt::format("The name {} could not be looked up within {}: {} earlier lookup{} still waiting for the "
                         "resolver.",
                         host, duration_words(limit), waiting, waiting == 1 ? " is" : "s are");
    case BoundedLookup::End::Unstarted:
      return fmt::format("The name {} could not be looked up: no thread could be started for it.", host);
    case BoundedLookup::End::TimedOut:
    case BoundedLookup::End::Cancelled:
    case BoundedLookup::End::Answered:
      break;
  }
  return fmt::format("The name {} could not be looked up within {}.", host, duration_words(limit));
}

}  // namespace palvin::net
