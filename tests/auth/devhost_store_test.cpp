// The dev host's session store without --credential-store: in memory, never the desktop
// keyring, so a start without a session bus is quiet and signed out.
#include <gtest/gtest.h>

#include "auth/memory_store.hpp"
#include "auth_fixture.hpp"
#include "support/run_command.hpp"

namespace palvin::testing {
namespace {

TEST(DevhostStore, StartsSignedOutQuietlyWithoutSessionBus) {
  TempDir dir;
  const auto cfg = dir.path() / "auth.json";
  write_file(cfg, R"({"cognito_region":"r","cognito_user_pool_id":"p","cognito_client_id":"c","cognito_domain":"d","redirect_uri":"http://127.0.0.1:9/cb"})");
  // A bus address that cannot be reached and no display: the keyring would fail loudly here.
  const std::string env = "env DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/palvin-no-bus DISPLAY= WAYLAND_DISPLAY= ";
  const std::string base = env + std::string(PALVIN_DEVHOST) + " invoke get_auth_session '{}' --data " +
                           dir.path().string() + " --auth-config '" + cfg.string() + "'";
  EXPECT_EQ(run_command(base + " 2>&1 >/dev/null").out, "");
  const auto view = run_command(base + " 2>/dev/null");
  EXPECT_EQ(view.code, 0);
  EXPECT_EQ(view.out, R"({"authenticated":false,"configured":true,"email":null,"groups":[]})" "\n");
}

TEST(MemoryStore, KeepsReplacesAndRemovesEntries) {
  auth::MemoryCredentialStore store;
  EXPECT_EQ(store.read("s", "a").value(), std::nullopt);
  ASSERT_TRUE(store.write("s", "a", "one").ok());
  ASSERT_TRUE(store.write("s", "b", "other").ok());
  ASSERT_TRUE(store.write("s", "a", "two").ok());
  EXPECT_EQ(store.read("s", "a").value(), std::optional<std::string>("two"));
  EXPECT_EQ(store.read("t", "a").value(), std::nullopt);
  EXPECT_TRUE(store.remove("s", "a").value());
  EXPECT_FALSE(store.remove("s", "a").value());
  EXPECT_EQ(store.read("s", "a").value(), std::nullopt);
  EXPECT_EQ(store.read("s", "b").value(), std::optional<std::string>("other"));
}

}  // namespace
}  // namespace palvin::testing
