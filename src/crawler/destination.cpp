// The destination test of a crawl: host names, address literals and bounded name lookups.
#include "crawler/destination.hpp"

#include <utility>

#include "core/text.hpp"
#include "net/http_client.hpp"
#include "net/proxy.hpp"

namespace palvin::crawler {

// A configured resolver wins whenever it is non-empty.
HostResolver host_resolver(const ServiceConfig& services) {
  if (services.resolve_host) return services.resolve_host;
  return &net::resolve_with_system;
}

BoundedResolver bounded_resolver(const ServiceConfig& services, std::function<bool()> cancelled) {
  // The deadline is computed on each call from the copied clock, not when the resolver is built:
  // with a 10 s limit, every lookup gets 10 s from its own start.
  return [resolve = host_resolver(services), now = services.now, limit = services.http_request_timeout,
          cancelled = std::move(cancelled)](const std::string& host, std::uint16_t port) {
    const net::LookupBounds bounds{now, now() + limit, cancelled, nullptr, nullptr};
    return net::resolve_within(resolve, host, port, bounds);
  };
}

namespace {

// The port a URL's connection goes to: its own, else the scheme's.
std::uint16_t port_of(const url::Url& u) {
  if (const auto p = u.port()) return *p;
  return u.scheme() == "http" ? 80 : 443;
}

// A judgement that needed no lookup, or whose lookup answered.
HostJudgement judged(HostVerdict verdict) { return {verdict, net::BoundedLookup::End::Answered, {}}; }

}  // namespace

FirstAddress first_address(const url::Url& u, const BoundedResolver& lookup, const std::vector<std::string>& connect_to) {
  FirstAddress out;
  if (!u.has_host()) return out;
  const net::ConnectPoint point = net::connect_point(u.hostname(), port_of(u), connect_to);
  // A connect host that is an address literal needs no lookup; `end` stays Answered, and `name`
  // and `addresses` stay empty.
  if (const auto ip = IpAddress::parse(point.host)) {
    out.address = ip;
    return out;
  }
  // The name is recorded before the lookup, so even an unanswered result names it.
  out.name = ascii_lowercase(point.host);
  out.port = point.port;
  net::BoundedLookup found = lookup(out.name, point.port);
  out.end = found.end;
  out.waiting = found.waiting;
  // Only an answered lookup with addresses sets `address`, taken as the first in the lookup's
  // order.
  if (found.end == net::BoundedLookup::End::Answered && !found.addresses.empty()) {
    out.address = found.addresses.front();
    out.addresses = std::move(found.addresses);
  }
  return out;
}

HostJudgement judge_host(const url::Url& u, const BoundedResolver& lookup, const AddressPolicy& allowed) {
  if (!u.has_host()) return judged(HostVerdict::Refused);
  // Brackets are stripped so that "[::1]" parses as an address literal.
  std::string name = ascii_lowercase(without_brackets(u.hostname()));
  if (const auto ip = IpAddress::parse(name)) return judged(allowed(*ip) ? HostVerdict::Public : HostVerdict::Refused);
  std::vector<IpAddress> addresses;
  // This machine's names are checked before the resolver, so "localhost" is never looked up.
  if (auto own = net::this_machine_addresses(name)) {
    addresses = std::move(*own);
  } else if (is_local_name(name)) {
    // A name of this machine's own network (below "local") is never a public source.
    return judged(HostVerdict::Refused);
  } else {
    net::BoundedLookup found = lookup(name, port_of(u));
    if (found.end != net::BoundedLookup::End::Answered) {
      // NotLookedUp keeps how the lookup ended, the name and the waiting count for
      // unanswered_destination.
      return {HostVerdict::NotLookedUp, found.end, std::move(name), found.waiting};
    }
    addresses = std::move(found.addresses);
  }
  // A name with no address is NoAddress, not Refused.
  if (addresses.empty()) return judged(HostVerdict::NoAddress);
  for (const auto& ip : addresses) {
    // A single address the policy rejects refuses the whole host, even when the name's other
    // addresses pass.
    if (!allowed(ip)) return judged(HostVerdict::Refused);
  }
  return judged(HostVerdict::Public);
}

DestinationAnswer unanswered_destination(const HostJudgement& judged, std::chrono::milliseconds limit) {
  using End = net::BoundedLookup::End;
  // A cancelled lookup gets empty text and about_host false, so HostGate's kept_for_host does not
  // keep it and the next entry asks again.
  if (judged.end == End::Cancelled) return {DestinationAnswer::Kind::Unanswered, {}, false};
  return {DestinationAnswer::Kind::Unanswered, net::unanswered_lookup_text(judged.end, judged.name, limit, judged.waiting),
          judged.end == End::TimedOut};
}

bool host_is_public(const url::Url& u, const BoundedResolver& lookup, const AddressPolicy& allowed) {
  // NoAddress, NotLookedUp and Refused all count as not public.
  return judge_host(u, lookup, allowed).verdict == HostVerdict::Public;
}

}  // namespace palvin::crawler
