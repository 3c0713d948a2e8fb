// The per-host rules of a crawl, applied to each entry as a batch is collected: a cap on
// the pages taken per host, at most one page of a host per batch, the destination check
// and robots.txt. The destination answer and the robots rules are computed once per host
// text and kept for the whole crawl, as far as they say something of the host. That includes
// a lookup of the host's name that gave no answer within its limits: the host's further
// entries are Unresolved at once with the same text, so a host whose lookup hangs costs one
// wait, not one per entry. A lookup that never asked the resolver (every lookup slot held by
// lookups of other names, or no thread to run it) or that the cancel ended is not kept: it
// says nothing of the host, whose next entry is judged again.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "crawler/robots.hpp"
#include "url/url.hpp"

namespace palvin::crawler {

// The destination check's answer about a URL's host.
struct DestinationAnswer {
  enum class Kind {
    Allowed,
    Refused,
    // The host's name could not be looked up (no answer within its limits, or cancelled).
    Unanswered,
  };
  Kind kind = Kind::Refused;
  // Unanswered: what to record for the entry; empty when the lookup was cancelled.
  std::string text;
  // Whether the answer is about the host and so holds for its further entries. False for an
  // Unanswered one whose lookup never asked the resolver (the lookup slots were held, or its
  // thread could not be started) or was cancelled.
  bool about_host = true;
};

// Whether the gate keeps `answer` for the host's further entries: an answer about the host
// (an Unanswered one without text, the cancel's, never is).
bool kept_for_host(const DestinationAnswer& answer);

struct HostRules {
  // Pages taken per host; 0: no cap.
  std::uint32_t max_pages_per_host = 0;
  // A second entry of a host already in the batch waits for a later batch.
  bool one_page_per_host_per_batch = false;
  // Whether the URL's host may be fetched at all; empty: every host may.
  std::function<DestinationAnswer(const url::Url&)> destination;
  // The robots.txt rules of the URL's host; empty: robots.txt is not obeyed.
  std::function<RobotsRules(const url::Url&)> robots;
};

// What the gate says about one entry, in the order the rules are applied. Destination: the
// host is refused; Unresolved: the destination check had no answer for it, now or at an
// earlier entry of the host (see HostGate::unresolved_text).
enum class Admission { Take, HostLimit, Defer, Destination, Unresolved, Robots };

class HostGate {
 public:
  explicit HostGate(HostRules rules) : rules_(std::move(rules)) {}

  // Starts the collection of a new batch.
  void begin_batch() { batch_hosts_.clear(); }
  // Judges the entry's URL. A host counts as used in the batch as soon as it passes the cap
  // (so a host whose entry is then refused gives no other entry to this batch); a taken
  // page counts towards its host's cap.
  Admission admit(const url::Url& u);
  // The text of the destination answer behind the last Unresolved, the kept one when the
  // host's lookup gave no answer before (empty: the lookup was cancelled). An answer not kept
  // (kept_for_host) counts for this entry only: the host's next entry asks again.
  const std::string& unresolved_text() const { return unresolved_text_; }

 private:
  HostRules rules_;
  std::map<std::string, std::uint32_t> host_pages_;
  // Per host: the destination answers kept (kept_for_host), an Unanswered one with its text.
  std::map<std::string, DestinationAnswer> destinations_;
  std::map<std::string, RobotsRules> robots_;
  std::set<std::string> batch_hosts_;
  std::string unresolved_text_;
};

}  // namespace palvin::crawler
