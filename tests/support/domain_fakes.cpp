// The resolver, bootstrap registry and RDAP fakes of the domain lookup tests.
#include "support/domain_fakes.hpp"

#include <nlohmann/json.hpp>

#include "url/form_urlencoded.hpp"

namespace palvin::testing {

std::string doh_reply_body(const std::vector<DohRecord>& records, std::uint32_t status) {
  nlohmann::ordered_json reply;
  reply["Status"] = status;
  if (!records.empty()) {
    auto& answers = reply["Answer"] = nlohmann::ordered_json::array();
    for (const auto& r : records) {
      nlohmann::ordered_json a;
      a["name"] = r.name;
      a["type"] = r.type;
      if (r.ttl) a["TTL"] = *r.ttl;
      a["data"] = r.data;
      answers.push_back(std::move(a));
    }
  }
  return reply.dump();
}

FixtureResponse stalled_response() {
  FixtureResponse r = FixtureResponse::text(R"({"Status":0})", "application/dns-json");
  r.delay_head = std::chrono::milliseconds(60'000);
  return r;
}

FakeDohResolver::FakeDohResolver(std::string host, std::optional<TestTls> tls)
    : server_(std::move(host), std::move(tls)) {
  server_.set_handler("/dns-query", [this](const ReceivedRequest& r) { return respond(r); });
}

void FakeDohResolver::answer(const std::string& name, const std::string& type,
                             const std::vector<DohRecord>& records, std::uint32_t status) {
  reply(name, type, FixtureResponse::text(doh_reply_body(records, status), "application/dns-json"));
}

void FakeDohResolver::reply(const std::string& name, const std::string& type, FixtureResponse response) {
  std::lock_guard<std::mutex> g(mu_);
  replies_[{name, type}] = std::move(response);
}

namespace {

FakeDohResolver::Query query_of(const ReceivedRequest& request) {
  FakeDohResolver::Query q;
  const auto mark = request.target.find('?');
  if (mark == std::string::npos) return q;
  for (const auto& [k, v] : url::form_urlencoded_parse(request.target.substr(mark + 1))) {
    if (k == "name") q.name = v;
    if (k == "type") q.type = v;
  }
  return q;
}

}  // namespace

FixtureResponse FakeDohResolver::respond(const ReceivedRequest& request) const {
  const Query q = query_of(request);
  std::lock_guard<std::mutex> g(mu_);
  if (auto it = replies_.find({q.name, q.type}); it != replies_.end()) return it->second;
  return FixtureResponse::text(doh_reply_body({}, 3), "application/dns-json");
}

std::vector<FakeDohResolver::Query> FakeDohResolver::queries() const {
  std::vector<Query> out;
  for (const auto& r : server_.requests()) {
    if (r.path == "/dns-query") out.push_back(query_of(r));
  }
  return out;
}

FakeRdapServer::FakeRdapServer(std::string host, std::optional<TestTls> tls)
    : server_(std::move(host), std::move(tls)) {}

void FakeRdapServer::set_domain(const std::string& domain, FixtureResponse response) {
  server_.set("/rdap/domain/" + domain, std::move(response));
}

FakeRdapRegistry::FakeRdapRegistry(std::string host, std::optional<TestTls> tls)
    : server_(std::move(host), std::move(tls)) {}

void FakeRdapRegistry::set_services(
    const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>>& services) {
  nlohmann::ordered_json doc;
  doc["version"] = "1.0";
  doc["publication"] = "2026-12-01T00:00:00Z";
  auto& list = doc["services"] = nlohmann::ordered_json::array();
  for (const auto& [tlds, urls] : services) list.push_back({tlds, urls});
  set_response(FixtureResponse::text(doc.dump(), "application/json"));
}

void FakeRdapRegistry::set_response(FixtureResponse response) {
  server_.set("/rdap/dns.json", std::move(response));
}

}  // namespace palvin::testing
