// HTTP reachability probes.
#include "domain/probes.hpp"

#include <algorithm>
#include <variant>

#include "domain/lookup_client.hpp"
#include "url/url.hpp"

namespace palvin::domain {
namespace {

// Only a HEAD answered with this status is sent again as a GET; any other status HEAD gets, 4xx
// and 5xx included, stands as the probe's answer.
constexpr std::uint16_t kMethodNotAllowed = 405;

// The URL the answer came from as text, or nothing when it is the probe's own URL (both
// compared as parsed URLs, so "https://a.test" and "https://a.test/" are the same).
std::optional<std::string> final_url_of(const std::string& url, const net::HttpResponse& response) {
  // An effective URL that does not parse is handed back as it came. When only the probe's own URL
  // fails to parse, the normalised href of the answer is returned.
  const auto answered = url::parse(response.effective_url);
  if (!answered) return response.effective_url;
  const auto probed = url::parse(url);
  if (probed && *probed == *answered) return std::nullopt;
  return std::string(answered->href());
}

// Tab and bytes 0x20 to 0x7E pass; any other control byte or byte above 0x7E, including each byte
// of a UTF-8 character, rejects the whole value. An empty value passes.
bool is_visible(std::string_view value) {
  for (unsigned char c : value) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> probe_urls(std::string_view domain) {
  const std::string d(domain);
  return {"https://" + d, "http://" + d, "https://www." + d};
}

std::optional<std::string> visible_server_header(const net::HttpResponse& response) {
  // Only the first "server" header counts: if it holds an invisible byte, the result is nothing
  // even when a later one is clean.
  const auto values = response.header_values("server");
  if (values.empty() || !is_visible(values.front())) return std::nullopt;
  return std::string(values.front());
}

HttpProbe probe_row(const std::string& url, const net::HttpResult& outcome) {
  HttpProbe row;
  row.url = url;
  const auto* response = std::get_if<net::HttpResponse>(&outcome);
  // A failure leaves status, reachability, final URL and server at their defaults, so
  // any_probe_answered counts this row as unanswered.
  if (response == nullptr) return row;
  row.status_code = response->status;
  // Redirect statuses count as reachable: 301 is reachable, 404 is not, though its status is still
  // recorded.
  row.reachable = response->status >= 200 && response->status <= 399;
  row.final_url = final_url_of(url, *response);
  row.server = visible_server_header(*response);
  return row;
}

HttpProbe run_probe(const LookupRequests& requests, const std::string& url) {
  net::RequestOptions head = lookup_request();
  head.read_body = false;
  net::HttpResult outcome = requests.send(net::HttpMethod::Head, url, head);
  const auto* response = std::get_if<net::HttpResponse>(&outcome);
  // Any failure triggers the fallback, a timeout included. Once the budget is spent, the GET also
  // comes back as a Timeout without being sent.
  if (response == nullptr || response->status == kMethodNotAllowed) {
    net::RequestOptions get = lookup_request({{"Range", "bytes=0-0"}});
    get.read_body = false;
    // The GET's outcome replaces HEAD's, so the row shows only the second request; each of the two
    // requests is counted by `requests`.
    outcome = requests.send(net::HttpMethod::Get, url, get);
  }
  return probe_row(url, outcome);
}

std::vector<HttpProbe> run_probe_stage(std::string_view domain, const LookupRequests& requests) {
  std::vector<HttpProbe> rows;
  for (const auto& url : probe_urls(domain)) rows.push_back(run_probe(requests, url));
  return rows;
}

bool any_probe_answered(const std::vector<HttpProbe>& rows) {
  return std::any_of(rows.begin(), rows.end(), [](const HttpProbe& row) { return row.status_code.has_value(); });
}

}  // namespace palvin::domain
