// The registration stage and the once-only bootstrap load against the loopback fakes.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "core/ip_address.hpp"
#include "domain/lookup_client.hpp"
#include "domain/registration.hpp"
#include "support/domain_fakes.hpp"
#include "support/gate.hpp"

namespace palvin::domain {
namespace {

using palvin::testing::FakeRdapRegistry;
using palvin::testing::FakeRdapServer;
using palvin::testing::FixtureResponse;
using namespace std::chrono_literals;

FixtureResponse rdap_json(std::string body, int status = 200) {
  FixtureResponse r = FixtureResponse::text(std::move(body), "application/rdap+json");
  r.status = status;
  return r;
}

struct Stage {
  ServiceConfig services;
  RdapBootstrap bootstrap;
  net::HttpClientHandle client;

  explicit Stage(const FakeRdapRegistry& registry) {
    services.rdap_bootstrap_url = registry.url();
    services.lookup_request_timeout = 2s;
    services.rdap_bootstrap_timeout = 2s;
    auto built = build_lookup_client(services);
    EXPECT_TRUE(built.ok());
    client = *built;
  }
  RegistrationStageResult run_stage(std::string_view domain) {
    const LookupRequests requests(*client);
    return run_registration_stage(domain, requests,
                                  [&]() -> RdapServiceList { return init_rdap_bootstrap(bootstrap, services, requests).services; });
  }
  std::optional<Registration> run(std::string_view domain) { return run_stage(domain).registration; }
};

TEST(RegistrationStage, AsksTheServerOfTheTopLevelDomain) {
  FakeRdapServer rdap;
  FakeRdapServer other;
  FakeRdapRegistry registry;
  // Upper case in the registry still matches; the base URL's trailing slashes all go.
  registry.set_services({{{"example"}, {other.base_url()}}, {{"TEST"}, {rdap.base_url() + "/"}}});
  rdap.set_domain("shop.test", rdap_json(R"({"handle":"SHOP-1","status":["active"]})"));
  rdap.set_domain("empty.test", rdap_json("{}"));
  rdap.set_domain("list.test", rdap_json("[1]"));
  rdap.set_domain("broken.test", rdap_json("{not json"));
  rdap.set_domain("gone.test", rdap_json(R"({"errorCode":404})", 404));
  rdap.set_domain("busy.test", rdap_json(R"({"errorCode":429})", 429));
  rdap.set_domain("moved.test", FixtureResponse::redirect("/rdap/domain/shop.test", 301));
  rdap.set_domain("huge.test", rdap_json("{\"handle\":\"" + std::string(2u * 1024u * 1024u, 'x') + "\"}"));
  Stage stage(registry);

  const auto shop = stage.run("shop.test");
  ASSERT_TRUE(shop.has_value());
  EXPECT_EQ(shop->handle, "SHOP-1");
  EXPECT_EQ(shop->statuses, std::vector<std::string>{"Active"});
  const auto request = rdap.server().requests().at(0);
  EXPECT_EQ(request.target, "/rdap/domain/shop.test");
  EXPECT_EQ(request.header("Accept"), "application/rdap+json, application/json");
  EXPECT_EQ(request.header("User-Agent"), "dudezodavar/0.1");

  // 200 with an empty object or a non-object: a Registration with nothing in it.
  EXPECT_EQ(stage.run("empty.test"), Registration{});
  EXPECT_EQ(stage.run("list.test"), Registration{});
  // Not JSON, an error status, a body over 2 MiB: nothing.
  EXPECT_EQ(stage.run("broken.test"), std::nullopt);
  EXPECT_EQ(stage.run("gone.test"), std::nullopt);
  EXPECT_EQ(stage.run("huge.test"), std::nullopt);
  EXPECT_EQ(stage.run("unknown.test"), std::nullopt);  // 404 of the fake
  // Redirects are followed.
  ASSERT_TRUE(stage.run("moved.test").has_value());
  EXPECT_EQ(stage.run("moved.test")->handle, "SHOP-1");

  // Every HTTP answer counts as one, whatever its status or body; only a record or a 404
  // tells anything of the name.
  struct Told {
    const char* domain;
    std::optional<std::uint16_t> status;
    bool tells;
  };
  const Told told[] = {
      {"shop.test", 200, true},    {"empty.test", 200, true},    {"gone.test", 404, true},
      {"unknown.test", 404, true}, {"broken.test", 200, false},  {"busy.test", 429, false},
      {"huge.test", std::nullopt, false},
  };
  for (const auto& t : told) {
    const auto got = stage.run_stage(t.domain);
    EXPECT_TRUE(got.answered) << t.domain;
    EXPECT_EQ(got.status, t.status) << t.domain;
    EXPECT_EQ(tells_of_the_name(got), t.tells) << t.domain;
  }

  // A top-level domain nobody serves: no request at all, and no answer.
  const auto before = rdap.server().requests().size() + other.server().requests().size();
  EXPECT_EQ(stage.run("shop.invalid"), std::nullopt);
  EXPECT_FALSE(stage.run_stage("shop.invalid").answered);
  EXPECT_FALSE(tells_of_the_name(stage.run_stage("shop.invalid")));
  EXPECT_EQ(rdap.server().requests().size() + other.server().requests().size(), before);
  EXPECT_EQ(registry.fetches(), 1u);
  // The bootstrap fetch sends no User-Agent of its own.
  EXPECT_EQ(registry.server().requests().at(0).header("User-Agent"), "");
}

TEST(RegistrationStage, AStalledRdapServerCostsOneRequestLimit) {
  FakeRdapServer rdap;
  FakeRdapRegistry registry;
  registry.set_services({{{"test"}, {rdap.base_url()}}});
  FixtureResponse stalled = rdap_json("{}");
  stalled.delay_head = 60s;
  rdap.set_domain("shop.test", stalled);
  Stage stage(registry);
  stage.services.lookup_request_timeout = 1s;
  auto built = build_lookup_client(stage.services);
  ASSERT_TRUE(built.ok());
  stage.client = *built;
  const auto stalled_stage = stage.run_stage("shop.test");
  EXPECT_EQ(stalled_stage.registration, std::nullopt);
  EXPECT_FALSE(stalled_stage.answered);
  EXPECT_EQ(rdap.server().hits("/rdap/domain/shop.test"), 1u);
}

TEST(RegistrationStage, ARefusedServerIsNoAnswer) {
  FakeRdapRegistry registry;
  registry.set_services({{{"test"}, {"http://127.0.0.1:9/rdap/"}}});
  Stage stage(registry);
  const auto got = stage.run_stage("shop.test");
  EXPECT_EQ(got.registration, std::nullopt);
  EXPECT_FALSE(got.answered);
  EXPECT_EQ(got.status, std::nullopt);
  EXPECT_FALSE(tells_of_the_name(got));
}

// The steady clock moved on by whatever a test adds.
struct ShiftedClock {
  std::shared_ptr<std::atomic<std::int64_t>> shift_ms = std::make_shared<std::atomic<std::int64_t>>(0);
  void advance(std::chrono::milliseconds d) const { *shift_ms += d.count(); }
  std::function<ServiceConfig::Clock::time_point()> fn() const {
    return [shift = shift_ms] { return ServiceConfig::Clock::now() + std::chrono::milliseconds(shift->load()); };
  }
};

// What a lookup starting now (on the clock of `services`) gets of the list.
BootstrapUse use_for_lookup(RdapBootstrap& bootstrap, const ServiceConfig& services) {
  auto client = build_lookup_client(services);
  EXPECT_TRUE(client.ok());
  const auto start = services.now();
  const LookupRequests lookup(**client, services.now, start, start + services.lookup_budget);
  return init_rdap_bootstrap(bootstrap, services, lookup);
}

RdapServiceList list_for_lookup(RdapBootstrap& bootstrap, const ServiceConfig& services) {
  return use_for_lookup(bootstrap, services).services;
}

std::size_t listed(RdapBootstrap& bootstrap, const ServiceConfig& services) {
  const RdapServiceList list = list_for_lookup(bootstrap, services);
  EXPECT_NE(list, nullptr);
  return list ? list->size() : 0;
}

TEST(RdapBootstrapLoad, ABrokenRegistryIsAskedAgainOnlyAMinuteLater) {
  FixtureResponse oversized = FixtureResponse::text(
      R"({"services":[[["test"],["http://127.0.0.1:9/"]]],"pad":")" + std::string(2u * 1024u * 1024u, 'p') + "\"}",
      "application/json");
  FixtureResponse stalled = FixtureResponse::text("{}", "application/json");
  stalled.delay_head = 60s;
  const FixtureResponse cases[] = {
      FixtureResponse::text("<html>not json</html>"),
      FixtureResponse::text(R"({"services":"none"})", "application/json"),
      FixtureResponse::text("[]", "application/json"),
      oversized,
      stalled,
  };
  for (const auto& response : cases) {
    FakeRdapRegistry registry;
    registry.set_response(response);
    ShiftedClock clock;
    ServiceConfig services;
    services.now = clock.fn();
    services.rdap_bootstrap_url = registry.url();
    services.rdap_bootstrap_timeout = 1s;
    RdapBootstrap bootstrap;
    EXPECT_EQ(listed(bootstrap, services), 0u);
    // The registry is mended; lookups within the minute still find the failed load.
    registry.set_services({{{"test"}, {"http://127.0.0.1:9/rdap/"}}});
    clock.advance(59s);
    EXPECT_EQ(listed(bootstrap, services), 0u);
    EXPECT_EQ(registry.fetches(), 1u);
    // A lookup starting a minute after the failed load loads again, and that list is kept.
    clock.advance(1s);
    EXPECT_EQ(listed(bootstrap, services), 1u);
    EXPECT_EQ(registry.fetches(), 2u);
    registry.set_response(response);
    clock.advance(600s);
    EXPECT_EQ(listed(bootstrap, services), 1u);
    EXPECT_EQ(registry.fetches(), 2u);
  }
}

TEST(RdapBootstrapLoad, ALookupKnowsWhetherItFetchedTheListAndWasAnswered) {
  FixtureResponse oversized = FixtureResponse::text(std::string(2u * 1024u * 1024u + 1u, ' '), "application/json");
  struct Case {
    const char* why;
    std::optional<FixtureResponse> response;  // nothing: the registry refuses connections
    bool answered;
  };
  const Case cases[] = {
      {"a list", FixtureResponse::text(R"({"services":[]})", "application/json"), true},
      {"a body that is no list", FixtureResponse::text("<html>not json</html>"), true},
      {"an error status", FixtureResponse::html("down", 500), true},
      {"a body over the cap", oversized, true},
      {"refused", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    FakeRdapRegistry registry;
    ServiceConfig services;
    services.rdap_bootstrap_url = registry.url();
    if (c.response) {
      registry.set_response(*c.response);
    } else {
      services.rdap_bootstrap_url = "http://127.0.0.1:9/rdap/dns.json";
    }
    RdapBootstrap bootstrap;
    const BootstrapUse first = use_for_lookup(bootstrap, services);
    EXPECT_TRUE(first.fetched);
    EXPECT_EQ(first.answered, c.answered);
    ASSERT_NE(first.services, nullptr);
    EXPECT_TRUE(first.services->empty());
    // The next lookup finds the failed load standing: it fetched nothing itself, and what the
    // load's request came to is its own.
    const BootstrapUse second = use_for_lookup(bootstrap, services);
    EXPECT_FALSE(second.fetched);
    EXPECT_EQ(second.answered, c.answered);
    EXPECT_EQ(second.services, first.services);
    EXPECT_EQ(registry.fetches(), c.response ? 1u : 0u);
  }
}

// What a lookup's requests count after it asked `bootstrap` for the list.
struct CountedUse {
  BootstrapUse use;
  std::size_t sent = 0;
  std::string lookup_failure;
  std::string proxy_failure;
  std::string wait_failure;
};

CountedUse counted_use(RdapBootstrap& bootstrap, const ServiceConfig& services, const LookupRequests& lookup) {
  CountedUse out;
  out.use = init_rdap_bootstrap(bootstrap, services, lookup);
  out.sent = lookup.sent();
  out.lookup_failure = lookup.lookup_failure();
  out.proxy_failure = lookup.proxy_failure();
  out.wait_failure = lookup.wait_failure();
  return out;
}

// A failed load stands for a minute, and every lookup that finds it counts its request as its
// own, as the lookup that made it did: the same request unanswered, the same name that could
// not be looked up, the same proxy. A list that loaded is kept and counts as no request.
TEST(RdapBootstrapLoad, ALookupThatFindsAFailedLoadStandingCountsItsRequest) {
  enum class List { Refused, NameHangs, ProxyRefused, Lists };
  struct Case {
    const char* why;
    List list;
    std::size_t sent_by_the_next;  // requests the next lookup counts
  };
  const Case cases[] = {
      {"the list's port refuses", List::Refused, 1},
      {"the list's name hangs", List::NameHangs, 0},
      {"the list's proxy refuses", List::ProxyRefused, 1},
      {"the list loads", List::Lists, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    FakeRdapRegistry registry;
    registry.set_services({{{"test"}, {"http://127.0.0.1:9/rdap/"}}});
    const auto release = std::make_shared<palvin::testing::Gate>();
    ServiceConfig services;
    services.rdap_bootstrap_timeout = 1s;
    services.rdap_bootstrap_url = registry.url();
    services.resolve_host = [released = release->opened()](const std::string& host, std::uint16_t) {
      if (host == "registry.test") released.wait();
      return std::vector<IpAddress>{IpAddress::v4_of(127, 0, 0, 1)};
    };
    if (c.list == List::Refused) services.rdap_bootstrap_url = "http://127.0.0.1:9/rdap/dns.json";
    if (c.list == List::NameHangs) services.rdap_bootstrap_url = "http://registry.test:9/rdap/dns.json";
    if (c.list == List::ProxyRefused) services.proxy_environment.variables = {{"http_proxy", "http://127.0.0.1:9"}};
    auto client = build_lookup_client(services);
    ASSERT_TRUE(client.ok());
    RdapBootstrap bootstrap;
    const LookupRequests first_lookup(**client, services.now, services.now(), services.now() + 30s);
    const CountedUse first = counted_use(bootstrap, services, first_lookup);
    const LookupRequests next_lookup(**client, services.now, services.now(), services.now() + 30s);
    const CountedUse next = counted_use(bootstrap, services, next_lookup);

    EXPECT_FALSE(next.use.fetched);
    ASSERT_NE(next.use.services, nullptr);
    EXPECT_EQ(next.use.services, first.use.services);
    EXPECT_EQ(next.sent, c.sent_by_the_next);
    if (c.list == List::Lists) {
      EXPECT_EQ(next.use.services->size(), 1u);
      EXPECT_TRUE(next.lookup_failure.empty() && next.proxy_failure.empty());
      continue;
    }
    EXPECT_TRUE(next.use.services->empty());
    EXPECT_EQ(next.sent, first.sent);
    EXPECT_EQ(next.lookup_failure, first.lookup_failure);
    EXPECT_EQ(next.proxy_failure, first.proxy_failure);
    EXPECT_EQ(!next.lookup_failure.empty(), c.list == List::NameHangs);
    EXPECT_EQ(!next.proxy_failure.empty(), c.list == List::ProxyRefused);
  }
}

// Where a caller's deadline leaves it: while another caller's load is under way it stops
// waiting and gets no list; with no load under way it starts none. The load under way is not
// disturbed, and its list is kept for the callers after it.
TEST(RdapBootstrapShare, ACallerOutOfTimeGetsNoListAndSaysWhere) {
  using Clock = ServiceConfig::Clock;
  RdapBootstrap bootstrap;
  const auto loading = std::make_shared<palvin::testing::Gate>();
  const auto release = std::make_shared<palvin::testing::Gate>();
  std::atomic<int> loads{0};
  const RdapBootstrap::RequestLoader held_load = [&, released = release->opened()] {
    ++loads;
    loading->open();
    released.wait();
    RequestOutcome sent;
    sent.sent = true;
    return RdapBootstrap::Load{std::vector<RdapService>{{{"test"}, "http://127.0.0.1:9/rdap/"}},
                               RdapBootstrap::LoadRequest{sent, true}};
  };
  const auto now = [] { return Clock::now(); };
  auto loader = std::async(std::launch::async, [&] { return bootstrap.share(held_load, {now, now(), now() + 60s}); });
  loading->opened().wait();
  // The clock of a caller whose deadline has passed by the time it looks.
  const Clock::time_point t0 = Clock::now();
  const auto late = [t0] { return t0 + 2s; };
  const RdapBootstrap::Shared waiter = bootstrap.share(held_load, {late, t0, t0 + 1s});
  EXPECT_EQ(waiter.services, nullptr);
  EXPECT_EQ(waiter.request, std::nullopt);
  EXPECT_EQ(waiter.missed, RdapBootstrap::Missed::WaitingForALoad);
  release->open();
  const RdapBootstrap::Shared loaded = loader.get();
  ASSERT_NE(loaded.services, nullptr);
  EXPECT_EQ(loaded.missed, RdapBootstrap::Missed::Nothing);
  EXPECT_EQ(loads.load(), 1);

  RdapBootstrap fresh;
  const RdapBootstrap::Shared early = fresh.share(held_load, {late, t0, t0 + 1s});
  EXPECT_EQ(early.services, nullptr);
  EXPECT_EQ(early.missed, RdapBootstrap::Missed::BeforeALoad);
  EXPECT_EQ(loads.load(), 1);
  // A list that stands is had whatever the time.
  EXPECT_EQ(bootstrap.share(held_load, {late, t0, t0 + 1s}).services, loaded.services);
}

// A lookup whose time went in waiting for another lookup's load of the list counts a request
// that went unanswered, named by its budget; one that had no time left to start a load sent
// nothing (as a request its spent budget skips).
TEST(RdapBootstrapLoad, ALookupOutOfTimeWaitingForTheListCountsItUnanswered) {
  using Clock = ServiceConfig::Clock;
  ServiceConfig services;
  services.rdap_bootstrap_url = "http://127.0.0.1:9/rdap/dns.json";
  auto client = build_lookup_client(services);
  ASSERT_TRUE(client.ok());
  const Clock::time_point t0 = Clock::now();
  const auto late = [t0] { return t0 + 3s; };
  for (const bool load_under_way : {true, false}) {
    SCOPED_TRACE(load_under_way ? "waiting for another's load" : "no load under way");
    RdapBootstrap bootstrap;
    const auto loading = std::make_shared<palvin::testing::Gate>();
    const auto release = std::make_shared<palvin::testing::Gate>();
    const RdapBootstrap::RequestLoader held_load = [loading, released = release->opened()] {
      loading->open();
      released.wait();
      return RdapBootstrap::Load{std::vector<RdapService>{}, std::nullopt};
    };
    std::future<RdapBootstrap::Shared> other;
    if (load_under_way) {
      other = std::async(std::launch::async, [&] {
        return bootstrap.share(held_load, {[] { return Clock::now(); }, Clock::now(), Clock::now() + 60s});
      });
      loading->opened().wait();
    }
    const LookupRequests lookup(**client, late, t0, t0 + 2s);
    const CountedUse got = counted_use(bootstrap, services, lookup);
    release->open();
    if (other.valid()) other.get();
    EXPECT_EQ(got.use.services, nullptr);
    EXPECT_FALSE(got.use.fetched);
    EXPECT_FALSE(got.use.answered);
    // Out of time with no load under way, it sent nothing, as a request with no time left sends nothing.
    EXPECT_EQ(got.sent, load_under_way ? 1u : 0u);
    EXPECT_EQ(got.wait_failure, load_under_way ? "The registry list could not be loaded within 2 seconds." : "");
    EXPECT_TRUE(got.lookup_failure.empty() && got.proxy_failure.empty());
  }
}

// A lookup that waited for another's load of the list counts that load's request as its own:
// it shares the list, and with it the name that could not be looked up, the request that
// went out unanswered or the registry's answer.
TEST(RdapBootstrapLoad, ALookupThatWaitedForAnothersLoadCountsItsRequest) {
  using Clock = ServiceConfig::Clock;
  struct Case {
    const char* why;
    bool hangs;    // the resolver never answers for registry.test, else it gives 127.0.0.1
    bool serves;   // the registry there answers 500, else its port refuses connections
    std::size_t sent;
    bool answered;
    const char* lookup_failure;
  };
  const Case cases[] = {
      {"the list's name hangs", true, false, 0, false, "The name registry.test could not be looked up within 1 second."},
      {"the list's port refuses", false, false, 1, false, ""},
      {"the list answers 500", false, true, 1, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    FakeRdapRegistry registry;
    registry.set_response(FixtureResponse::html("down", 500));
    const auto port = c.serves ? registry.url().substr(registry.url().rfind(':')) : std::string(":9/rdap/dns.json");
    // Opened when the first lookup's fetch looks the registry's name up (its load is under
    // way), when the second lookup waits for that load, and at the end of the test.
    const auto resolving = std::make_shared<palvin::testing::Gate>();
    const auto waiting = std::make_shared<palvin::testing::Gate>();
    const auto release = std::make_shared<palvin::testing::Gate>();
    ServiceConfig services;
    services.rdap_bootstrap_url = "http://registry.test" + port;
    services.rdap_bootstrap_timeout = 1s;
    services.resolve_host = [resolving, waited = waiting->opened(), released = release->opened(),
                             hangs = c.hangs](const std::string&, std::uint16_t) {
      resolving->open();
      waited.wait();
      if (hangs) released.wait();
      return std::vector<IpAddress>{IpAddress::v4_of(127, 0, 0, 1)};
    };
    // The first lookup's clock stands still until the second one waits, so that its fetch
    // cannot end before; then, for a name that hangs, it is past the fetch's limit.
    const auto t0 = Clock::now();
    services.now = [t0, waited = waiting->opened(), hangs = c.hangs] {
      const bool on = waited.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
      return on && hangs ? Clock::now() + 10s : t0;
    };
    auto first_client = build_lookup_client(services);
    auto second_client = build_lookup_client(services);
    ASSERT_TRUE(first_client.ok() && second_client.ok());
    RdapBootstrap bootstrap;
    const LookupRequests first(**first_client, services.now, t0, t0 + services.lookup_budget);
    auto first_use = std::async(std::launch::async, [&] { return init_rdap_bootstrap(bootstrap, services, first); });
    resolving->opened().wait();
    const auto second_now = [waiting] {
      waiting->open();
      return Clock::now();
    };
    const LookupRequests second(**second_client, second_now, Clock::now(), Clock::now() + 30s);
    const BootstrapUse got = init_rdap_bootstrap(bootstrap, services, second);
    const BootstrapUse loaded = first_use.get();

    EXPECT_EQ(loaded.fetched, c.sent == 1u);
    EXPECT_FALSE(got.fetched);
    ASSERT_NE(got.services, nullptr);
    EXPECT_EQ(got.services, loaded.services);
    EXPECT_TRUE(got.services->empty());
    EXPECT_EQ(registry.fetches(), c.serves ? 1u : 0u);
    for (const auto& [lookup, use] : {std::pair{&first, loaded}, std::pair{&second, got}}) {
      EXPECT_EQ(lookup->sent(), c.sent);
      EXPECT_EQ(lookup->lookup_failure(), c.lookup_failure);
      EXPECT_EQ(use.answered, c.answered);
    }
  }
}

TEST(RdapBootstrapLoad, ALoadCutShortByTheLookupsTimeIsNoFailure) {
  FakeRdapRegistry registry;
  FixtureResponse stalled = FixtureResponse::text("{}", "application/json");
  stalled.delay_head = 60s;
  registry.set_response(stalled);
  ServiceConfig services;
  services.rdap_bootstrap_url = registry.url();
  services.lookup_budget = 300ms;
  RdapBootstrap bootstrap;
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(list_for_lookup(bootstrap, services), nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);  // not the load's own 15 s
  // The next lookup, with time enough, loads at once.
  registry.set_services({{{"test"}, {"http://127.0.0.1:9/rdap/"}}});
  services.lookup_budget = 30s;
  EXPECT_EQ(listed(bootstrap, services), 1u);
  EXPECT_EQ(registry.fetches(), 2u);
}

TEST(RdapBootstrapLoad, AnUnreachableRegistryGivesAnEmptyList) {
  ServiceConfig services;
  services.rdap_bootstrap_url = "http://127.0.0.1:9/rdap/dns.json";
  EXPECT_TRUE(load_rdap_bootstrap(services).empty());
  ServiceConfig missing_ca;
  missing_ca.extra_ca_file = "/nonexistent/ca.pem";
  EXPECT_TRUE(load_rdap_bootstrap(missing_ca).empty());
}

TEST(RdapBootstrapLoad, CallersDuringTheLoadWaitForItAndShareIt) {
  FakeRdapRegistry registry;
  registry.set_services({{{"test"}, {"http://127.0.0.1:9/rdap/"}}});
  ServiceConfig services;
  services.rdap_bootstrap_url = registry.url();
  RdapBootstrap bootstrap;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> loads{0};
  auto slow_load = [&]() -> std::optional<std::vector<RdapService>> {
    ++loads;
    released.wait();  // hold the load open while the other callers arrive
    return load_rdap_bootstrap(services);
  };
  const auto now = [] { return ServiceConfig::Clock::now(); };
  const RdapBootstrap::Caller patient{now, now(), now() + 60s};
  std::vector<std::future<std::size_t>> callers;
  for (int i = 0; i < 4; ++i) {
    callers.push_back(std::async(std::launch::async, [&] { return bootstrap.services(slow_load, patient)->size(); }));
  }
  std::this_thread::sleep_for(100ms);
  for (auto& c : callers) EXPECT_EQ(c.wait_for(0ms), std::future_status::timeout);
  // A lookup whose time runs out meanwhile stops waiting at its deadline, with no list.
  const auto t0 = now();
  EXPECT_EQ(bootstrap.services(slow_load, {now, t0, t0 + 300ms}), nullptr);
  EXPECT_GE(now() - t0, 300ms);
  EXPECT_LT(now() - t0, 5s);  // not until the load ends
  release.set_value();
  for (auto& c : callers) EXPECT_EQ(c.get(), 1u);
  EXPECT_EQ(loads.load(), 1);
  EXPECT_EQ(registry.fetches(), 1u);
  // A lookup already out of time starts no load.
  RdapBootstrap fresh;
  const auto t1 = now();
  EXPECT_EQ(fresh.services(slow_load, {now, t1 - 30s, t1}), nullptr);
  EXPECT_EQ(loads.load(), 1);
}

}  // namespace
}  // namespace palvin::domain
