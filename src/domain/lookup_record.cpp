// Reading the lookup options and writing the lookup result.
#include "domain/lookup_record.hpp"

#include "core/json_write.hpp"

namespace palvin::domain {
namespace {

// A key that optional_field does not find keeps `fallback`; a key it does find is read with
// read_bool.
bool flag(const json::Json& options, const char* key, bool fallback) {
  const json::Json* v = json::optional_field(options, key);
  return v != nullptr ? json::read_bool(*v) : fallback;
}

void write_strings(JsonWriter& w, const std::vector<std::string>& items) {
  w.begin_array();
  for (const auto& s : items) w.string(s);
  w.end_array();
}

void write_registration(JsonWriter& w, const Registration& r) {
  w.begin_object();
  w.key("registrar").opt_string(r.registrar);
  w.key("created").opt_string(r.created);
  w.key("updated").opt_string(r.updated);
  w.key("expires").opt_string(r.expires);
  w.key("statuses");
  write_strings(w, r.statuses);
  w.key("handle").opt_string(r.handle);
  w.end_object();
}

}  // namespace

DomainLookupOptions read_lookup_options(const json::Json* options) {
  DomainLookupOptions out;
  // A missing or non-object value gives every default: signals on, full DNS and HTTP probes off.
  if (options == nullptr || !options->is_object()) return out;
  // Each key is read on its own: {"include_http": true} gives signals on, full DNS off and HTTP
  // probes on.
  out.include_signals = flag(*options, "include_signals", out.include_signals);
  out.include_full_dns = flag(*options, "include_full_dns", out.include_full_dns);
  out.include_http = flag(*options, "include_http", out.include_http);
  return out;
}

std::string_view claim_status_name(ClaimStatus status) {
  switch (status) {
    case ClaimStatus::Registered: return "Registered";
    case ClaimStatus::LikelyAvailable: return "LikelyAvailable";
    case ClaimStatus::Inconclusive: return "Inconclusive";
  }
  // Reached only by a value outside the three enumerators, which is then written as
  // "Inconclusive".
  return "Inconclusive";
}

// Keys are written in one fixed order and every key is present on each call; a missing
// registration, TTL or status code is written as JSON null rather than left out.
std::string to_json(const DomainLookup& lookup) {
  JsonWriter w;
  w.begin_object();
  w.key("input").string(lookup.input);
  w.key("domain").string(lookup.domain);
  w.key("claim_status").string(claim_status_name(lookup.claim_status));
  w.key("claim_summary").string(lookup.claim_summary);
  w.key("registration");
  if (lookup.registration) {
    write_registration(w, *lookup.registration);
  } else {
    w.null();
  }
  w.key("dns_records").begin_array();
  for (const auto& r : lookup.dns_records) {
    w.begin_object();
    w.key("record_type").string(r.record_type);
    w.key("name").string(r.name);
    w.key("value").string(r.value);
    w.key("ttl");
    if (r.ttl) {
      w.uint64(*r.ttl);
    } else {
      w.null();
    }
    w.end_object();
  }
  w.end_array();
  w.key("nameservers");
  write_strings(w, lookup.nameservers);
  w.key("http_probes").begin_array();
  for (const auto& p : lookup.http_probes) {
    w.begin_object();
    w.key("url").string(p.url);
    w.key("reachable").boolean(p.reachable);
    w.key("status_code");
    if (p.status_code) {
      w.uint64(*p.status_code);
    } else {
      w.null();
    }
    w.key("final_url").opt_string(p.final_url);
    w.key("server").opt_string(p.server);
    w.end_object();
  }
  w.end_array();
  w.key("signals");
  write_strings(w, lookup.signals);
  w.key("warnings");
  write_strings(w, lookup.warnings);
  w.end_object();
  // The writer's accumulated text is taken as the finished JSON object.
  return w.take();
}

}  // namespace palvin::domain
