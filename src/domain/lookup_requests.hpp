// The requests of one domain lookup within its time budget: every request is bounded by
// the client's own limit and by what is left of the lookup's budget, and once the budget is
// spent no further request starts (it counts as a failed request). The requests that did go
// out are counted (not those the fence refused before sending), so that the lookup can tell
// "nothing answered" from "nothing asked", and a failure that names the proxy is kept, so that the
// lookup can say which proxy it could not get through. A request made on another client (the
// registry list's fetch) goes through here as well, and one that another lookup made for this one
// (a load of the list it waited for, or a failed load it found kept) is recorded here, so that
// every request of the lookup counts.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "core/service_config.hpp"
#include "net/http_client.hpp"

namespace palvin::domain {

// What one request came to, as far as a lookup's counts go.
struct RequestOutcome {
  bool sent = false;  // something of it went out
  // The text of its failure that names the proxy: the proxy's own, or the silence of an
  // http:// request that the proxy took, which cannot be told from the site's; empty: none.
  std::string proxy_failure;
  std::string lookup_failure;  // the text of the name lookup that gave no answer; empty: none
  // The text of a wait for another lookup's work (its load of the registry list) that this
  // lookup's time ended; empty: none.
  std::string wait_failure;
};

// The outcome of a request that ended with `result`.
RequestOutcome outcome_of(const net::HttpResult& result);

class LookupRequests {
 public:
  using Clock = ServiceConfig::Clock;

  // Requests through `client` that end by `deadline` on the clock `now`; `started` is when
  // the lookup began.
  LookupRequests(const net::HttpClient& client, std::function<Clock::time_point()> now, Clock::time_point started,
                 Clock::time_point deadline);
  // Requests through `client` with no budget beyond the client's per-request limit.
  explicit LookupRequests(const net::HttpClient& client);

  // Sends one request with its time limit cut to what is left of the budget (a failure's text
  // then names the whole budget); once nothing is left, sends nothing and returns a Timeout
  // failure. One lookup's requests are sent one
  // after another, never from two threads at once.
  net::HttpResult send(net::HttpMethod method, std::string_view url, net::RequestOptions options) const;
  net::HttpResult get(std::string_view url, net::RequestOptions options) const {
    return send(net::HttpMethod::Get, url, std::move(options));
  }
  // The same through `client` instead of the lookup's own (a request with other client
  // settings), its limit cut from that client's.
  net::HttpResult send(const net::HttpClient& client, net::HttpMethod method, std::string_view url,
                       net::RequestOptions options) const;
  net::HttpResult get(const net::HttpClient& client, std::string_view url, net::RequestOptions options) const {
    return send(client, net::HttpMethod::Get, url, std::move(options));
  }

  // Counts a request that another lookup sent for this one (a load it waited for and shares)
  // as if this one had sent it.
  void record(const RequestOutcome& outcome) const;

  // What is left of the budget, capped at `limit`; zero or less when the budget is spent.
  std::chrono::milliseconds remaining(std::chrono::milliseconds limit) const;
  bool expired() const { return remaining(std::chrono::milliseconds{1}).count() <= 0; }

  // Requests that went out so far (whatever became of them): not those the fence refused
  // before anything of them was sent.
  std::size_t sent() const { return sent_; }
  // The text of the last failure that named the proxy (RequestOutcome::proxy_failure); empty:
  // none.
  const std::string& proxy_failure() const { return proxy_failure_; }
  // The text of the last request that went out not at all because a name lookup gave no
  // answer (HttpFailure::at_lookup); empty: none.
  const std::string& lookup_failure() const { return lookup_failure_; }
  // The text of the last wait for another lookup's work that ran out of this lookup's time
  // (RequestOutcome::wait_failure); empty: none.
  const std::string& wait_failure() const { return wait_failure_; }

  Clock::time_point now() const { return now_(); }
  Clock::time_point started() const { return started_; }
  Clock::time_point deadline() const { return deadline_; }

 private:
  const net::HttpClient& client_;
  std::function<Clock::time_point()> now_;
  Clock::time_point started_;
  Clock::time_point deadline_;
  mutable std::size_t sent_ = 0;
  mutable std::string proxy_failure_;
  mutable std::string lookup_failure_;
  mutable std::string wait_failure_;
};

// Whether the fence refused the request before anything of it went out.
bool sent_nothing(const net::HttpResult& result);

// Whether a server answered the request: a response of any status, or one whose body was
// over the cap (it came from a server all the same).
bool is_answer(const net::HttpResult& result);

}  // namespace palvin::domain
