// The probe stage of a lookup: whether a web server answers for the domain over HTTPS,
// over HTTP and for the "www." name, with a HEAD request and a one-byte GET as fallback.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/lookup_record.hpp"
#include "domain/lookup_requests.hpp"
#include "net/http_client.hpp"

namespace palvin::domain {

// "https://" + domain, "http://" + domain, "https://www." + domain.
std::vector<std::string> probe_urls(std::string_view domain);

// The row of a probe of `url` whose counting request ended with `outcome`.
HttpProbe probe_row(const std::string& url, const net::HttpResult& outcome);

// The first "server" header when all its bytes are visible ASCII or tab; nothing otherwise.
std::optional<std::string> visible_server_header(const net::HttpResponse& response);

// One probe: HEAD; when that fails or answers 405, GET with Range "bytes=0-0" instead.
// Bodies are never read.
HttpProbe run_probe(const LookupRequests& requests, const std::string& url);

// The three probes, one after another; a request skipped because the lookup's time is up
// counts as failed. Never fails.
std::vector<HttpProbe> run_probe_stage(std::string_view domain, const LookupRequests& requests);

// Whether any probe got an answer, whatever its status.
bool any_probe_answered(const std::vector<HttpProbe>& rows);

}  // namespace palvin::domain
