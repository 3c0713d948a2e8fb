// Host-name resolution by the operating system, and lookups bounded by a request's limits.
#include "net/resolve.hpp"

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <optional>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "core/text.hpp"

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

// The meeting point of a lookup's thread and the requests waiting for it; shared, so that the
// side that leaves last frees it. Whether the lookup was left behind and whether it ended
// change under one lock, so its one slot is taken only while it has not ended, and given back
// when it ends.
struct RunningLookup {
  std::mutex mu;
  std::condition_variable ended;
  // The resolver's answer, once it came.
  std::optional<std::vector<IpAddress>> addresses;
  // No thread could be started for it: it will never answer.
  bool unstarted = false;
  // The requests waiting for it, the one that started it counted from the start.
  std::size_t waiting = 1;
  // Every request waiting for it gave up on it: it holds a slot until it ends.
  bool left_behind = false;
  // Where it is registered (nothing: it is not, its resolver cannot be told apart).
  std::optional<LookupSlots::Key> key;
};

namespace {

// How often a waiting lookup looks at its deadline and its cancel.
constexpr std::chrono::milliseconds kLookupPollInterval{50};

using PlainResolver = std::vector<IpAddress> (*)(const std::string&, std::uint16_t);

// Who answers a lookup, as far as it can be told from every other resolver: the operating
// system's (empty), a plain function or a SharedResolver; nothing for any other resolver.
std::optional<std::uintptr_t> resolver_identity(const HostResolver& resolve) {
  if (!resolve) return reinterpret_cast<std::uintptr_t>(&resolve_with_system);
  if (const auto* plain = resolve.target<PlainResolver>()) {
    if (*plain == nullptr) return std::nullopt;
    return reinterpret_cast<std::uintptr_t>(*plain);
  }
  if (const auto* shared = resolve.target<SharedResolver>()) {
    return reinterpret_cast<std::uintptr_t>(shared->identity());
  }
  return std::nullopt;
}

// The key a lookup of `host` by `resolve` is registered under (nothing: it is not).
std::optional<LookupSlots::Key> lookup_key(const HostResolver& resolve, const std::string& host) {
  const auto identity = resolver_identity(resolve);
  if (!identity) return std::nullopt;
  return LookupSlots::Key{*identity, ascii_lowercase(host)};
}

void start_detached(std::function<void()> work) { std::thread(std::move(work)).detach(); }

// Starts `lookup`'s thread, which asks `resolve` and settles the lookup with its answer; false
// when none could be started, the lookup then settled as never started.
bool start_lookup(const std::shared_ptr<RunningLookup>& lookup, const std::shared_ptr<LookupSlots>& slots,
                  const HostResolver& resolve, const std::string& host, std::uint16_t port,
                  const ThreadStarter& start_thread) {
  try {
    HostResolver resolver = resolve ? resolve : HostResolver(&resolve_with_system);
    std::function<void()> work = [lookup, slots, resolver = std::move(resolver), host, port] {
      std::vector<IpAddress> found;
      try {
        found = resolver(host, port);
      } catch (...) {
        // A resolver that throws has given no address.
      }
      slots->settle(*lookup, std::move(found));
    };
    const ThreadStarter& start = start_thread ? start_thread : ThreadStarter(&start_detached);
    start(std::move(work));
    return true;
  } catch (...) {
    // Nothing was left running; the requests that joined it meanwhile are told.
    slots->settle(*lookup, std::nullopt);
    return false;
  }
}

// Waits for `lookup` to end within the request's deadline and cancel (`joined`: a request
// that did not start it). The last of its requests to give up leaves it behind, holding a
// slot; it holds that one until it ends, whoever waits for it meanwhile.
BoundedLookup wait_for_end(RunningLookup& lookup, bool joined, LookupSlots& slots, const LookupBounds& bounds,
                           const std::function<bool()>& cancelled) {
  using End = BoundedLookup::End;
  std::unique_lock<std::mutex> lock(lookup.mu);
  if (joined) ++lookup.waiting;
  while (!lookup.addresses && !lookup.unstarted) {
    const bool stop = cancelled();
    if (stop || bounds.now() >= bounds.deadline) {
      if (--lookup.waiting == 0 && !lookup.left_behind) {
        // Its thread gives the slot back once its resolver answers.
        lookup.left_behind = true;
        slots.hold();
      }
      return {stop ? End::Cancelled : End::TimedOut, {}};
    }
    const auto left = bounds.deadline - bounds.now();
    const auto wait = std::min<std::chrono::steady_clock::duration>(left, kLookupPollInterval);
    lookup.ended.wait_for(lock, wait);
  }
  --lookup.waiting;
  if (lookup.unstarted) return {End::Unstarted, {}};
  return {End::Answered, *lookup.addresses};
}

}  // namespace

