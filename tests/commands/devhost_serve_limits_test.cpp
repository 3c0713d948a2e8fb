// `devhost serve` under hostile and slow clients on loopback: chunked bodies past 16 MiB,
// heads that never complete, many slow clients at once, and store reads while slow
// commands run.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "db/db_state.hpp"
#include "support/devhost_serve_process.hpp"
#include "support/fixture_server.hpp"
#include "support/gate.hpp"
#include "support/raw_client.hpp"
#include "support/temp_dir.hpp"

namespace palvin::testing {
namespace {

using Ms = std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

constexpr std::size_t kLimit = 16 * 1024 * 1024;

Ms since(SteadyClock::time_point start) {
  return std::chrono::duration_cast<Ms>(SteadyClock::now() - start);
}

std::string chunked_head(int port) {
  return fmt::format(
      "POST /__ipc/get_settings HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nContent-Type: application/json\r\n"
      "Transfer-Encoding: chunked\r\n\r\n",
      port);
}

// `body` as chunks of at most 1 MiB, without the last (empty) chunk.
std::string chunks_of(std::string_view body) {
  std::string out;
  while (!body.empty()) {
    const std::size_t n = std::min<std::size_t>(body.size(), 1024 * 1024);
    out += fmt::format("{:x}\r\n", n);
    out.append(body.substr(0, n));
    out += "\r\n";
    body.remove_prefix(n);
  }
  return out;
}

class ServeLimits : public ::testing::Test {
 protected:
  TempDir dir_;
};

TEST_F(ServeLimits, ChunkedBodyAtTheLimitIsReadAndOnePastIsRefusedAtOnce) {
  DevhostServeProcess serve(PALVIN_DEVHOST, dir_.path() / "data");
  ASSERT_GT(serve.port(), 0);
  const std::string prefix = R"({"pad":")";
  const std::string body = prefix + std::string(kLimit - prefix.size() - 2, 'x') + "\"}";
  ASSERT_EQ(body.size(), kLimit);

