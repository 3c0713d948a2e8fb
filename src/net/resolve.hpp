// Host-name resolution: the operating system's resolver, and a lookup that a request's time
// limit and its cancel can end while the resolver still runs.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/host_resolver.hpp"
#include "core/ip_address.hpp"

namespace palvin::net {

// Name resolution by the operating system (getaddrinfo); empty when it fails.
std::vector<IpAddress> resolve_with_system(const std::string& host, std::uint16_t port);

// How a bounded lookup ended.
struct BoundedLookup {
  // Busy: not started, as the lookups running already hold every slot (see LookupSlots).
  enum class End { Answered, TimedOut, Cancelled, Busy };
  End end = End::Answered;
  // The resolver's answer (Answered only).
  std::vector<IpAddress> addresses;
};

// The lookups that may run at once on threads of their own: a lookup holds a slot from its
// start until its resolver answers, whether or not its request still waits for it, so that a
// resolver that hangs leaves at most `limit` threads behind however many requests ask. Safe
// to use from many threads at once.
class LookupSlots {
 public:
  explicit LookupSlots(std::size_t limit) : limit_(limit) {}
  LookupSlots(const LookupSlots&) = delete;
  LookupSlots& operator=(const LookupSlots&) = delete;

  // Takes a slot; false when all `limit` are held.
  bool take();
  void give();
  // The slots held now.
  std::size_t held() const;
  std::size_t limit() const { return limit_; }

 private:
  mutable std::mutex mu_;
  const std::size_t limit_;
  std::size_t held_ = 0;
};

// The slots of the whole process: a few lookups at once, more than the requests of a crawl,
// a backlink job and a domain lookup ask for together with a resolver that answers.
inline constexpr std::size_t kProcessLookupSlots = 8;
const std::shared_ptr<LookupSlots>& process_lookup_slots();

// What bounds a lookup: the clock of the request, the time on it by which the lookup must
// have answered, and the request's cancel (empty: none), each looked at about every 50 ms;
// and the slots it takes one of (empty: the process's).
struct LookupBounds {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::chrono::steady_clock::time_point deadline;
  std::function<bool()> cancelled;
  std::shared_ptr<LookupSlots> slots;
};

// `resolve` (empty: the operating system's) asked for host:port on a thread of its own, waited
// for until it answers, the deadline passes or the cancel is set. A lookup given up on is left
// to finish by itself: the thread owns its copies of the resolver and the name, and its answer
// goes nowhere. The thread holds one of the bounds' slots until its resolver answers; when
// none is free, nothing is started and the lookup ends Busy at once. When no thread can be
// started, the lookup runs on the caller's thread.
BoundedLookup resolve_within(const HostResolver& resolve, const std::string& host, std::uint16_t port,
                             const LookupBounds& bounds);

}  // namespace palvin::net
