// Claim, summary, signal lines and warnings of a lookup.
#include "domain/claim.hpp"

#include <algorithm>

#include "core/text.hpp"

namespace palvin::domain {
namespace {

// At most this many nameservers are named in the signal line. The rest are left out without
// mention.
constexpr std::size_t kNamedNameservers = 4;

// A TXT marker yields its line when any one of its needles is a substring of the lowercased TXT
// value.
struct TxtMarker {
  std::vector<std::string_view> needles;
  std::string_view line;
};

// Built once. Table order matters because txt_lines stops at the first marker that matches a
// record. The needles are lowercase, to match the lowercased values.
const std::vector<TxtMarker>& txt_markers() {
  static const std::vector<TxtMarker> kMarkers = {
      {{"v=spf1"}, "TXT includes SPF \u2014 outbound mail policy is declared."},
      {{"google-site-verification"}, "TXT includes Google site verification."},
      {{"onetrust-domain-verification"}, "TXT includes OneTrust domain verification."},
      {{"parked", "parking"}, "TXT suggests a parking or holding page setup."},
  };
  return kMarkers;
}

// The owner name of a row is ignored, so rows for www count the same as rows for the apex.
bool any_row_of(const std::vector<DnsRecord>& rows, std::initializer_list<std::string_view> types) {
  return std::any_of(rows.begin(), rows.end(), [&](const DnsRecord& r) {
    return std::find(types.begin(), types.end(), r.record_type) != types.end();
  });
}

bool any_reachable(const std::vector<HttpProbe>& probes) {
  return std::any_of(probes.begin(), probes.end(), [](const HttpProbe& p) { return p.reachable; });
}

// Items are joined with ", ". An empty list gives an empty string.
std::string join(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& s : items) {
    if (!out.empty()) out += ", ";
    out += s;
  }
  return out;
}

// Inconclusive leaves the switch and takes the final return, as does any value not listed.
std::string_view claim_line(ClaimStatus claim) {
  switch (claim) {
    case ClaimStatus::Registered: return "Registry record found \u2014 domain is registered.";
    case ClaimStatus::LikelyAvailable: return "No registry, DNS, or HTTP footprint detected at inspection time.";
    case ClaimStatus::Inconclusive: break;
  }
  return "Operational signals exist, but registry confirmation was incomplete.";
}

// Each field adds a line only when present. For example, statuses {"a", "b"} give "Registry
// statuses: a, b."
void registration_lines(const Registration& r, std::vector<std::string>& out) {
  if (r.registrar) out.push_back("Registrar: " + *r.registrar + ".");
  if (r.expires) out.push_back("Registry expiration date: " + *r.expires + ".");
  if (r.created) out.push_back("Registered on " + *r.created + ".");
  if (!r.statuses.empty()) out.push_back("Registry statuses: " + join(r.statuses) + ".");
}

void nameserver_line(const std::vector<std::string>& nameservers, std::vector<std::string>& out) {
  if (nameservers.empty()) {
    out.emplace_back("No apex nameserver delegation found.");
    return;
  }
  const std::size_t n = std::min(nameservers.size(), kNamedNameservers);
  // With six nameservers, only the first four, in the order given, are named.
  out.push_back("Nameservers: " + join({nameservers.begin(), nameservers.begin() + static_cast<std::ptrdiff_t>(n)}) + ".");
}

// All values of one record type, from any owner, go into one line in row order. No line is added
// when the type is absent.
void record_line(const std::vector<DnsRecord>& rows, std::string_view type, std::string_view prefix,
                 std::vector<std::string>& out) {
  std::vector<std::string> values;
  for (const auto& r : rows) {
    if (r.record_type == type) values.push_back(r.value);
  }
  if (!values.empty()) out.push_back(std::string(prefix) + join(values) + ".");
}

// Each TXT record adds at most one line, from the first marker that matches. A value containing
// both "v=spf1" and "parked" gives only the SPF line. Equal lines from several records are removed
// later by signal_lines.
void txt_lines(const std::vector<DnsRecord>& rows, std::vector<std::string>& out) {
  for (const auto& r : rows) {
    if (r.record_type != "TXT") continue;
    const std::string value = ascii_lowercase(r.value);
    for (const auto& marker : txt_markers()) {
      const bool found = std::any_of(marker.needles.begin(), marker.needles.end(),
                                     [&](std::string_view n) { return value.find(n) != std::string::npos; });
      if (found) {
        out.emplace_back(marker.line);
        break;
      }
    }
  }
}

// Only reachable probes add a line. Without a status code, the word "response" takes its place,
// giving for instance "(response via <server>)".
void probe_lines(const std::vector<HttpProbe>& probes, std::vector<std::string>& out) {
  for (const auto& p : probes) {
    if (!p.reachable) continue;
    std::string line = "HTTP reachable at " + p.url + " (";
    line += p.status_code ? std::to_string(*p.status_code) : std::string("response");
    if (p.final_url) line += " \u2192 " + *p.final_url;
    if (p.server) line += " via " + *p.server;
    line += ").";
    out.push_back(std::move(line));
  }
}

}  // namespace

