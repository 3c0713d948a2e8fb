// DNS-over-HTTPS queries and the rows made of their replies.
#include "domain/doh.hpp"

#include <algorithm>
#include <tuple>
#include <variant>

#include "core/text.hpp"
#include "domain/json_body.hpp"
#include "domain/lookup_client.hpp"
#include "url/form_urlencoded.hpp"

namespace palvin::domain {
namespace {

// Full mode asks these seven types for both the apex and www, 14 queries in all. Signal mode asks
// kSignalTypes for the apex only, 5 queries.
constexpr std::string_view kFullTypes[] = {"A", "AAAA", "CNAME", "MX", "NS", "TXT", "SOA"};
constexpr std::string_view kSignalTypes[] = {"A", "AAAA", "MX", "NS", "TXT"};
// RCODE 3 (NXDOMAIN) in the reply's Status field.
constexpr std::uint32_t kNameError = 3;

// Every trailing dot is removed, so "a.b." and "a.b.." both become "a.b".
std::string without_trailing_dots(std::string_view s) {
  while (!s.empty() && s.back() == '.') s.remove_suffix(1);
  return std::string(s);
}

// If a read throws json::ReadError, parse_doh_response discards the whole reply. The owner name is
// trimmed and lowercased so that apex_nameservers can compare it with the domain. An unlisted
// numeric type is stored as "OTHER", and TTL is read only when present.
DnsRecord read_answer(const json::Json& answer) {
  json::expect_object(answer, "struct DohAnswer");
  DnsRecord row;
  const std::string name = json::read_string(json::field(answer, "name"));
  row.record_type = std::string(record_type_name(json::read_u16(json::field(answer, "type"))));
  row.name = ascii_lowercase(without_trailing_dots(name));
  row.value = json::read_string(json::field(answer, "data"));
  if (const json::Json* ttl = json::optional_field(answer, "TTL")) row.ttl = json::read_u32(*ttl);
  return row;
}

}  // namespace

// include_full_dns takes precedence over include_signals. With neither set, no queries are made
// and run_dns_stage sends nothing.
std::vector<DnsQuery> dns_queries(std::string_view domain, const DomainLookupOptions& options) {
  std::vector<DnsQuery> out;
  auto add = [&](const std::string& name, const auto& types) {
    for (std::string_view t : types) out.push_back({name, std::string(t)});
  };
  if (options.include_full_dns) {
    add(std::string(domain), kFullTypes);
    add("www." + std::string(domain), kFullTypes);
  } else if (options.include_signals) {
    add(std::string(domain), kSignalTypes);
  }
  return out;
}

// Standard DNS type codes. Every other code collapses to "OTHER", so distinct unknown types can
// later be deduplicated together.
std::string_view record_type_name(std::uint16_t type) {
  switch (type) {
    case 1: return "A";
    case 2: return "NS";
    case 5: return "CNAME";
    case 6: return "SOA";
    case 15: return "MX";
    case 16: return "TXT";
    case 28: return "AAAA";
    default: return "OTHER";
  }
}

// The separator is '&' when the resolver URL already has a query, '?' otherwise. For example, a
// URL without '?' gets "?name=a.b&type=MX" appended.
std::string doh_request_url(std::string_view resolver_url, const DnsQuery& query) {
  std::string params;
  url::form_urlencoded_append(params, "name", query.name);
  url::form_urlencoded_append(params, "type", query.type);
  std::string out(resolver_url);
  out.push_back(out.find('?') == std::string::npos ? '?' : '&');
  out += params;
  return out;
}

// Returns nullopt for a body that does not parse, a non-object, a missing or unreadable Status, a
// non-array Answer, or a bad answer. It returns an empty vector when there is no Answer or the
// status is NXDOMAIN.
std::optional<std::vector<DnsRecord>> parse_doh_response(std::string_view body) {
  const auto parsed = parse_json_body(body);
  if (!parsed) return std::nullopt;
  try {
    const json::Json& reply = json::expect_object(*parsed, "struct DohResponse");
    const std::uint32_t status = json::read_u32(json::field(reply, "Status"));
    std::vector<DnsRecord> rows;
    if (const json::Json* answers = json::optional_field(reply, "Answer")) {
      if (!answers->is_array()) json::invalid_type(*answers, "a sequence");
      for (const auto& a : *answers) rows.push_back(read_answer(a));
    }
    // Every answer is read first: an unusable one spoils the reply even when Status is 3.
    if (status == kNameError) rows.clear();
    return rows;
  } catch (const json::ReadError&) {
    return std::nullopt;
  }
}

// Rows are ordered by (name, type, value), and TTL takes no part. The stable sort keeps equal rows
// in query order, so unique keeps the earliest row's TTL.
void sort_and_dedupe(std::vector<DnsRecord>& rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const DnsRecord& a, const DnsRecord& b) {
    return std::tie(a.name, a.record_type, a.value) < std::tie(b.name, b.record_type, b.value);
  });
  auto same = [](const DnsRecord& a, const DnsRecord& b) {
    return a.record_type == b.record_type && a.name == b.name && a.value == b.value;
  };
  rows.erase(std::unique(rows.begin(), rows.end(), same), rows.end());
}

// Only NS rows whose stored name equals domain byte for byte are kept. Stored names are lowercased
// and trimmed, so a domain given with capitals or a trailing dot matches nothing.
std::vector<std::string> apex_nameservers(const std::vector<DnsRecord>& rows, std::string_view domain) {
  std::vector<std::string> out;
  for (const auto& r : rows) {
    if (r.record_type == "NS" && r.name == domain) out.push_back(ascii_lowercase(without_trailing_dots(r.value)));
  }
  return out;
}

DnsStageResult run_dns_stage(std::string_view domain, const DomainLookupOptions& options,
                             const LookupRequests& requests, std::string_view resolver_url) {
  DnsStageResult out;
  // The Accept header asks the resolver for its JSON reply form.
  const auto request = lookup_request({{"Accept", "application/dns-json"}});
  for (const auto& query : dns_queries(domain, options)) {
    const net::HttpResult result = requests.get(doh_request_url(resolver_url, query), request);
    const auto* response = std::get_if<net::HttpResponse>(&result);
    // A request that produced no HTTP response skips its query without marking the stage answered.
    if (response == nullptr) continue;
    // The HTTP status is not examined: any reply whose body reads is used.
    auto rows = parse_doh_response(response->body);
    if (!rows) continue;
    // Any readable reply sets answered, even an empty or NXDOMAIN one. It shows that the resolver
    // replied, not that records were found.
    out.answered = true;
    out.records.insert(out.records.end(), std::make_move_iterator(rows->begin()),
                       std::make_move_iterator(rows->end()));
  }
  sort_and_dedupe(out.records);
  // Nameservers are taken from the sorted, deduplicated rows, so they come in value order without
  // repeats of identical rows.
  out.nameservers = apex_nameservers(out.records, domain);
  return out;
}

}  // namespace palvin::domain
