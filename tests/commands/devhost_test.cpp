/*
 * Runs the built devhost executable as a child process and checks what it reports. A one-shot
 * `invoke` writes its reply to stdout, or a refusal to stderr with exit code 1. A served instance
 * refuses request bodies above 16 MiB, and another process is refused a data folder that a served
 * instance holds. ServedDevhost starts the server through a shell pipe, reads its pid and port
 * from the pipe's first two lines, and stops it when it leaves scope.
 */
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <cstdio>
#include <string>

#include "db/db_state.hpp"
#include "support/run_command.hpp"
#include "support/temp_dir.hpp"

using palvin::testing::run_command;

namespace {

// `devhost serve` on a data folder, stopped with SIGTERM when the object goes.
class ServedDevhost {
 public:
  explicit ServedDevhost(const std::filesystem::path& data) {
    // The shell prints its own pid and then exec replaces it with devhost, so that pid is the
    // server's and SIGTERM reaches it directly. `--port 0` leaves the choice to the server, whose
    // next line must read PORT=<n>.
    const std::string line = "echo $$; exec " + std::string(PALVIN_DEVHOST) + " serve --port 0 --data " +
                             data.string() + " 2>/dev/null";
    pipe_ = popen(line.c_str(), "r");
    // If popen fails, or either line is missing or malformed, port stays 0 and each test's
    // ASSERT_GT on port() stops it.
    if (pipe_ == nullptr) return;
    char buf[64];
    if (std::fgets(buf, sizeof buf, pipe_) != nullptr) pid_ = std::atoi(buf);
    if (std::fgets(buf, sizeof buf, pipe_) != nullptr && std::string_view(buf).starts_with("PORT=")) {
      port_ = std::atoi(buf + 5);
    }
  }
  ~ServedDevhost() {
    // SIGTERM must come first: pclose waits for the child to exit, so it would block on a server
    // that is still serving.
    if (pid_ > 0) kill(pid_, SIGTERM);
    if (pipe_ != nullptr) pclose(pipe_);
  }
  int port() const { return port_; }

 private:
  FILE* pipe_ = nullptr;
  int pid_ = 0;
  int port_ = 0;
};

}  // namespace

TEST(Devhost, InvokePrintsResultAndCreatesDatabase) {
  palvin::testing::TempDir dir;
  std::string base = std::string(PALVIN_DEVHOST) + " invoke ";
  auto ok = run_command(base + "get_auth_session '{}' --data " + dir.path().string());
  EXPECT_EQ(ok.code, 0);
  EXPECT_EQ(ok.out, "{\"authenticated\":false,\"configured\":false,\"email\":null,\"groups\":[]}\n");
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "palvin_audit.db"));

  // 2>&1 is applied before >/dev/null, so stderr goes to the captured output and stdout is
  // discarded: `out` holds only the refusal text.
  auto err = run_command(base + "complete_login '{}' --data " + dir.path().string() + " 2>&1 >/dev/null");
  EXPECT_EQ(err.code, 1);
  // The shipped auth.json beside the build's executables is read: nothing reported at start-up.
  EXPECT_EQ(err.out,
            "{\"type\":\"Unauthorized\",\"message\":\"Login has not been started.\"}\n");

  auto plain = run_command(base + "get_run '{}' --data " + dir.path().string() + " 2>&1 >/dev/null");
  EXPECT_EQ(plain.code, 1);
  EXPECT_EQ(plain.out,
            "invalid args `runId` for command `get_run`: command get_run missing required key runId\n");
}

TEST(Devhost, ServeRefusesRequestBodiesOver16MiB) {
  palvin::testing::TempDir dir;
  ServedDevhost served(dir.path());
  ASSERT_GT(served.port(), 0);
  httplib::Client client("127.0.0.1", served.port());
  client.set_read_timeout(60, 0);
  client.set_write_timeout(60, 0);

  constexpr std::size_t kLimit = 16 * 1024 * 1024;
  const std::string prefix = R"({"pad":")";
  // The 8-byte prefix, 16,777,206 x's and the 2-byte close give exactly 16,777,216 bytes of valid
  // JSON.
  std::string body = prefix + std::string(kLimit - prefix.size() - 2, 'x') + "\"}";
  ASSERT_EQ(body.size(), kLimit);
  auto at_limit = client.Post("/__ipc/get_settings", body, "application/json");
  ASSERT_TRUE(at_limit);
  EXPECT_EQ(at_limit->status, 200);
  EXPECT_TRUE(at_limit->body.starts_with(R"({"ok":true,)")) << at_limit->body.substr(0, 200);

  // One more x inside the string keeps the JSON valid at 16,777,217 bytes, so the 413 comes from
  // size alone.
  body.insert(body.size() - 2, "x");
  auto over = client.Post("/__ipc/get_settings", body, "application/json");
  ASSERT_TRUE(over);
  EXPECT_EQ(over->status, 413);
}

TEST(Devhost, RefusesADataFolderAnotherProcessHolds) {
  palvin::testing::TempDir dir;
  ServedDevhost served(dir.path());
  ASSERT_GT(served.port(), 0);
  auto refused = run_command(std::string(PALVIN_DEVHOST) + " invoke get_settings '{}' --data " +
                             dir.path().string() + " 2>&1 >/dev/null");
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.out, "The data folder is in use by another process.\n");
}