LookupSlots::Claim LookupSlots::claim(const std::optional<Key>& key, const std::function<bool()>& give_up,
                                      std::chrono::milliseconds poll) {
  std::unique_lock<std::mutex> lock(mu_);
  while (true) {
    if (key) {
      if (const auto it = running_.find(*key); it != running_.end()) return {it->second, false};
    }
    if (held_ < limit_) break;
    if (give_up()) return {};
    freed_.wait_for(lock, poll);
  }
  auto lookup = std::make_shared<RunningLookup>();
  if (key) {
    lookup->key = key;
    running_.emplace(*key, lookup);
  }
  return {std::move(lookup), true};
}

void LookupSlots::settle(RunningLookup& lookup, std::optional<std::vector<IpAddress>> addresses) {
  if (lookup.key) {
    // A request from now on starts a lookup of its own.
    const std::lock_guard<std::mutex> lock(mu_);
    const auto it = running_.find(*lookup.key);
    if (it != running_.end() && it->second.get() == &lookup) running_.erase(it);
  }
  const std::lock_guard<std::mutex> lock(lookup.mu);
  // A lookup ends once (a thread starter that ran it and then threw ends it twice).
  if (lookup.addresses || lookup.unstarted) return;
  if (addresses) {
    lookup.addresses.emplace(std::move(*addresses));
  } else {
    lookup.unstarted = true;
  }
  if (lookup.left_behind) give();
  lookup.ended.notify_all();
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

std::size_t LookupSlots::running() const {
  const std::lock_guard<std::mutex> lock(mu_);
  return running_.size();
}

const std::shared_ptr<LookupSlots>& process_lookup_slots() {
  // Never destroyed: a lookup left behind may still give its slot back while the process exits.
  static const auto* slots = new std::shared_ptr<LookupSlots>(std::make_shared<LookupSlots>(kProcessLookupSlots));
  return *slots;
}

BoundedLookup resolve_within(const HostResolver& resolve, const std::string& host, std::uint16_t port,
                             const LookupBounds& bounds) {
  using End = BoundedLookup::End;
  const std::function<bool()> cancelled = [&bounds] { return bounds.cancelled && bounds.cancelled(); };
  std::shared_ptr<LookupSlots> slots = bounds.slots ? bounds.slots : process_lookup_slots();
  LookupSlots::Claim claim;
  try {
    claim = slots->claim(lookup_key(resolve, host), [&] { return cancelled() || bounds.now() >= bounds.deadline; },
                         kLookupPollInterval);
  } catch (...) {
    // Nothing was registered and no slot is held.
    return {End::Unstarted, {}};
  }
  if (!claim.lookup) {
    if (cancelled()) return {End::Cancelled, {}};
    return {End::Busy, {}, slots->held()};
  }
  if (claim.start && !start_lookup(claim.lookup, slots, resolve, host, port, bounds.start_thread)) {
    return {End::Unstarted, {}};
  }
  return wait_for_end(*claim.lookup, !claim.start, *slots, bounds, cancelled);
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
