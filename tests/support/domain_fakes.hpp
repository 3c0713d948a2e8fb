// Loopback fakes of the services a domain lookup talks to, each a FixtureServer (HTTP, or
// HTTPS with a TestTls) scripted per test:
//
//   FakeDohResolver dns;                                   // http://127.0.0.1:P/dns-query
//   dns.answer("shop.test", "A", {{"shop.test.", 1, "192.0.2.1", 300}});
//   dns.reply("shop.test", "MX", FixtureResponse{.status = 500, .body = R"({"Status":2})"});
//   dns.reply("shop.test", "TXT", stalled_response());      // never answers in time
//   dns.queries();                                         // {name, type} in arrival order
//
//   FakeRdapServer rdap;                                   // serves /rdap/domain/<name>
//   rdap.set_domain("shop.test", FixtureResponse::text(R"({"handle":"H1"})", "application/rdap+json"));
//   FakeRdapRegistry registry;                             // serves /rdap/dns.json
//   registry.set_services({{{"test"}, {rdap.base_url()}}});
//   services.doh_url = dns.url(); services.rdap_bootstrap_url = registry.url();
//
// A pair without a scripted reply answers {"Status":3} (the name does not exist); a domain
// without a scripted RDAP answer gets 404.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/fixture_server.hpp"

namespace palvin::testing {

// One answer record of a resolver reply.
struct DohRecord {
  std::string name;  // as the resolver writes it, e.g. "shop.test."
  int type = 1;
  std::string data;
  std::optional<std::uint32_t> ttl;
};

// A reply {"Status":status,"Answer":[…]} (no "Answer" key when `records` is empty).
std::string doh_reply_body(const std::vector<DohRecord>& records, std::uint32_t status = 0);

// A response that holds its head back until the server stops: the request runs into the
// client's time limit.
FixtureResponse stalled_response();

class FakeDohResolver {
 public:
  explicit FakeDohResolver(std::string host = "127.0.0.1", std::optional<TestTls> tls = std::nullopt);

  // The resolver endpoint: origin + "/dns-query".
  std::string url() const { return server_.url("/dns-query"); }

  // Scripted answers for one (name, type) pair; the name and type as the client sends them.
  void answer(const std::string& name, const std::string& type, const std::vector<DohRecord>& records,
              std::uint32_t status = 0);
  void reply(const std::string& name, const std::string& type, FixtureResponse response);

  struct Query {
    std::string name;
    std::string type;
    bool operator==(const Query&) const = default;
  };
  // The queries received, read from each request's query string, in arrival order.
  std::vector<Query> queries() const;
  FixtureServer& server() { return server_; }

 private:
  FixtureResponse respond(const ReceivedRequest& request) const;

  FixtureServer server_;
  mutable std::mutex mu_;
  std::map<std::pair<std::string, std::string>, FixtureResponse> replies_;
};

class FakeRdapServer {
 public:
  explicit FakeRdapServer(std::string host = "127.0.0.1", std::optional<TestTls> tls = std::nullopt);

  // The base URL a bootstrap registry names for this server: origin + "/rdap/".
  std::string base_url() const { return server_.url("/rdap/"); }
  // The answer to GET /rdap/domain/<domain>.
  void set_domain(const std::string& domain, FixtureResponse response);
  FixtureServer& server() { return server_; }

 private:
  FixtureServer server_;
};

class FakeRdapRegistry {
 public:
  explicit FakeRdapRegistry(std::string host = "127.0.0.1", std::optional<TestTls> tls = std::nullopt);

  // The registry's URL: origin + "/rdap/dns.json".
  std::string url() const { return server_.url("/rdap/dns.json"); }
  // Serves an RFC 9224 document whose "services" lists each (tlds, base URLs) entry.
  void set_services(const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>>& services);
  // Serves any response instead (a broken document, a stall, an error).
  void set_response(FixtureResponse response);
  // How often the registry was fetched.
  std::size_t fetches() const { return server_.hits("/rdap/dns.json"); }
  FixtureServer& server() { return server_; }

 private:
  FixtureServer server_;
};

}  // namespace palvin::testing
