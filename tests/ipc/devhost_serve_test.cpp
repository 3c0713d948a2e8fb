// devhost serve: the embedded interface and the command envelope over loopback HTTP.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ipc/bridge.hpp"
#include "assets/assets.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace {

// Runs `devhost serve --port 0 --data DIR` and reads its PORT line.
class ServeProcess {
 public:
  explicit ServeProcess(const std::filesystem::path& data) {
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::string data_arg = data.string();
    const char* argv[] = {PALVIN_DEVHOST, "serve", "--port", "0", "--data", data_arg.c_str(), nullptr};
    if (posix_spawn(&pid_, PALVIN_DEVHOST, &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    out_ = fdopen(fds[0], "r");
    char line[64] = {};
    if (out_ && std::fgets(line, sizeof line, out_)) first_line_ = line;
    if (first_line_.starts_with("PORT=")) port_ = std::stoi(first_line_.substr(5));
  }
  ~ServeProcess() { stop(); }

  // Sends SIGTERM and returns the exit status (or -1).
  int stop() {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    if (out_) std::fclose(out_);
    out_ = nullptr;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  int port() const { return port_; }
  const std::string& first_line() const { return first_line_; }

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
  std::string first_line_;
  int port_ = 0;
};

// The element that loads the bridge, as a page would be written by hand.
constexpr std::string_view kBridgeTag = R"(<script src="/__ipc/bridge.js"></script>)";

class DevhostServe : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_GT(server_.port(), 0) << "first line: " << server_.first_line(); }
  httplib::Client client() { return httplib::Client("127.0.0.1", server_.port()); }
  httplib::Result post(const std::string& cmd, const std::string& body, httplib::Headers headers = {}) {
    return client().Post(("/__ipc/" + cmd).c_str(), headers, body, "application/json");
  }

  palvin::testing::TempDir dir_;
  ServeProcess server_{dir_.path()};
};

}  // namespace

// The served documents carry one more element, the bridge's script tag; every other byte
// is the embedded file's.
TEST_F(DevhostServe, ServesTheEmbeddedTable) {
  int documents = 0;
  for (const auto& entry : palvin::assets::embedded()) {
    auto res = client().Get(std::string(entry.path).c_str());
    ASSERT_TRUE(res) << entry.path;
    EXPECT_EQ(res->status, 200);
    const auto type = palvin::assets::content_type_for(entry.path);
    EXPECT_EQ(res->get_header_value("Content-Type"), type);
    std::string body = res->body;
    if (type == "text/html") {
      ++documents;
      const auto at = body.find(kBridgeTag);
      ASSERT_NE(at, std::string::npos) << entry.path;
      body.erase(at, kBridgeTag.size());
    }
    EXPECT_EQ(body, *palvin::assets::decompress(entry)) << entry.path;
  }
  EXPECT_GE(documents, 1);
  auto fallback = client().Get("/runs/42/findings");
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->body, client().Get("/index.html")->body);
  EXPECT_EQ(fallback->get_header_value("Content-Type"), "text/html");
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "palvin_audit.db"));
}

// A browser opened on the host finds window.__PALVIN_IPC__ defined when the app's module
// runs: the first script of the page is the bridge, a classic script, so it runs before
// the module scripts that follow it; on the app's own routes too.
TEST_F(DevhostServe, ThePageLoadsItsBridgeBeforeTheAppsScripts) {
  // The embedded page's own first script (a build without the interface embeds a page with none).
  const std::string embedded = palvin::assets::serve("/index.html").asset->body;
  const auto own = embedded.find("<script");
  const std::string app_script = own == std::string::npos ? std::string() : embedded.substr(own, embedded.find('>', own) - own);
  for (const char* path : {"/", "/index.html", "/runs/42/findings"}) {
    auto res = client().Get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 200) << path;
    const std::string& page = res->body;
    const auto first_script = page.find("<script");
    ASSERT_NE(first_script, std::string::npos) << path;
    EXPECT_EQ(page.compare(first_script, kBridgeTag.size(), kBridgeTag), 0) << path << ": " << page;
    EXPECT_EQ(page.find(kBridgeTag, first_script + 1), std::string::npos) << path << ": loaded twice";
    if (!app_script.empty()) {
      const auto app = page.find(app_script);
      ASSERT_NE(app, std::string::npos) << path;
      EXPECT_GT(app, first_script) << path;
    }
    EXPECT_LT(first_script, page.find("</head>")) << path;
  }
  // The tag's source is the bridge the host serves.
  auto bridge = client().Get(std::string(palvin::ipc::kHttpBridgePath).c_str());
  ASSERT_TRUE(bridge);
  EXPECT_EQ(bridge->status, 200);
  EXPECT_EQ(bridge->body, palvin::ipc::http_bridge_script());
}

TEST_F(DevhostServe, ServesTheBridgeScript) {
  auto res = client().Get("/__ipc/bridge.js");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->get_header_value("Content-Type"), "text/javascript");
  EXPECT_EQ(res->body, palvin::ipc::http_bridge_script());
}

TEST_F(DevhostServe, AnswersCommandsWithTheEnvelope) {
  auto ok = post("get_governor_state", "{}");
  ASSERT_TRUE(ok);
  auto v = nlohmann::json::parse(ok->body);
  EXPECT_EQ(v["ok"], true);
  EXPECT_EQ(v["value"]["mode"], "Polite");

  const std::pair<const char*, const char*> refusals[] = {
      {"get_run", "{}"},              // missing argument: a plain text
      {"get_run", "{\"runId\":\"x\"}"},  // mistyped argument: a plain text
      {"no_such_command", "{}"},
  };
  for (const auto& [cmd, body] : refusals) {
    auto res = post(cmd, body);
    ASSERT_TRUE(res) << cmd;
    auto e = nlohmann::json::parse(res->body);
    EXPECT_EQ(e["ok"], false) << res->body;
    EXPECT_TRUE(e["error"].is_string()) << res->body;
  }
  EXPECT_EQ(nlohmann::json::parse(post("no_such_command", "{}")->body)["error"], "Command no_such_command not found");

  // An AppError travels as its {"type", "message"} object.
  auto app_error = nlohmann::json::parse(post("complete_login", "{}")->body);
  EXPECT_EQ(app_error["ok"], false);
  EXPECT_TRUE(app_error["error"].is_object()) << app_error.dump();
  EXPECT_TRUE(app_error["error"]["type"].is_string());
}

TEST_F(DevhostServe, RefusesCallsFromOtherOrigins) {
  const std::string own = "http://127.0.0.1:" + std::to_string(server_.port());
  auto same = post("get_governor_state", "{}", {{"Origin", own}});
  ASSERT_TRUE(same);
  EXPECT_EQ(same->status, 200);

  for (const char* origin : {"http://evil.example", "null", "http://127.0.0.1:1"}) {
    auto res = post("get_governor_state", "{}", {{"Origin", origin}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 403) << origin;
    EXPECT_EQ(res->body.find("\"ok\""), std::string::npos) << origin;
  }
  auto rebound = post("get_governor_state", "{}", {{"Host", "evil.example"}});
  ASSERT_TRUE(rebound);
  EXPECT_EQ(rebound->status, 403);
}

TEST_F(DevhostServe, StopsCleanlyOnSigterm) {
  EXPECT_EQ(server_.stop(), 0);
}
