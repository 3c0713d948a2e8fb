// The desktop keyring as the session store. Needs a Secret Service on the session bus: the
// ctest entry auth_keyring runs this under dbus-run-session with an unlocked gnome-keyring
// and sets PALVIN_KEYRING_TEST=1; elsewhere it is skipped.
#include <gtest/gtest.h>

#include <cstdlib>

#include "auth/keyring_store.hpp"
#include "auth/session_store.hpp"

namespace palvin::testing {
namespace {

TEST(Keyring, StoresReadsReplacesAndDeletesTheSession) {
  const char* enabled = std::getenv("PALVIN_KEYRING_TEST");
  if (enabled == nullptr || std::string(enabled) != "1") GTEST_SKIP() << "needs a Secret Service (ctest auth_keyring)";
  auth::KeyringStore store;
  ASSERT_TRUE(auth::delete_session(store).ok());
  auto none = auth::load_session(store);
  ASSERT_TRUE(none.ok()) << none.error().display();
  EXPECT_FALSE(none->has_value());

  auth::StoredSession s{"access", "id", "", "Bearer", 1'800'000'000, "sub", "k@example.test", {"g"}};
  ASSERT_TRUE(auth::save_session(store, s).ok());
  s.email = "replaced@example.test";
  ASSERT_TRUE(auth::save_session(store, s).ok());
  auto loaded = auth::load_session(store);
  ASSERT_TRUE(loaded.ok()) << loaded.error().display();
  ASSERT_TRUE(loaded->has_value());
  EXPECT_EQ(**loaded, s);

  EXPECT_EQ(*store.remove(auth::kSessionService, auth::kSessionAccount), true);
  EXPECT_EQ(*store.remove(auth::kSessionService, auth::kSessionAccount), false);
  EXPECT_FALSE(auth::load_session(store)->has_value());
}

TEST(Keyring, MissingSecretServiceIsAStoreError) {
  const char* enabled = std::getenv("PALVIN_KEYRING_TEST");
  if (enabled == nullptr || std::string(enabled) != "0") GTEST_SKIP() << "runs without a Secret Service (ctest auth_keyring_absent)";
  auth::KeyringStore store;
  auto r = auth::load_session(store);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), AppError::Kind::Io);
  EXPECT_FALSE(r.error().text().empty());
  EXPECT_FALSE(auth::delete_session(store).ok());
}

}  // namespace
}  // namespace palvin::testing
