// The order of a domain lookup's work.
#include "domain/lookup.hpp"

#include "domain/claim.hpp"
#include "domain/doh.hpp"
#include "domain/domain_input.hpp"
#include "domain/lookup_client.hpp"
#include "domain/lookup_requests.hpp"
#include "domain/probes.hpp"
#include "domain/registration.hpp"

namespace palvin::domain {

namespace {

// Whether the lookup heard from anything at all: a usable resolver reply, or an answer of
// any status from the registry list, an RDAP server or a probe's web server.
bool anything_answered(const DnsStageResult& dns, const BootstrapUse& list,
                       const RegistrationStageResult& registration, const std::vector<HttpProbe>& probes) {
  return dns.answered || list.answered || registration.answered || any_probe_answered(probes);
}

// Whether the lookup learned nothing of the name though it looked: the options asked the
// resolver, and neither it nor a web server answered, while the registry gave no record and
// no "not found" (a refusal, an error, a body without a record, or nothing at all). Neither
// the registry list's answer nor such a registry answer is evidence for a claim.
bool learned_nothing(std::string_view domain, const DomainLookupOptions& options, const DnsStageResult& dns,
                     const RegistrationStageResult& registration, const std::vector<HttpProbe>& probes) {
  return !dns_queries(domain, options).empty() && !dns.answered && !any_probe_answered(probes) &&
         !tells_of_the_name(registration);
}

// What the registry answered when that told nothing of the name; empty when it did not answer.
std::string registry_answer(const RegistrationStageResult& registration) {
  if (!registration.answered) return {};
  if (!registration.status) return "The registry's answer was too large to read.";
  const std::string status = std::to_string(*registration.status);
  if (*registration.status >= 200 && *registration.status <= 299) {
    return "The registry answered " + status + " without a usable record.";
  }
  return "The registry answered " + status + ".";
}

// `text` ending with a full stop.
std::string sentence(std::string text) {
  if (!text.empty() && text.back() != '.') text += '.';
  return text;
}

}  // namespace

Result<DomainLookup> lookup_domain(std::string_view input, const DomainLookupOptions& options,
                                   const ServiceConfig& services, RdapBootstrap& bootstrap) {
  PALVIN_TRY(DomainInput normalised, normalise_domain_input(input));
  PALVIN_TRY(net::HttpClientHandle client, build_lookup_client(services));
  const auto started = services.now();
  const LookupRequests requests(*client, services.now, started, started + services.lookup_budget);

  DomainLookup out;
  out.input = std::move(normalised.input);
  out.domain = std::move(normalised.domain);

  DnsStageResult dns = run_dns_stage(out.domain, options, requests, services.doh_url);
  BootstrapUse list;
  RegistrationStageResult registration = run_registration_stage(out.domain, requests, [&]() -> RdapServiceList {
    list = init_rdap_bootstrap(bootstrap, services, requests);
    return list.services;
  });
  if (options.include_http) out.http_probes = run_probe_stage(out.domain, requests);
  // A lookup that asked nothing (every option off, the list kept, no server for its
  // top-level domain) reports what it has; one whose every request went unanswered fails.
  // One that heard only from the registry, with nothing of the name in its answer, fails the
  // same way, naming that answer: it has nothing to base a claim on. The registry list's
  // fetch is one of the requests, whether this lookup made it, waited for another's or found a
  // failed one standing; so is another's load that this lookup's time ran out waiting for.
  const bool asked = requests.sent() > 0;
  if (!anything_answered(dns, list, registration, out.http_probes) ||
      learned_nothing(out.domain, options, dns, registration, out.http_probes)) {
    const std::string registry = registry_answer(registration);
    if (asked && !requests.proxy_failure().empty()) {
      if (registry.empty()) {
        return AppError::lookup(std::string(kNothingReachedThroughProxy) + sentence(requests.proxy_failure()) +
                                std::string(kCheckTheProxy));
      }
      return AppError::lookup(std::string(kNothingElseReachedThroughProxy) + sentence(requests.proxy_failure()) +
                              " " + registry + std::string(kCheckTheProxy));
    }
    // A name that could not be looked up in time is named: the request it was for never went out;
    // so is the registry list that another lookup was loading when this one's time ran out.
    const std::string& waited_on =
        requests.lookup_failure().empty() ? requests.wait_failure() : requests.lookup_failure();
    const std::string unlooked = waited_on.empty() ? std::string() : sentence(waited_on) + " ";
    if (asked && registry.empty() && unlooked.empty()) return AppError::lookup(std::string(kNothingReached));
    if (asked && registry.empty()) {
      return AppError::lookup(std::string(kNothingReachedLead) + unlooked.substr(0, unlooked.size() - 1) +
                              std::string(kTryAgain));
    }
    if (asked) return AppError::lookup(std::string(kNothingElseReached) + unlooked + registry + std::string(kTryAgain));
    if (!requests.lookup_failure().empty()) {
      return AppError::lookup(std::string(kNothingAsked) + sentence(requests.lookup_failure()) + std::string(kTryAgain));
    }
  }

  out.dns_records = std::move(dns.records);
  out.nameservers = std::move(dns.nameservers);
  out.registration = std::move(registration.registration);
  const Evidence evidence{out.domain, out.registration, out.dns_records, out.nameservers, out.http_probes};
  out.claim_status = decide_claim(evidence);
  out.claim_summary = std::string(claim_summary(out.claim_status));
  out.signals = signal_lines(evidence, out.claim_status);
  out.warnings = lookup_warnings(evidence, out.claim_status);
  return out;
}

}  // namespace palvin::domain
