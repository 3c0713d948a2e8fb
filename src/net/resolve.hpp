// Host-name resolution: the operating system's resolver, and a lookup that a request's time
// limit and its cancel end while the resolver still runs, shared by the requests that ask for
// the same name meanwhile.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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
    // Not started: no thread could be started for it (nor for the lookup it waited for).
    Unstarted,
  };
  End end = End::Answered;
  // The resolver's answer (Answered only).
  std::vector<IpAddress> addresses;
  // Busy: the lookups left behind that held the slots when this one gave up waiting.
  std::size_t waiting = 0;
};

// A resolver whose lookups of a name are shared by every request that uses it or a copy of
// it (see LookupSlots). A function object cannot otherwise be told from another of its kind
// with other state (another test's fake, another configuration's resolver), so only this and
// plain functions, told apart by address, share lookups; the lookups of any other resolver
// each run on their own.
class SharedResolver {
 public:
  explicit SharedResolver(HostResolver resolve)
      : resolve_(std::make_shared<const HostResolver>(std::move(resolve))) {}
  std::vector<IpAddress> operator()(const std::string& host, std::uint16_t port) const {
    return (*resolve_)(host, port);
  }
  // The same for every copy, and distinct from every other live resolver's.
  const void* identity() const { return resolve_.get(); }

 private:
  std::shared_ptr<const HostResolver> resolve_;
};

// A lookup some request is waiting for or has left behind (defined with resolve_within).
struct RunningLookup;

// The lookups at work and those left behind, of every request that uses these slots.
//
// One name, one lookup: a lookup of a name by a resolver that can be told apart (the
// operating system's, a plain function or a SharedResolver) is registered here, under the
// resolver and the name in lower case, until its resolver answers. A request for that name by
// that resolver meanwhile starts nothing: it waits for the running lookup within its own
// deadline and cancel, takes its answer when it comes, and needs no free slot. The port is
// not part of the name (the operating system's answer does not depend on it), so the resolver
// answers every port with what it gave the request that started the lookup. A resolver that
// hangs for a name thus holds one thread and at most one slot for it however many requests
// ask.
//
// Slots: a lookup takes a slot only once every request that waited for it has given up on it
// (its time limit or its cancel), and holds that one until its resolver answers, however many
// requests join it and give up on it meanwhile. A lookup that some request still waits for
// holds none, so a slow resolver fails no request however many ask at once. A new lookup
// starts only while a slot is free, so a resolver that hangs leaves at most `limit` threads
// behind, and at most as many more as there were lookups at work when the last slot was taken;
// the register, which a lookup leaves when it ends, holds no more than those threads. Safe to
// use from many threads at once.
class LookupSlots {
 public:
  explicit LookupSlots(std::size_t limit) : limit_(limit) {}
  LookupSlots(const LookupSlots&) = delete;
  LookupSlots& operator=(const LookupSlots&) = delete;

  // Where a request's lookup stands once it may go on: the running lookup of its name to wait
  // for, or a new one it is to start (registered under `key` when it has one). No lookup when
  // `give_up` said to stop before a slot came free.
  struct Claim {
    std::shared_ptr<RunningLookup> lookup;
    bool start = false;
  };
  // Who answers (a plain function's address, a SharedResolver's identity) and the name in
  // lower case.
  using Key = std::pair<std::uintptr_t, std::string>;
  // Joins the lookup registered under `key` if there is one; else waits until a slot is free
  // and registers a new lookup under it, or until `give_up` says to stop, asking it about
  // every `poll` (and joins a lookup of the name that another request started meanwhile).
  Claim claim(const std::optional<Key>& key, const std::function<bool()>& give_up, std::chrono::milliseconds poll);
  // A lookup has ended, answered (`addresses`) or never started (nothing): it leaves the
  // register, every request waiting for it is told, and the slot it held comes back.
  void settle(RunningLookup& lookup, std::optional<std::vector<IpAddress>> addresses);
  // A lookup is left behind: it holds a slot (even past the limit: its thread runs already).
  void hold();
  // A lookup left behind has been answered: its slot comes back.
  void give();
  // The slots held now.
  std::size_t held() const;
  // The lookups registered now (at work or left behind).
  std::size_t running() const;
  std::size_t limit() const { return limit_; }

 private:
  mutable std::mutex mu_;
  std::condition_variable freed_;
  const std::size_t limit_;
  std::size_t held_ = 0;
  std::map<Key, std::shared_ptr<RunningLookup>> running_;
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
// for until it answers, the deadline passes or the cancel is set. A lookup of the same name by
// the same resolver that is still running (at work for another request, or left behind) is
// waited for instead, within this request's deadline and cancel, and no other is started (see
// LookupSlots). A lookup given up on is left to finish by itself, holding one of the slots
// until then: the thread owns its copies of the resolver and the name, and its answer goes
// only to the requests still waiting for it. While every slot is held, a lookup that has to
// start waits for one within its own deadline and cancel (Busy when none came back); a thread
// that cannot be started ends it, and every request waiting for it, Unstarted. The slot is
// given back on every path, an exception included.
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