  RawClient at(serve.port());
  ASSERT_TRUE(at.connected());
  ASSERT_TRUE(at.send_all(chunked_head(serve.port()) + chunks_of(body) + "0\r\n\r\n"));
  const std::string ok = at.read_for(Ms(20'000));
  EXPECT_TRUE(ok.starts_with("HTTP/1.1 200 ")) << ok.substr(0, 200);

  // One byte past the limit, and the body not even ended: the refusal comes without waiting.
  RawClient over(serve.port());
  ASSERT_TRUE(over.connected());
  ASSERT_TRUE(over.send_all(chunked_head(serve.port()) + chunks_of(body) + "1\r\nx\r\n"));
  const std::string refused = over.read_for(Ms(5'000));  // far less than the server would wait for more
  EXPECT_TRUE(refused.starts_with("HTTP/1.1 413 ")) << refused.substr(0, 200);
}

TEST_F(ServeLimits, BodyFramingTable) {
  DevhostServeProcess serve(PALVIN_DEVHOST, dir_.path() / "data");
  ASSERT_GT(serve.port(), 0);
  struct Case {
    const char* why;
    std::string framing;  // header lines after Host, then the body as sent
    const char* status;
  };
  const Case cases[] = {
      {"chunk extension and trailer", "Transfer-Encoding: chunked\r\n\r\n2;x=1\r\n{}\r\n0\r\nX-T: 1\r\n\r\n", "200"},
      {"chunk coding named in another case", "Transfer-Encoding: Chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n", "200"},
      {"size that is not hexadecimal", "Transfer-Encoding: chunked\r\n\r\nzz\r\n{}\r\n0\r\n\r\n", "400"},
      {"chunk size beyond 64 bits", "Transfer-Encoding: chunked\r\n\r\n1ffffffffffffffff\r\n", "400"},
      {"chunk data longer than its size", "Transfer-Encoding: chunked\r\n\r\n2\r\n{}xx\r\n0\r\n\r\n", "400"},
      {"another transfer coding", "Transfer-Encoding: gzip\r\n\r\n", "400"},
      {"length and chunked together", "Content-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n", "400"},
      {"two different lengths", "Content-Length: 2\r\nContent-Length: 3\r\n\r\n{}", "400"},
      {"declared length past the limit", "Content-Length: 16777217\r\n\r\n{", "413"},
      {"plain length", "Content-Length: 2\r\n\r\n{}", "200"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    RawClient client(serve.port());
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send_all(
        fmt::format("POST /__ipc/get_settings HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n{}", serve.port(), c.framing)));
    const std::string answer = client.read_for(Ms(5'000));
    EXPECT_TRUE(answer.starts_with(std::string("HTTP/1.1 ") + c.status + " ")) << answer.substr(0, 100);
  }
}

TEST_F(ServeLimits, HeadNotCompleteWithinTenSecondsIsDropped) {
  DevhostServeProcess serve(PALVIN_DEVHOST, dir_.path() / "data");
  ASSERT_GT(serve.port(), 0);
  RawClient slow(serve.port());
  ASSERT_TRUE(slow.connected());
  const auto start = SteadyClock::now();
  ASSERT_TRUE(slow.send_all("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
  // One more header line every half second, never the blank line that ends the head.
  while (!slow.peer_closed() && since(start) < Ms(15'000)) {
    slow.send_all("X-Slow: 1\r\n");
    std::this_thread::sleep_for(Ms(500));
  }
  EXPECT_TRUE(slow.peer_closed());
  EXPECT_GE(since(start), Ms(9'500));
  EXPECT_LT(since(start), Ms(14'000));  // dropped at its deadline, not left open
}

TEST_F(ServeLimits, SixtyFourSlowClientsDoNotDelayANormalRequest) {
  DevhostServeProcess serve(PALVIN_DEVHOST, dir_.path() / "data");
  ASSERT_GT(serve.port(), 0);
  std::vector<std::unique_ptr<RawClient>> slow;
  for (int i = 0; i < 64; ++i) {
    slow.push_back(std::make_unique<RawClient>(serve.port()));
    ASSERT_TRUE(slow.back()->connected());
    slow.back()->send_all("POST /__ipc/get_settings HTTP/1.1\r\n");
  }
  std::atomic<bool> done{false};
  std::thread dripper([&] {
    for (int round = 0; round < 4 && !done; ++round) {
      for (auto& c : slow) c->send_all("X-Drip: 1\r\n");
      for (int i = 0; i < 20 && !done; ++i) std::this_thread::sleep_for(Ms(100));
    }
  });
  std::this_thread::sleep_for(Ms(500));
  // Answered within the read time-out, half the slow clients' head deadline: not after them.
  httplib::Client client("127.0.0.1", serve.port());
  client.set_read_timeout(5, 0);
  for (const char* path : {"/__ipc/bridge.js", "/"}) {
    const auto res = client.Get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 200);
  }
  const auto res = client.Post("/__ipc/get_settings", "{}", "application/json");
  ASSERT_TRUE(res);
  EXPECT_TRUE(res->body.starts_with(R"({"ok":true,)"));
  done = true;
  dripper.join();
}

TEST_F(ServeLimits, StoreReadsAnswerWhileTwentyBacklinkChecksWait) {
  {
    auto db = db::open_database(dir_.path() / "data");
    ASSERT_TRUE(db.ok());
    auto g = (*db)->lock();
    ASSERT_TRUE(g.conn().exec("INSERT INTO targets (id, root_url) VALUES (1, 'https://site.test/')").ok());
  }
  FixtureServer source("127.0.0.2");
  DevhostServeProcess serve(PALVIN_DEVHOST, dir_.path() / "data");
  ASSERT_GT(serve.port(), 0);
  // The source answers only once the reads have answered.
  Gate reads_done;
  source.set_handler("/", [opened = reads_done.opened()](const ReceivedRequest&) {
    opened.wait_for(std::chrono::minutes(2));
    return FixtureResponse::html(R"(<a href="https://site.test/">x</a>)");
  });

  std::vector<std::thread> checks;
  std::atomic<int> answered{0};
  for (int i = 0; i < 20; ++i) {
    checks.emplace_back([&, i] {
      httplib::Client c("127.0.0.1", serve.port());
      c.set_read_timeout(60, 0);
      const std::string args =
          nlohmann::json{{"targetId", 1}, {"sourceUrl", source.url("/?n=" + std::to_string(i))}}.dump();
      const auto r = c.Post("/__ipc/check_backlink", args, "application/json");
      if (r && r->body.starts_with(R"({"ok":true,)")) ++answered;
    });
  }
  // The source's server runs at least 8 handlers at once; the other checks wait in its queue.
  for (int i = 0; i < 3'000 && source.requests().size() < 8; ++i) std::this_thread::sleep_for(Ms(10));
  EXPECT_GE(source.requests().size(), 8u);
  // The reads answer while every check still waits (a read behind them would wait as long).
  httplib::Client client("127.0.0.1", serve.port());
  client.set_read_timeout(30, 0);
  for (const char* cmd : {"get_settings", "list_runs", "list_sites"}) {
    const auto res = client.Post(std::string("/__ipc/") + cmd, "{}", "application/json");
    EXPECT_TRUE(res && res->body.starts_with(R"({"ok":true,)")) << cmd << ": " << (res ? res->body : "no answer");
  }
  EXPECT_EQ(answered.load(), 0);
  reads_done.open();  // and the checks are joined: no early return above
  for (auto& t : checks) t.join();
  EXPECT_EQ(answered.load(), 20);
}

}  // namespace
}  // namespace palvin::testing
