// The DNS stage of a lookup: queries of a DNS-over-HTTPS JSON resolver, one per name and
// record type, turned into sorted, de-duplicated DnsRecord rows and the apex nameservers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/lookup_record.hpp"
#include "domain/lookup_requests.hpp"

namespace palvin::domain {

struct DnsQuery {
  std::string name;
  std::string type;  // "A", "AAAA", "CNAME", "MX", "NS", "TXT" or "SOA"

  bool operator==(const DnsQuery&) const = default;
};

// The queries the options ask for, in the order they are sent: full mode the domain then
// "www." + domain, each for A, AAAA, CNAME, MX, NS, TXT, SOA; signals only the domain for A,
// AAAA, MX, NS, TXT; neither no query.
std::vector<DnsQuery> dns_queries(std::string_view domain, const DomainLookupOptions& options);

// "A", "NS", "CNAME", "SOA", "MX", "TXT", "AAAA" by type number, "OTHER" for any other.
std::string_view record_type_name(std::uint16_t type);

// The resolver URL with the query keys name and type appended, form-encoded.
std::string doh_request_url(std::string_view resolver_url, const DnsQuery& query);

// The rows of one resolver reply, in answer order; none for Status 3. Nothing when the
// reply is unusable (not JSON, no Status, a required answer key missing, a number out of
// range, a value of another type).
std::optional<std::vector<DnsRecord>> parse_doh_response(std::string_view body);

// Stable sort by name, record type, value (byte-wise), then drop each row equal to the one
// before it in those three.
void sort_and_dedupe(std::vector<DnsRecord>& rows);

// The values of NS rows owned by `domain` itself, without trailing dots, lower-cased.
std::vector<std::string> apex_nameservers(const std::vector<DnsRecord>& rows, std::string_view domain);

struct DnsStageResult {
  std::vector<DnsRecord> records;
  std::vector<std::string> nameservers;
  // At least one query got a usable reply (a name-error reply included).
  bool answered = false;
};

// Sends the queries one after another through `requests`; a failed request, one skipped
// because the lookup's time is up, or an unusable reply contributes nothing. Never fails.
DnsStageResult run_dns_stage(std::string_view domain, const DomainLookupOptions& options,
                             const LookupRequests& requests, std::string_view resolver_url);

}  // namespace palvin::domain
