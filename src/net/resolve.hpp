// Host-name resolution: the operating system's resolver, and a lookup that a request's time
// limit and its cancel can end while the resolver still runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/host_resolver.hpp"
#include "core/ip_address.hpp"

namespace palvin::net {

// Name resolution by the operating system (getaddrinfo); empty when it fails.
std::vector<IpAddress> resolve_with_system(const std::string& host, std::uint16_t port);

// How a bounded lookup ended.
struct BoundedLookup {
  enum class End { Answered, TimedOut, Cancelled };
  End end = End::Answered;
  // The resolver's answer (Answered only).
  std::vector<IpAddress> addresses;
};

// What bounds a lookup: the clock of the request, the time on it by which the lookup must
// have answered, and the request's cancel (empty: none), each looked at about every 50 ms.
struct LookupBounds {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::chrono::steady_clock::time_point deadline;
  std::function<bool()> cancelled;
};

// `resolve` (empty: the operating system's) asked for host:port on a thread of its own, waited
// for until it answers, the deadline passes or the cancel is set. A lookup given up on is left
// to finish by itself: the thread owns its copies of the resolver and the name, and its answer
// goes nowhere. When no thread can be started, the lookup runs on the caller's thread.
BoundedLookup resolve_within(const HostResolver& resolve, const std::string& host, std::uint16_t port,
                             const LookupBounds& bounds);

}  // namespace palvin::net
