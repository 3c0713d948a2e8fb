// What a lookup concludes from its evidence: the availability claim, its summary, the
// signal lines and the warnings.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/lookup_record.hpp"

namespace palvin::domain {

struct Evidence {
  std::string_view domain;
  const std::optional<Registration>& registration;
  const std::vector<DnsRecord>& dns_records;
  const std::vector<std::string>& nameservers;
  const std::vector<HttpProbe>& http_probes;
};

// Registered with registration data; LikelyAvailable without nameservers, A, AAAA, CNAME or
// MX rows (any owner) and reachable probes; Inconclusive otherwise.
ClaimStatus decide_claim(const Evidence& evidence);

std::string_view claim_summary(ClaimStatus claim);

// The signal lines, sorted byte-wise without duplicates.
std::vector<std::string> signal_lines(const Evidence& evidence, ClaimStatus claim);

// Zero to two warnings, in their fixed order.
std::vector<std::string> lookup_warnings(const Evidence& evidence, ClaimStatus claim);

}  // namespace palvin::domain
