// The order of a domain lookup's work.
#include "domain/lookup.hpp"

#include "domain/claim.hpp"
#include "domain/doh.hpp"
#include "domain/domain_input.hpp"
#include "domain/lookup_client.hpp"
#include "domain/probes.hpp"
#include "domain/registration.hpp"

namespace palvin::domain {

Result<DomainLookup> lookup_domain(std::string_view input, const DomainLookupOptions& options,
                                   const ServiceConfig& services, RdapBootstrap& bootstrap) {
  PALVIN_TRY(DomainInput normalised, normalise_domain_input(input));
  PALVIN_TRY(net::HttpClientHandle client, build_lookup_client(services));

  DomainLookup out;
  out.input = std::move(normalised.input);
  out.domain = std::move(normalised.domain);

  DnsStageResult dns = run_dns_stage(out.domain, options, *client, services.doh_url);
  out.dns_records = std::move(dns.records);
  out.nameservers = std::move(dns.nameservers);
  out.registration = run_registration_stage(
      out.domain, *client, [&]() -> const std::vector<RdapService>& { return init_rdap_bootstrap(bootstrap, services); });
  if (options.include_http) out.http_probes = run_probe_stage(out.domain, *client);

  const Evidence evidence{out.domain, out.registration, out.dns_records, out.nameservers, out.http_probes};
  out.claim_status = decide_claim(evidence);
  out.claim_summary = std::string(claim_summary(out.claim_status));
  out.signals = signal_lines(evidence, out.claim_status);
  out.warnings = lookup_warnings(evidence, out.claim_status);
  return out;
}

}  // namespace palvin::domain
