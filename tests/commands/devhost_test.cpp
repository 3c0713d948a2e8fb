#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <sys/wait.h>

#include "db/db_state.hpp"
#include "support/temp_dir.hpp"

namespace {

struct Output {
  int code = -1;
  std::string out;
};

Output run(const std::string& cmd) {
  Output o;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return o;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) o.out.append(buf.data(), n);
  int st = pclose(p);
  o.code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return o;
}

}  // namespace

TEST(Devhost, InvokePrintsResultAndCreatesDatabase) {
  palvin::testing::TempDir dir;
  std::string base = std::string(PALVIN_DEVHOST) + " invoke ";
  auto ok = run(base + "get_auth_session '{}' --data " + dir.path().string());
  EXPECT_EQ(ok.code, 0);
  EXPECT_EQ(ok.out, "{\"authenticated\":false,\"configured\":false,\"email\":null,\"groups\":[]}\n");
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "palvin_audit.db"));

  auto err = run(base + "complete_login '{}' --data " + dir.path().string() + " 2>&1 >/dev/null");
  EXPECT_EQ(err.code, 1);
  EXPECT_EQ(err.out, "{\"type\":\"Unauthorized\",\"message\":\"Login has not been started.\"}\n");

  auto plain = run(base + "get_run '{}' --data " + dir.path().string() + " 2>&1 >/dev/null");
  EXPECT_EQ(plain.code, 1);
  EXPECT_EQ(plain.out, "invalid args `runId` for command `get_run`: command get_run missing required key runId\n");
}
