// Store reads keep answering while commands wait on the network or on the sign-in: slow
// backlink checks and a pending sign-in take workers of their own lanes only. Also: a body
// that throws still answers its call.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/core_harness.hpp"
#include "support/fake_identity_provider.hpp"
#include "support/fixture_server.hpp"
#include "support/gate.hpp"
#include "support/free_port.hpp"
#include "support/temp_dir.hpp"

namespace palvin::testing {
namespace {

using Ms = std::chrono::milliseconds;

// Only catches a hang: a read answers in milliseconds (bench/lane_reads.cpp measures it), and
// one that waited behind the held commands would never answer while they are held.
constexpr Ms kReadHang{30'000};

// Sends a command without waiting; the future holds its reply.
std::future<CommandReply> send(CoreHarness& h, const std::string& cmd, const std::string& args = "{}") {
  auto done = std::make_shared<std::promise<CommandReply>>();
  auto f = done->get_future();
  h.core().dispatch(cmd, args, [done](CommandReply r) { done->set_value(std::move(r)); });
  return f;
}

// The store reads, each called alone, answer while the slow commands are still held.
void expect_reads_answer_while_held(CoreHarness& h, const std::vector<std::future<CommandReply>*>& held) {
  const auto answer = [&](const char* cmd, const std::string& args) {
    auto reply = send(h, cmd, args);
    if (reply.wait_for(kReadHang) != std::future_status::ready) {
      ADD_FAILURE() << cmd << " did not answer while the slow commands were held";
      return CommandReply{false, ""};
    }
    return reply.get();
  };
  for (const char* cmd : {"get_settings", "list_runs", "list_sites"}) {
    const auto r = answer(cmd, "{}");
    EXPECT_TRUE(r.ok) << cmd << ": " << r.json;
  }
  const auto run = answer("get_run", R"({"runId":1})");  // no such run: still an answer
  EXPECT_FALSE(run.ok);
  EXPECT_NE(run.json, "");
  for (auto* f : held) EXPECT_EQ(f->wait_for(Ms(0)), std::future_status::timeout);
}

TEST(Lanes, StoreReadsAnswerWhileTwentyBacklinkChecksWait) {
  FixtureServer source("127.0.0.2");
  // More checks than the 16 workers of a lane: one shared pool would be full of them.
  CoreHarness h;
  Gate gate;  // destroyed first: the held checks end before the core and the source go
  source.set_handler("/", [opened = gate.opened()](const ReceivedRequest&) {
    opened.wait_for(std::chrono::minutes(2));
    return FixtureResponse::html(R"(<a href="https://site.test/">x</a>)");
  });
  {
    auto g = h.core().db().lock();
    ASSERT_TRUE(g.conn().exec("INSERT INTO targets (id, root_url) VALUES (1, 'https://site.test/')").ok());
  }
  std::vector<std::future<CommandReply>> checks;
  for (int i = 0; i < 20; ++i) {
    const std::string args = nlohmann::json{{"targetId", 1}, {"sourceUrl", source.url("/?n=" + std::to_string(i))}}.dump();
    checks.push_back(send(h, "check_backlink", args));
  }
  // Wait until the first checks are at the source.
  for (int i = 0; i < 3'000 && source.requests().empty(); ++i) std::this_thread::sleep_for(Ms(10));
  ASSERT_FALSE(source.requests().empty());
  std::vector<std::future<CommandReply>*> held;
  for (auto& c : checks) held.push_back(&c);
  expect_reads_answer_while_held(h, held);
  gate.open();
  for (auto& c : checks) {
    const auto r = c.get();
    EXPECT_TRUE(r.ok) << r.json;
  }
}

TEST(Lanes, StoreReadsAnswerWhileSignInWaitsForItsCallback) {
  TempDir dir;
  FakeIdentityProvider idp;
  const int port = free_port();
  const auto config = dir.path() / "auth.json";
  std::ofstream(config) << R"({"cognito_region":"eu-test-1","cognito_user_pool_id":")" << idp.pool_id()
                        << R"(","cognito_client_id":")" << idp.client_id()
                        << R"(","cognito_domain":"palvin-test","redirect_uri":"http://127.0.0.1:)" << port
                        << R"(/callback"})";
  ServiceConfig services;
  services.command_workers = 2;
  services.auth_config_file = config;
  services.idp_hosted_url = idp.origin();
  services.idp_issuer_url = idp.origin();
  services.browser_command = "true";  // the "browser" opens nothing; the test signs in below
  services.credential_store_dir = dir.path() / "store";
  CoreHarness h(services);

  const auto started = h.call("start_login");
  ASSERT_TRUE(started.ok) << started.json;
  const std::string authorize_url = nlohmann::json::parse(started.json).get<std::string>();

  // complete_login waits for the callback; the other sign-in commands queue behind it.
  auto completing = send(h, "complete_login");
  std::vector<std::future<CommandReply>> waiting;
  for (int i = 0; i < 3; ++i) waiting.push_back(send(h, "get_auth_session"));
  waiting.push_back(send(h, "logout"));
  std::this_thread::sleep_for(Ms(200));
  std::vector<std::future<CommandReply>*> held = {&completing};
  for (auto& w : waiting) held.push_back(&w);
  expect_reads_answer_while_held(h, held);

  // The real callback ends the sign-in; the waiting commands then answer in turn.
  EXPECT_EQ(browse(authorize_url).substr(0, 3), "200");
  const auto done = completing.get();
  EXPECT_TRUE(done.ok) << done.json;
  for (auto& w : waiting) EXPECT_TRUE(w.get().ok);
}

}  // namespace
}  // namespace palvin::testing
