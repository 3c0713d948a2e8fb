// One domain lookup from the user's text to the finished record: normalise, build the
// lookup's client, the DNS, registration and probe stages one after another, then the
// claim, signal lines and warnings.
#pragma once

#include <string_view>

#include "core/result.hpp"
#include "core/service_config.hpp"
#include "domain/lookup_record.hpp"
#include "domain/rdap_bootstrap.hpp"

namespace palvin::domain {

// What a lookup fails with when it sent requests and none was answered.
inline constexpr std::string_view kNothingReached =
    "No DNS resolver, registry or web server could be reached. Check the network connection and try again.";
// The same when the name of one it would have asked could not be looked up in time, or when its
// time ran out while another lookup was loading the registry list: kNothingReachedLead, then the
// text of that name lookup or of that wait (list_not_loaded_text), then kTryAgain
// (kNothingElseReached below puts it before the registry's answer).
inline constexpr std::string_view kNothingReachedLead = "No DNS resolver, registry or web server could be reached. ";

// The same when the requests went through a proxy that failed them, or that took an http://
// request and never answered: kNothingReachedThroughProxy, then the failure's text (which names
// the proxy), then kCheckTheProxy.
inline constexpr std::string_view kNothingReachedThroughProxy =
    "No DNS resolver, registry or web server could be reached through the proxy. ";
inline constexpr std::string_view kCheckTheProxy = " Check the proxy settings and try again.";

// What a lookup fails with when only the registry answered, and its answer told nothing of
// the name (see lookup_domain): kNothingElseReached, then what the registry answered ("The
// registry answered 429."), then kTryAgain; through a proxy that failed the other requests,
// kNothingElseReachedThroughProxy, the failure's text, the registry's answer, kCheckTheProxy.
inline constexpr std::string_view kNothingElseReached = "No DNS resolver or web server could be reached. ";
inline constexpr std::string_view kNothingElseReachedThroughProxy =
    "No DNS resolver or web server could be reached through the proxy. ";

// What a lookup fails with when none of its requests could go out because a name lookup gave
// no answer (a resolver that hangs): kNothingAsked, then the lookup's text, then kTryAgain.
inline constexpr std::string_view kNothingAsked = "No DNS resolver, registry or web server could be asked. ";
inline constexpr std::string_view kTryAgain = " Check the network connection and try again.";

// Fails with InvalidUrl (the input is no usable domain), or Lookup when the client cannot be
// built or when at least one request (a DNS query, the registry list, the RDAP query, a
// probe) went out and none was answered (kNothingReached, or the proxy's words above), or
// when none went out because their name lookups gave no answer (kNothingAsked): a DNS reply
// with a usable body, or an HTTP answer of any status from the others, counts as an answer
// (never a proxy's refusal, which is the proxy's failure). It fails the same way when the
// options asked the resolver and neither it nor a web server answered, and the registry gave
// no record and no 404: a registry's refusal, error or body without a record, like the
// registry list's answer, says nothing of the name (kNothingElseReached or its proxy's words
// when the registry answered, else those above).
// Otherwise failed queries leave their evidence empty, and a lookup that sent nothing gets
// the claim; so does one with the DNS queries off whose registry said nothing of the name.
// The lookup ends within services.lookup_budget: requests not made by then are skipped as
// failed.
Result<DomainLookup> lookup_domain(std::string_view input, const DomainLookupOptions& options,
                                   const ServiceConfig& services, RdapBootstrap& bootstrap);

}  // namespace palvin::domain
