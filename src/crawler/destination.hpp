// The destination test of a crawl: whether a URL's host may be fetched at all, under an
// address rule that the crawl chooses, with the configured name resolution bounded by a
// request's time limit and its cancel.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/host_resolver.hpp"
#include "core/ip_address.hpp"
#include "core/service_config.hpp"
#include "crawler/host_gate.hpp"
#include "net/resolve.hpp"
#include "url/url.hpp"

namespace palvin::crawler {

using AddressPolicy = std::function<bool(const IpAddress&)>;

// The resolver of a configuration: its resolve_host, else the operating system's.
HostResolver host_resolver(const ServiceConfig& services);

// A name lookup (a name in lower case, a port) that ends within a request's limits.
using BoundedResolver = std::function<net::BoundedLookup(const std::string& host, std::uint16_t port)>;

// The lookups of a configuration: host_resolver(services) through net::resolve_within, each
// lookup given the configuration's request time limit (http_request_timeout) from its start
// on its clock, and ended by `cancelled` (empty: never), in the process's lookup slots.
BoundedResolver bounded_resolver(const ServiceConfig& services, std::function<bool()> cancelled);

// The record of a fetch whose destination the crawl's address rule refused.
inline constexpr std::string_view kPrivateDestinationText =
    "Private or local network destinations are not crawled.";

// The first address a connection for `u` goes to: its host, or the connect host of the
// first `connect_to` entry that matches it (as the HTTP client applies them), taken as it
// is when it is an address and looked up with `lookup` otherwise.
struct FirstAddress {
  // How the lookup ended (Answered when none was needed).
  net::BoundedLookup::End end = net::BoundedLookup::End::Answered;
  // The name looked up (lower case) and the port it was looked up for; empty when none was.
  std::string name;
  std::uint16_t port = 0;
  // Nothing when the name gives no address or was not looked up, or the URL has no host.
  std::optional<IpAddress> address;
  // Every address the name gave, in the lookup's order (empty when `address` is the URL's own).
  std::vector<IpAddress> addresses;
  // Busy: the lookups left behind that held every slot (BoundedLookup::waiting).
  std::size_t waiting = 0;
};
FirstAddress first_address(const url::Url& u, const BoundedResolver& lookup, const std::vector<std::string>& connect_to);

// What the destination test saw of a URL's host.
enum class HostVerdict {
  Public,       // every address it stands for is allowed
  Refused,      // no host, an address that is not allowed, or a name below "local"
  NoAddress,    // a name that gives no address here
  NotLookedUp,  // the name's lookup gave no answer within its limits
};

// The destination test's view of a host, with the lookup that gave no answer.
struct HostJudgement {
  HostVerdict verdict = HostVerdict::Refused;
  // NotLookedUp: how the lookup ended, the name looked up (lower case) and, when no slot came
  // free, the lookups left behind that held them (BoundedLookup::waiting).
  net::BoundedLookup::End end = net::BoundedLookup::End::Answered;
  std::string name;
  std::size_t waiting = 0;
};

// The URL's host judged: an address literal by `allowed`; "localhost" and the names below it
// as 127.0.0.1 and ::1 without a lookup (net::this_machine_addresses, as the HTTP client's
// checks take them), both of which must be allowed; a name below "local" (this machine's own
// network) refused without a lookup; any other name by every address `lookup` gives, all of
// which must be allowed.
HostJudgement judge_host(const url::Url& u, const BoundedResolver& lookup, const AddressPolicy& allowed);

// The destination answer of a host judged NotLookedUp, whose request had `limit` in all:
// Unanswered with the text the HTTP client gives such a lookup (net::unanswered_lookup_text),
// none when the cancel ended it. Only a lookup that ran out of time is about the host
// (DestinationAnswer::about_host): one that found every lookup slot held (Busy) or could not
// start (Unstarted) never asked the resolver, and a cancelled one was stopped from outside.
DestinationAnswer unanswered_destination(const HostJudgement& judged, std::chrono::milliseconds limit);

// Whether the URL's host may be fetched: judge_host says Public (no address, or a lookup that
// gave no answer, refuses).
bool host_is_public(const url::Url& u, const BoundedResolver& lookup, const AddressPolicy& allowed);

}  // namespace palvin::crawler
