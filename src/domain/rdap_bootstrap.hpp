// The RDAP bootstrap registry for DNS: which RDAP server answers for which top-level
// domain. The list is loaded by the first lookup that needs it (the Core keeps one owner for
// the process); lookups arriving during that load wait for it, each until its own deadline.
// A successful load is kept; a failed one (an empty list) may be made again by a lookup that
// starts at least kBootstrapRetryAfter after it ended. The load's request is one of the loading
// lookup's requests, and the lookups that waited for it count it as theirs too, as do those that
// find a failed load standing: a failure kept for them is theirs. A lookup whose time runs out
// before it has the list (waiting for another's load, or before it could start one) counts a
// request that went unanswered.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_read.hpp"
#include "core/service_config.hpp"
#include "domain/lookup_requests.hpp"

namespace palvin::domain {

struct RdapService {
  std::vector<std::string> tlds;  // ASCII letters lower-cased
  std::string base_url;           // the first base URL listed, as written
  // The list came from a public address (by the lookup's fence): this server is asked on
  // public addresses only, whatever its name resolves to.
  bool public_only = false;

  bool operator==(const RdapService&) const = default;
};

// The services of a registry document, in its order; empty when it is not an object with
// a "services" array. Entries without a string as their first base URL are skipped.
std::vector<RdapService> parse_rdap_bootstrap(const json::Json& registry);

struct BootstrapFetch {
  std::vector<RdapService> services;  // empty on any failure
  bool timed_out = false;             // the fetch ran out of its time limit
  bool answered = false;              // the registry answered (any status, any body)
  RequestOutcome request;             // what the request came to (nothing sent: no client)
};

// Fetches services.rdap_bootstrap_url on the client of build_bootstrap_client (no User-Agent,
// rdap_bootstrap_timeout, body up to 2 MiB, status not examined) through `lookup`, which
// counts it among its requests and cuts its limit to what is left of its budget, and reads
// it. When the fence found the registry on a public address, every service listed is
// public_only.
BootstrapFetch fetch_rdap_bootstrap(const ServiceConfig& services, const LookupRequests& lookup);

// The services of fetch_rdap_bootstrap with no budget but the fetch's own limit; empty on
// any failure.
std::vector<RdapService> load_rdap_bootstrap(const ServiceConfig& services);

using RdapServiceList = std::shared_ptr<const std::vector<RdapService>>;

// How long a failed load stands before a later lookup may load again.
inline constexpr std::chrono::seconds kBootstrapRetryAfter{60};

class RdapBootstrap {
 public:
  using Clock = ServiceConfig::Clock;
  // A load: the list (empty when it failed), or nothing when it could not finish within the
  // loading lookup's own time, which leaves the state as it was.
  using Loader = std::function<std::optional<std::vector<RdapService>>()>;

  // The lookup asking for the list.
  struct Caller {
    std::function<Clock::time_point()> now;
    Clock::time_point started;   // when the lookup began
    Clock::time_point deadline;  // how long it may wait for a load, and start one
  };

  // What the request of a load came to, for the callers that waited for that load or found
  // it failed and standing.
  struct LoadRequest {
    RequestOutcome outcome;
    bool answered = false;  // the registry answered (any status, any body)
  };
  // A load that tells what its request came to (nothing: it made none).
  struct Load {
    std::optional<std::vector<RdapService>> services;  // as a Loader's
    std::optional<LoadRequest> request;
  };
  using RequestLoader = std::function<Load()>;
  // Where a caller's deadline left it without a list.
  enum class Missed {
    Nothing,          // it passed nowhere (the caller has a list, or its own load could not finish)
    WaitingForALoad,  // while the caller waited for another caller's load
    BeforeALoad,      // before the caller could start a load, with none under way
  };
  // The list a caller got, and the request of the load it got it from when another caller made
  // that load: one it waited for, or a failed one it found standing (nothing when it found a
  // list kept, loaded it itself or got none).
  struct Shared {
    RdapServiceList services;
    std::optional<LoadRequest> request;
    Missed missed = Missed::Nothing;
  };

  // The kept list, or one loaded through `load` by this caller when there is none yet or
  // the last load failed (gave an empty list) and the caller started at least
  // kBootstrapRetryAfter after that load ended. A caller arriving during a load waits for
  // it and shares its result. Null when the caller's deadline passes first (it neither
  // waits longer nor starts a load) or its own load could not finish.
  RdapServiceList services(const Loader& load, const Caller& caller);
  // The same with a load that tells what its request came to, which is handed to the callers
  // that waited for it and to those that find it failed and standing, and with where the
  // caller's deadline left it when it did.
  Shared share(const RequestLoader& load, const Caller& caller);

 private:
  bool usable_for(const Caller& caller) const;

  std::mutex mu_;
  std::condition_variable loaded_;
  bool loading_ = false;
  RdapServiceList list_;  // null until a load has ended
  Clock::time_point loaded_at_{};
  std::optional<LoadRequest> load_request_;  // of the load that gave list_, failed or not
  std::uint64_t loads_ = 0;                  // loads that ended with a list
};

// The list a lookup got, whether that lookup fetched it itself (rather than finding it kept,
// or waiting for another lookup's load) and whether the registry answered the fetch it made or
// waited for.
struct BootstrapUse {
  RdapServiceList services;  // null when there is none to be had
  bool fetched = false;
  bool answered = false;
};

// The text of a lookup whose time ran out while it waited for another lookup's load of the
// list: "The registry list could not be loaded within 30 seconds.", naming the lookup's budget.
std::string list_not_loaded_text(std::chrono::milliseconds budget);

// The list of `bootstrap` for a lookup, loaded from `services` when needed through `lookup`
// (counted among its requests, within what is left of its budget, at most
// rdap_bootstrap_timeout). A fetch cut short by that budget is an unfinished load, not a
// failed one. A lookup that waited for another's load, or found a failed load standing, records
// that load's request in `lookup` as its own: it had the same answer, or none. A lookup whose
// deadline passed while it waited for another's load records a request that went unanswered,
// with the text of list_not_loaded_text; one whose deadline passed before it could start a load
// records nothing (as LookupRequests sends nothing once the budget is spent).
BootstrapUse init_rdap_bootstrap(RdapBootstrap& bootstrap, const ServiceConfig& services,
                                 const LookupRequests& lookup);

// The first service listing `tld` exactly, or nullptr.
const RdapService* find_rdap_service(const std::vector<RdapService>& list, std::string_view tld);

}  // namespace palvin::domain
