// Sign-in through the dev host and its switches: the start-up lines on standard error, and
// a whole sign-in against the fake provider with a browser command and a file store, a
// restart on the same store, and sign-out.
#include <gtest/gtest.h>

#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "auth/auth_config.hpp"
#include "auth/credential_store.hpp"
#include "auth/file_store.hpp"
#include "auth_fixture.hpp"
#include "support/run_command.hpp"

// Passed to posix_spawn, so the served host inherits the test's environment.
extern char** environ;

namespace palvin::testing {
namespace {

// PALVIN_DEVHOST is defined at build time as the path of the dev host executable.
std::string devhost() { return PALVIN_DEVHOST; }

// Each case runs the host twice: once keeping only standard output, for the session view, and once
// keeping only standard error, for the start-up line. A missing or ill-typed file reports a
// degraded start. A bare-path redirect is silently not configured.
TEST(DevhostSignIn, StartupLinesOnStandardError) {
  TempDir dir;
  struct Case {
    const char* name;
    std::optional<std::string> file;
    std::string want_stderr;
    std::string want_view;
  };
  const std::vector<Case> cases = {
      {"no file", std::nullopt, "auth init degraded: auth.json configuration not found\n",
       R"({"authenticated":false,"configured":false,"email":null,"groups":[]})"},
      {"number for a string",
       R"({"cognito_region":"r","cognito_user_pool_id":1,"cognito_client_id":"c","cognito_domain":"d","redirect_uri":"x"})",
       "auth init degraded: invalid type: integer `1`, expected a string\n",
       R"({"authenticated":false,"configured":false,"email":null,"groups":[]})"},
      {"bare-path redirect",
       R"({"cognito_region":"r","cognito_user_pool_id":"p","cognito_client_id":"c","cognito_domain":"d","redirect_uri":"/cb"})",
       "", R"({"authenticated":false,"configured":false,"email":null,"groups":[]})"},
      {"usable", R"({"cognito_region":"r","cognito_user_pool_id":"p","cognito_client_id":"c","cognito_domain":"d","redirect_uri":"http://127.0.0.1:9/cb"})",
       "", R"({"authenticated":false,"configured":true,"email":null,"groups":[]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto cfg = dir.path() / (std::string(c.name) + ".json");
    if (c.file) write_file(cfg, *c.file);
    const std::string base = devhost() + " invoke get_auth_session '{}' --data " + dir.path().string() +
                             " --credential-store " + (dir.path() / "store").string() + " --auth-config '" +
                             cfg.string() + "'";
    EXPECT_EQ(run_command(base + " 2>/dev/null").out, c.want_view + "\n");
    // Redirections apply left to right: standard error first joins the captured pipe, then
    // standard output is discarded, so out holds only standard error.
    EXPECT_EQ(run_command(base + " 2>&1 >/dev/null").out, c.want_stderr);
  }
  // A malformed origin switch prints its message.
  EXPECT_EQ(run_command(devhost() + " invoke get_auth_session '{}' --data " + dir.path().string() +
                        " --idp-hosted-url not-an-origin 2>&1")
                .out,
            "--idp-hosted-url needs an http or https origin: not-an-origin\n");
}

// The build folder holds the shipped resources/auth.json beside its executables: a copy started
// from another working folder reads it there (placeholders: not configured, nothing reported).
TEST(DevhostSignIn, BuildCopyReadsTheConfigurationBesideItsExecutable) {
  TempDir dir;
  const auto beside = std::filesystem::path(devhost()).parent_path() / "resources" / "auth.json";
  const auto shipped = auth::load_auth_config({beside});
  ASSERT_TRUE(shipped.ok()) << beside;
  EXPECT_EQ(shipped.value(), auth::load_auth_config({std::filesystem::path(PALVIN_SOURCE_DIR) / "resources" / "auth.json"}).value());
  // Runs from an empty folder with a relative --data and no --auth-config, so the configuration
  // can only come from beside the executable.
  EXPECT_EQ(run_command("cd '" + dir.path().string() + "' && " + devhost() +
                        " invoke get_auth_session '{}' --data data 2>&1")
                .out,
            R"({"authenticated":false,"configured":false,"email":null,"groups":[]})"
            "\n");
}

// `devhost serve` with extra switches; stopped with SIGTERM.
class ServedHost {
 public:
  ServedHost(const std::filesystem::path& data, const std::vector<std::string>& switches) {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    // --port 0 lets the system choose the port, which the host then announces as "PORT=<n>" on its
    // first output line.
    std::vector<std::string> args = {devhost(), "serve", "--port", "0", "--data", data.string()};
    args.insert(args.end(), switches.begin(), switches.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    // The child keeps only the write end as its standard output. The parent closes its own write
    // end after spawning, so a read sees end of file if the child exits.
    posix_spawn_file_actions_addclose(&fa, out[0]);
    if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) throw std::runtime_error("spawn");
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    std::string line;
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    out_ = out[0];
    // rfind at position 0 tests whether the line starts with "PORT=".
    if (line.rfind("PORT=", 0) != 0) throw std::runtime_error("devhost printed " + line);
    port_ = std::stoi(line.substr(5));
  }
  // SIGTERM stops the host and waitpid reaps it, so the store is settled before later checks read
  // it.
  ~ServedHost() {
    ::kill(pid_, SIGTERM);
    int st = 0;
    ::waitpid(pid_, &st, 0);
    ::close(out_);
  }
  // The reply envelope of one command.
  nlohmann::json call(const std::string& cmd) {
    httplib::Client c("127.0.0.1", port_);
    // A long read timeout, because complete_login waits for the browser callback.
    c.set_read_timeout(90, 0);
    // Every command is a POST to /__ipc/<name> with an empty JSON argument object. The reply
    // envelope holds "ok" plus either "value" or "error".
    auto r = c.Post(("/__ipc/" + cmd).c_str(), "{}", "application/json");
    if (!r) throw std::runtime_error("no reply to " + cmd);
    return nlohmann::json::parse(r->body);
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int port_ = 0;
};

TEST(DevhostSignIn, SignInRestartAndSignOut) {
  AuthRig rig;
  const auto url_file = rig.dir.path() / "opened-url";
  const auto script = rig.dir.path() / "browser.sh";
  // The browser command is a script that writes its first argument to url_file instead of opening
  // a browser.
  write_file(script, "#!/bin/sh\nprintf '%s' \"$1\" > '" + url_file.string() + "'\n");
  const auto store_dir = rig.dir.path() / "store";
  const std::vector<std::string> switches = {
      "--auth-config",   (rig.dir.path() / "auth.json").string(),
      "--idp-hosted-url", rig.idp.origin(),
      "--idp-issuer-url", rig.idp.origin(),
      "--browser-command", "sh " + script.string(),
      "--credential-store", store_dir.string(),
  };
  {
    // The host lives only in this scope, so its destructor stops it before the store is inspected.
    ServedHost host(rig.dir.path() / "data", switches);
    auto started = host.call("start_login");
    ASSERT_TRUE(started["ok"].get<bool>()) << started.dump();
    const std::string url = started["value"].get<std::string>();
    // The command received the authorize URL as its one argument.
    std::string opened;
    for (int i = 0; i < 3'000 && opened.empty(); ++i) {  // up to 30 s: the host starts a shell
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      std::ifstream in(url_file);
      std::getline(in, opened);
    }
    EXPECT_EQ(opened, url);
    // A second start_login while one is pending is refused with a message.
    EXPECT_EQ(host.call("start_login")["error"]["message"], "Sign-in is already in progress.");
    // browse plays the browser against the fake provider and delivers the callback to the host's
    // listener; the reply must start with status 200.
    EXPECT_EQ(browse(opened).substr(0, 3), "200");
    auto done = host.call("complete_login");
    ASSERT_TRUE(done["ok"].get<bool>()) << done.dump();
    EXPECT_EQ(done["value"].dump(),
              R"({"authenticated":true,"configured":true,"email":"ada@example.test","groups":["editors","admins"]})");
  }
  auth::FileCredentialStore store(store_dir);
  // The session outlives the stopped host, because it is kept in the file store.
  ASSERT_TRUE(store.read(auth::kSessionService, auth::kSessionAccount)->has_value());
  {
    // A fresh host reads the stored session at start-up, and logout then deletes it from the
    // store.
    ServedHost host(rig.dir.path() / "data", switches);
    EXPECT_EQ(host.call("get_auth_session")["value"]["email"], "ada@example.test");
    auto out = host.call("logout");
    EXPECT_EQ(out["value"].dump(), R"({"authenticated":false,"configured":true,"email":null,"groups":[]})");
  }
  EXPECT_FALSE(store.read(auth::kSessionService, auth::kSessionAccount)->has_value());
}

TEST(DevhostSignIn, TlsProviderWithExtraCaFile) {
  // Only the folder, the store and the port of this rig are used; the TLS provider below replaces
  // its provider.
  AuthRig plain;  // folder, store and free port
  const TestTls tls = make_test_tls(plain.dir.path());
  // The provider serves TLS with a certificate from the test CA, which the host can only trust
  // through --ca-file.
  FakeIdentityProvider idp("eu-test-1_pool", "test-client", tls);
  write_file(plain.dir.path() / "auth.json", config_json(idp, plain.port));
  const auto url_file = plain.dir.path() / "opened-url";
  const auto script = plain.dir.path() / "browser.sh";
  write_file(script, "#!/bin/sh\nprintf '%s' \"$1\" > '" + url_file.string() + "'\n");
  ServedHost host(plain.dir.path() / "data",
                  {"--auth-config", (plain.dir.path() / "auth.json").string(), "--idp-hosted-url", idp.origin(),
                   "--idp-issuer-url", idp.origin(), "--browser-command", "sh " + script.string(),
                   "--credential-store", (plain.dir.path() / "store").string(), "--ca-file", tls.ca_file.string()});
  auto started = host.call("start_login");
  ASSERT_TRUE(started["ok"].get<bool>()) << started.dump();
  // The browser step by hand: the authorize page is on TLS, the callback is plain loopback.
  const std::string url = started["value"].get<std::string>();
  // The provider's port is taken from the text after the last colon of its origin.
  httplib::SSLClient c("127.0.0.1", std::stoi(idp.origin().substr(idp.origin().rfind(':') + 1)));
  c.set_ca_cert_path(tls.ca_file.c_str());
  auto r = c.Get(url.substr(url.find("/oauth2/")).c_str());
  ASSERT_TRUE(r);
  // The provider answers the authorize request with a 302 redirect to the configured redirect URI.
  ASSERT_EQ(r->status, 302);
  const std::string loc = r->get_header_value("Location");
  // Sends the path and query of that redirect to the host's loopback listener on plain.port, which
  // config_json placed at /callback.
  send_raw(plain.port, "GET " + loc.substr(loc.find("/callback")) + " HTTP/1.1\r\n\r\n");
  auto done = host.call("complete_login");
  ASSERT_TRUE(done["ok"].get<bool>()) << done.dump();
  EXPECT_EQ(done["value"]["email"], "ada@example.test");
}

}  // namespace
}  // namespace palvin::testing
