// Host-name resolution: the operating system's resolver, and a lookup that a request's time
// limit and its cancel end while the resolver still runs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/host_resolver.hpp"
#include "core/ip_address.hpp"

namespace palvin::net {

// Name resolution by the operating system (getaddrinfo); empty when it fails.
std::vector<IpAddress> resolve_with_system(const std::string& host, std::uint16_t port);

// How a bounded lookup ended.
struct BoundedLookup {
  enum class End {
    Answered,   // the resolver answered (no address at all included)
    TimedOut,   // the deadline passed while the resolver was at work
    Cancelled,  // the cancel was set
    // Not started: lookups left behind held every slot until the deadline (see LookupSlots).
    Busy,
    // Not started: no thread could be started for it.
    Unstarted,
  };
  End end = End::Answered;
  // The resolver's answer (Answered only).
  std::vector<IpAddress> addresses;
  // Busy: the lookups left behind that held the slots when this one gave up waiting.
  std::size_t waiting = 0;
};

// The lookups left behind: a lookup takes a slot only once the request that asked for it has
// given up on it (its time limit or its cancel), and holds it until its resolver answers. A
// lookup whose request still waits for it holds none, so a slow resolver fails no request
// however many ask at once. A new lookup starts only while a slot is free, so a resolver that
// hangs leaves at most `limit` threads behind, and at most as many more as there were
// lookups at work when the last slot was taken. Safe to use from many threads at once.
class LookupSlots {
 public:
  explicit LookupSlots(std::size_t limit) : limit_(limit) {}
  LookupSlots(const LookupSlots&) = delete;
  LookupSlots& operator=(const LookupSlots&) = delete;

  // Waits until a slot is free (true), or until `give_up` says to stop (false), asking it
  // about every `poll`.
  bool wait_for_free(const std::function<bool()>& give_up, std::chrono::milliseconds poll);
  // A lookup is left behind: it holds a slot (even past the limit: its thread runs already).
  void hold();
  // A lookup left behind has been answered: its slot comes back.
  void give();
  // The slots held now.
  std::size_t held() const;
  std::size_t limit() const { return limit_; }

 private:
  mutable std::mutex mu_;
  std::condition_variable freed_;
  const std::size_t limit_;
  std::size_t held_ = 0;
};

// The slots of the whole process.
inline constexpr std::size_t kProcessLookupSlots = 8;
const std::shared_ptr<LookupSlots>& process_lookup_slots();

// Starts `work` on a thread of its own that is never joined; throws when none can be started.
using ThreadStarter = std::function<void(std::function<void()> work)>;

// What bounds a lookup: the clock of the request, the time on it by which the lookup must
// have answered, and the request's cancel (empty: none), each looked at about every 50 ms;
// the slots it takes one of when it is left behind (empty: the process's); and how its thread
// is started (empty: a detached std::thread).
struct LookupBounds {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::chrono::steady_clock::time_point deadline;
  std::function<bool()> cancelled;
  std::shared_ptr<LookupSlots> slots;
  ThreadStarter start_thread;
};

// `resolve` (empty: the operating system's) asked for host:port on a thread of its own, waited
// for until it answers, the deadline passes or the cancel is set. A lookup given up on is left
// to finish by itself, holding one of the slots until then: the thread owns its copies of the
// resolver and the name, and its answer goes nowhere. While every slot is held, the lookup
// waits for one within its own deadline and cancel before it starts (Busy when none came
// back); a thread that cannot be started ends it Unstarted. The slot is given back on every
// path, an exception included.
BoundedLookup resolve_within(const HostResolver& resolve, const std::string& host, std::uint16_t port,
                             const LookupBounds& bounds);

// The text of a lookup of `host` that gave no answer (TimedOut, Busy or Unstarted), whose
// request had `limit` in all: "The name HOST could not be looked up within 30 seconds."
// (TimedOut), the same followed by ": N earlier lookups are still waiting for the resolver"
// with N `waiting` (Busy: BoundedLookup::waiting), "The name HOST could not be looked up: no
// thread could be started for it." (Unstarted).
std::string unanswered_lookup_text(BoundedLookup::End end, std::string_view host, std::chrono::milliseconds limit,
                                   std::size_t waiting);

// "N seconds" ("1 second") for a whole number of seconds, else "N milliseconds".
std::string duration_words(std::chrono::milliseconds limit);

}  // namespace palvin::net