ClaimStatus decide_claim(const Evidence& e) {
  // Registration data alone decides Registered, whatever the other signals say.
  if (e.registration) return ClaimStatus::Registered;
  // TXT, SOA and NS rows do not count here. NS rows count only through nameservers, which holds
  // apex delegations alone.
  const bool quiet = e.nameservers.empty() && !any_row_of(e.dns_records, {"A", "AAAA", "CNAME", "MX"}) &&
                     !any_reachable(e.http_probes);
  return quiet ? ClaimStatus::LikelyAvailable : ClaimStatus::Inconclusive;
}

std::string_view claim_summary(ClaimStatus claim) {
  switch (claim) {
    case ClaimStatus::Registered:
      return "Registry data shows an active domain record. Treat this name as claimed.";
    case ClaimStatus::LikelyAvailable:
      return "No registry record and no DNS or HTTP footprint were detected. The name may still be available.";
    case ClaimStatus::Inconclusive: break;
  }
  return "DNS or HTTP signals suggest the name is in use, but registry confirmation was unavailable.";
}

std::vector<std::string> signal_lines(const Evidence& e, ClaimStatus claim) {
  std::vector<std::string> out;
  out.emplace_back(claim_line(claim));
  if (e.registration) registration_lines(*e.registration, out);
  nameserver_line(e.nameservers, out);
  record_line(e.dns_records, "A", "IPv4 (A): ", out);
  record_line(e.dns_records, "AAAA", "IPv6 (AAAA): ", out);
  record_line(e.dns_records, "MX", "Mail exchangers (MX): ", out);
  txt_lines(e.dns_records, out);
  probe_lines(e.http_probes, out);
  // This tests for no DNS rows at all, so a domain with only TXT rows does not get this line.
  if (e.dns_records.empty() && !any_reachable(e.http_probes)) {
    out.push_back("No public DNS or HTTP footprint found for " + std::string(e.domain) + ".");
  }
  // The byte-wise sort means the claim line lands among the others rather than first. unique then
  // drops repeats, such as the SPF line from two TXT records.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// When claim comes from decide_claim, Registered gives no warnings, while LikelyAvailable and
// Inconclusive both come without registration and so give two.
std::vector<std::string> lookup_warnings(const Evidence& e, ClaimStatus claim) {
  std::vector<std::string> out;
  if (!e.registration) {
    out.emplace_back("Registry data was unavailable. Use DNS and HTTP signals before assuming availability.");
  }
  if (claim == ClaimStatus::Inconclusive) {
    out.emplace_back("Treat inconclusive results as unverified. Some registries redact data or block automated lookups.");
  } else if (claim == ClaimStatus::LikelyAvailable) {
    out.emplace_back("Likely available is not a guarantee. Confirm with an authoritative source before acting.");
  }
  return out;
}

}  // namespace palvin::domain
