#include <gtest/gtest.h>


#include "db/db_state.hpp"
#include "support/run_command.hpp"
#include "support/temp_dir.hpp"

using palvin::testing::run_command;

TEST(Devhost, InvokePrintsResultAndCreatesDatabase) {
  palvin::testing::TempDir dir;
  std::string base = std::string(PALVIN_DEVHOST) + " invoke ";
  auto ok = run_command(base + "get_auth_session '{}' --data " + dir.path().string());
  EXPECT_EQ(ok.code, 0);
  EXPECT_EQ(ok.out, "{\"authenticated\":false,\"configured\":false,\"email\":null,\"groups\":[]}\n");
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "palvin_audit.db"));

  auto err = run_command(base + "complete_login '{}' --data " + dir.path().string() + " 2>&1 >/dev/null");
  EXPECT_EQ(err.code, 1);
  // Run outside the source tree: no auth.json, reported on standard error at start-up.
  EXPECT_EQ(err.out,
            "auth init degraded: auth.json configuration not found\n"
            "{\"type\":\"Unauthorized\",\"message\":\"Login has not been started.\"}\n");

  auto plain = run_command(base + "get_run '{}' --data " + dir.path().string() + " 2>&1 >/dev/null");
  EXPECT_EQ(plain.code, 1);
  EXPECT_EQ(plain.out,
            "auth init degraded: auth.json configuration not found\n"
            "invalid args `runId` for command `get_run`: command get_run missing required key runId\n");
}
