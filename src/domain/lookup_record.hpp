// The records of a domain lookup as they travel: the options read from the command's
// argument and the result with everything nested in it, written with its fixed key order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_read.hpp"

namespace palvin::domain {

struct DomainLookupOptions {
  bool include_signals = true;
  bool include_full_dns = false;
  bool include_http = false;
};

// The options from the command's `options` value; nullptr (absent or null) gives the
// defaults, and each absent or null key keeps its default. The command layer has already
// refused anything that is not an object of booleans.
DomainLookupOptions read_lookup_options(const json::Json* options);

enum class ClaimStatus { Registered, LikelyAvailable, Inconclusive };
std::string_view claim_status_name(ClaimStatus status);

struct Registration {
  std::optional<std::string> registrar;
  std::optional<std::string> created;
  std::optional<std::string> updated;
  std::optional<std::string> expires;
  std::vector<std::string> statuses;
  std::optional<std::string> handle;

  bool operator==(const Registration&) const = default;
};

struct DnsRecord {
  std::string record_type;  // "A", "NS", "CNAME", "SOA", "MX", "TXT", "AAAA" or "OTHER"
  std::string name;         // owner name, lower-case, without trailing dots
  std::string value;        // record data as the resolver gave it
  std::optional<std::uint32_t> ttl;

  bool operator==(const DnsRecord&) const = default;
};

struct HttpProbe {
  std::string url;
  bool reachable = false;
  std::optional<std::uint16_t> status_code;
  std::optional<std::string> final_url;
  std::optional<std::string> server;

  bool operator==(const HttpProbe&) const = default;
};

struct DomainLookup {
  std::string input;
  std::string domain;
  ClaimStatus claim_status = ClaimStatus::Inconclusive;
  std::string claim_summary;
  std::optional<Registration> registration;
  std::vector<DnsRecord> dns_records;
  std::vector<std::string> nameservers;
  std::vector<HttpProbe> http_probes;
  std::vector<std::string> signals;
  std::vector<std::string> warnings;
};

std::string to_json(const DomainLookup& lookup);

}  // namespace palvin::domain
