// Requests of a lookup bounded by its time budget.
#include "domain/lookup_requests.hpp"

#include <algorithm>
#include <utility>
#include <variant>

namespace palvin::domain {

LookupRequests::LookupRequests(const net::HttpClient& client, std::function<Clock::time_point()> now,
                               Clock::time_point started, Clock::time_point deadline)
    : client_(client), now_(std::move(now)), started_(started), deadline_(deadline) {
  if (!now_) now_ = [] { return Clock::now(); };
}

LookupRequests::LookupRequests(const net::HttpClient& client)
    : LookupRequests(client, nullptr, Clock::now(), Clock::time_point::max()) {}

std::chrono::milliseconds LookupRequests::remaining(std::chrono::milliseconds limit) const {
  const Clock::time_point at = now_();
  if (at >= deadline_) return std::chrono::milliseconds{0};
  // Whole milliseconds left, rounded down so that a request never outlives the budget.
  const auto left = std::chrono::floor<std::chrono::milliseconds>(deadline_ - at);
  return std::min(left, limit);
}

net::HttpResult LookupRequests::send(net::HttpMethod method, std::string_view url,
                                     net::RequestOptions options) const {
  return send(client_, method, url, std::move(options));
}

net::HttpResult LookupRequests::send(const net::HttpClient& client, net::HttpMethod method, std::string_view url,
                                     net::RequestOptions options) const {
  const auto own_limit = options.timeout.value_or(client.options().timeout);
  const auto limit = remaining(own_limit);
  if (limit.count() <= 0) return net::HttpFailure{net::HttpFailureKind::Timeout, {}};
  options.timeout = limit;
  // A limit cut to what is left of the budget is named as the budget, the limit the user knows.
  if (limit < own_limit && !options.stated_limit) {
    options.stated_limit = std::chrono::round<std::chrono::milliseconds>(deadline_ - started_);
  }
  net::HttpResult result = client.send(method, url, options);
  record(outcome_of(result));
  return result;
}

void LookupRequests::record(const RequestOutcome& outcome) const {
  if (outcome.sent) ++sent_;
  if (!outcome.proxy_failure.empty()) proxy_failure_ = outcome.proxy_failure;
  if (!outcome.lookup_failure.empty()) lookup_failure_ = outcome.lookup_failure;
  if (!outcome.wait_failure.empty()) wait_failure_ = outcome.wait_failure;
}

namespace {

// Whether `failure` names the proxy: the proxy's own, or a time limit that struck an http://
// request the proxy had taken. A Timeout's text says what the time went in when that was not
// the site: a name lookup (at_lookup), the proxy (at_proxy), or the proxy and the site together.
bool names_the_proxy(const net::HttpFailure& failure) {
  const bool silent_through_proxy =
      failure.kind == net::HttpFailureKind::Timeout && !failure.at_lookup && !failure.text.empty();
  return failure.at_proxy || silent_through_proxy;
}

}  // namespace

RequestOutcome outcome_of(const net::HttpResult& result) {
  RequestOutcome out;
  out.sent = !sent_nothing(result);
  if (const auto* failure = std::get_if<net::HttpFailure>(&result)) {
    if (names_the_proxy(*failure)) out.proxy_failure = failure->text;
    if (failure->at_lookup) out.lookup_failure = failure->text;
  }
  return out;
}

bool sent_nothing(const net::HttpResult& result) {
  const auto* failure = std::get_if<net::HttpFailure>(&result);
  return failure != nullptr && failure->sent_nothing;
}

bool is_answer(const net::HttpResult& result) {
  const auto* failure = std::get_if<net::HttpFailure>(&result);
  return failure == nullptr || failure->kind == net::HttpFailureKind::DeclaredTooLarge ||
         failure->kind == net::HttpFailureKind::DecodedTooLarge;
}

}  // namespace palvin::domain
