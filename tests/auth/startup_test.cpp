// Sign-in start-up: finding and reading auth.json, loading the stored session, and the one
// line on standard error per problem.
#include <gtest/gtest.h>

#include "auth/auth_config.hpp"
#include "auth/auth_env.hpp"
#include "auth/session_store.hpp"
#include "auth_fixture.hpp"

namespace palvin::testing {
namespace {

// kGood is complete, with a loopback redirect, so it passes is_configured.
const char* kGood =
    R"({"cognito_region":"eu-west-1","cognito_user_pool_id":"eu-west-1_AbC","cognito_client_id":"client1",)"
    R"("cognito_domain":"palvin","redirect_uri":"http://127.0.0.1:9472/callback"})";

// sample_session is a minimal session; whether it shows up in the state proves whether start-up
// read the store.
auth::StoredSession sample_session() {
  return {"at", "it", "", "Bearer", 1, "sub-1", std::nullopt, {}};
}

struct StartupCase {
  const char* name;
  std::optional<std::string> file;  // nullopt: no file at all
  std::string want_line;            // "" : no line
  bool want_config;
};

// auth.json is written only under resource_dir/resources, and working_dir holds nothing, so these
// cases exercise a single location. The placeholder case shows that REPLACE_ME does not stop the
// config loading and writes no line; placeholders are judged later, by is_configured.
TEST(AuthStartup, ConfigurationTable) {
  const std::string reader_prefix = "auth init degraded: ";
  const std::vector<StartupCase> cases = {
      {"no file", std::nullopt, "auth init degraded: auth.json configuration not found", false},
      {"missing redirect_uri",
       R"({"cognito_region":"r","cognito_user_pool_id":"p","cognito_client_id":"c","cognito_domain":"d"})",
       "auth init degraded: missing field `redirect_uri`", false},
      {"number for a string",
       R"({"cognito_region":5,"cognito_user_pool_id":"p","cognito_client_id":"c","cognito_domain":"d","redirect_uri":"x"})",
       "auth init degraded: invalid type: integer `5`, expected a string", false},
      {"byte-order mark", std::string("\xEF\xBB\xBF") + kGood, "", false},
      {"top level array", "[]", "auth init degraded: invalid type: sequence, expected struct AuthConfig", false},
      {"placeholder client id",
       R"({"cognito_region":"r","cognito_user_pool_id":"p","cognito_client_id":"REPLACE_ME","cognito_domain":"d","redirect_uri":"http://127.0.0.1/cb"})",
       "", true},
      {"good", kGood, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auth::AuthEnv env;
    std::vector<std::string> lines;
    env.error_line = [&](std::string_view l) { lines.emplace_back(l); };
    env.resource_dir = dir.path() / "app";
    env.working_dir = dir.path() / "src";
    auto store = std::make_shared<FlakyStore>(dir.path() / "store");
    // The session is saved before start-up, so state->session being set shows that init_auth_state
    // read the store.
    ASSERT_TRUE(auth::save_session(*store, sample_session()).ok());
    env.store = store;
    if (c.file) write_file(dir.path() / "app" / "resources" / "auth.json", *c.file);
    auto state = auth::init_auth_state(std::move(env));
    EXPECT_EQ(state->config.has_value(), c.want_config);
    // The stored session is read only when the configuration was read.
    EXPECT_EQ(state->session.has_value(), c.want_config);
    // A byte-order mark makes the file fail to parse. The message wording belongs to the JSON
    // reader, so only the prefix is checked.
    if (std::string(c.name) == "byte-order mark") {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].rfind(reader_prefix, 0), 0u) << lines[0];
    } else if (c.want_line.empty()) {
      EXPECT_TRUE(lines.empty()) << lines[0];
    } else {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0], c.want_line);
    }
    // Without a config and without a session, get_auth_session reports nothing as true.
    if (!c.want_config) {
      EXPECT_EQ(auth::get_auth_session(*state), (auth::AuthSession{false, false, std::nullopt, {}}));
    }
  }
}

// The resource location comes first. A read failure there ends the search with that error, written
// after the usual prefix, instead of falling back to working_dir/resources.
TEST(AuthStartup, ResourceFolderFirstAndNoFallbackAfterAReadFailure) {
  TempDir dir;
  auth::AuthEnv env;
  std::vector<std::string> lines;
  env.error_line = [&](std::string_view l) { lines.emplace_back(l); };
  env.resource_dir = dir.path() / "app";
  env.working_dir = dir.path() / "src";
  write_file(dir.path() / "src" / "resources" / "auth.json", kGood);
  // A folder where the resource file should be: it exists, cannot be read, and the
  // development location is not tried.
  std::filesystem::create_directories(dir.path() / "app" / "resources" / "auth.json");
  // env is passed as a copy here, so the same settings can be reused for the second start-up
  // below.
  auto state = auth::init_auth_state(env);
  EXPECT_FALSE(state->config);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "auth init degraded: Is a directory (os error 21)");

  // Without the resource file the development location is used.
  std::filesystem::remove(dir.path() / "app" / "resources" / "auth.json");
  lines.clear();
  state = auth::init_auth_state(env);
  ASSERT_TRUE(state->config);
  EXPECT_EQ(state->config->cognito_user_pool_id, "eu-west-1_AbC");
  EXPECT_TRUE(lines.empty());
}

// With a good config, every failure to read the stored session leaves the session empty and writes
// at most one line. The entry is never deleted: the final read finds one exactly when the case
// stored one. FlakyStore's fail_read makes reads fail with the given text.
TEST(AuthStartup, StoredSessionProblemsLeaveTheEntryAndStartSignedOut) {
  struct Case {
    const char* name;
    std::optional<std::string> stored;
    std::optional<std::string> read_error;
    std::string want_line;
  };
  const std::vector<Case> cases = {
      {"no entry", std::nullopt, std::nullopt, ""},
      {"store fails", std::nullopt, "no Secret Service on the bus",
       "stored session unreadable, starting signed out: IO error: no Secret Service on the bus"},
      {"empty text", "", std::nullopt,
       "stored session unreadable, starting signed out: IO error: invalid stored session: parse error at line 1, "
       "column 1: syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal"},
      {"without groups",
       R"({"access_token":"secret-a","id_token":"i","refresh_token":"","token_type":"Bearer","expires_at":1,"sub":"s","email":null})",
       std::nullopt, "stored session unreadable, starting signed out: IO error: invalid stored session: missing field `groups`"},
      {"expires_at as string",
       R"({"access_token":"a","id_token":"i","refresh_token":"","token_type":"Bearer","expires_at":"1","sub":"s","groups":[]})",
       std::nullopt,
       "stored session unreadable, starting signed out: IO error: invalid stored session: invalid type: string \"1\", "
       "expected i64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir.path() / "auth.json", kGood);
    auto store = std::make_shared<FlakyStore>(dir.path() / "store");
    if (c.stored) {
      ASSERT_TRUE(store->write(auth::kSessionService, auth::kSessionAccount, *c.stored).ok());
    }
    store->fail_read = c.read_error;
    auth::AuthEnv env;
    std::vector<std::string> lines;
    env.error_line = [&](std::string_view l) { lines.emplace_back(l); };
    env.config_file = dir.path() / "auth.json";
    env.store = store;
    auto state = auth::init_auth_state(env);
    // The config is still loaded; a bad session never costs the configuration.
    EXPECT_TRUE(state->config);
    EXPECT_FALSE(state->session);
    if (c.want_line.empty()) {
      EXPECT_TRUE(lines.empty());
    } else {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0], c.want_line);
      // The "without groups" entry holds secret-a as its access token, and no line may quote it.
      for (const auto& l : lines) EXPECT_EQ(l.find("secret-a"), std::string::npos);
    }
    // Clearing fail_read lets the check below see the entry's real presence.
    store->fail_read.reset();
    EXPECT_EQ(store->read(auth::kSessionService, auth::kSessionAccount)->has_value(), c.stored.has_value());
  }
}

// The client id is a placeholder and expires_at is 1, long past. The result still shows signed in
// and configured: a stored session alone makes both true, and nothing here checks expiry. Once
// logged out, the placeholder config leaves configured false.
TEST(AuthStartup, ExpiredSessionFromAnyConfigurationIsSignedIn) {
  TempDir dir;
  write_file(dir.path() / "auth.json",
             R"({"cognito_region":"r","cognito_user_pool_id":"p","cognito_client_id":"REPLACE_ME","cognito_domain":"d","redirect_uri":"http://127.0.0.1/cb"})");
  auto store = std::make_shared<FlakyStore>(dir.path() / "store");
  auth::StoredSession s = sample_session();
  s.email = "old@example.test";
  s.groups = {"g"};
  ASSERT_TRUE(auth::save_session(*store, s).ok());
  auth::AuthEnv env;
  env.config_file = dir.path() / "auth.json";
  env.store = store;
  auto state = auth::init_auth_state(env);
  EXPECT_EQ(auth::get_auth_session(*state), (auth::AuthSession{true, true, "old@example.test", {"g"}}));
  ASSERT_TRUE(auth::logout(*state).ok());
  // Signed out with a placeholder client id: not configured.
  EXPECT_EQ(auth::get_auth_session(*state), (auth::AuthSession{false, false, std::nullopt, {}}));
}

TEST(AuthConfig, IsConfiguredTable) {
  struct Case {
    const char* name;
    auth::AuthConfig config;
    bool want;
  };
  const auth::AuthConfig good{"eu-west-1", "eu-west-1_AbC", "client", "palvin", "http://127.0.0.1:9472/callback"};
  // with copies good and applies one change, so each case differs from a passing config in a
  // single field.
  const auto with = [&](auto change) {
    auth::AuthConfig c = good;
    change(c);
    return c;
  };
  const std::vector<Case> cases = {
      {"good", good, true},
      {"empty region is not tested", with([](auto& c) { c.cognito_region = ""; }), true},
      {"client id placeholder", with([](auto& c) { c.cognito_client_id = "REPLACE_ME"; }), false},
      {"client id contains placeholder", with([](auto& c) { c.cognito_client_id = "xREPLACE_MEx"; }), false},
      {"placeholder is case-sensitive", with([](auto& c) { c.cognito_client_id = "replace_me"; }), true},
      {"pool id placeholder", with([](auto& c) { c.cognito_user_pool_id = "REPLACE_ME"; }), false},
      {"blank pool id", with([](auto& c) { c.cognito_user_pool_id = " \t"; }), false},
      {"blank client id", with([](auto& c) { c.cognito_client_id = ""; }), false},
      {"domain of spaces", with([](auto& c) { c.cognito_domain = "   "; }), false},
      {"domain placeholder is not tested", with([](auto& c) { c.cognito_domain = "REPLACE_ME"; }), true},
      {"bare path redirect", with([](auto& c) { c.redirect_uri = "/callback"; }), false},
      {"localhost redirect", with([](auto& c) { c.redirect_uri = "http://localhost:9472/cb"; }), true},
      {"ipv6 loopback redirect", with([](auto& c) { c.redirect_uri = "http://[::1]:9472/cb"; }), true},
      {"redirect to another host", with([](auto& c) { c.redirect_uri = "http://192.168.1.5:9472/cb"; }), false},
      {"redirect to a name", with([](auto& c) { c.redirect_uri = "http://example.com/cb"; }), false},
      {"redirect to any address", with([](auto& c) { c.redirect_uri = "http://0.0.0.0:9472/cb"; }), false},
  };
  for (const auto& c : cases) EXPECT_EQ(auth::is_configured(c.config), c.want) << c.name;
}

// The auth.json kept in the source tree's resources folder must parse but fail is_configured, so
// it is never taken as a usable sign-in setup.
TEST(AuthConfig, ShippedPlaceholderFileLoadsButIsNotConfigured) {
  auto config = auth::load_auth_config({std::filesystem::path(PALVIN_SOURCE_DIR) / "resources" / "auth.json"});
  ASSERT_TRUE(config.ok()) << config.error().text();
  EXPECT_FALSE(auth::is_configured(*config));
}

// One byte over 65536 is refused before any parsing.
TEST(AuthConfig, OversizedFileIsRefused) {
  TempDir dir;
  std::string big(auth::kMaxAuthConfigBytes + 1, ' ');
  write_file(dir.path() / "auth.json", big);
  auto r = auth::load_auth_config({dir.path() / "auth.json"});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "auth.json is larger than 65536 bytes");
  // At the limit the size is accepted and the text is judged as JSON.
  big[0] = '{';
  big.resize(auth::kMaxAuthConfigBytes);
  big.back() = '}';
  write_file(dir.path() / "auth.json", big);
  r = auth::load_auth_config({dir.path() / "auth.json"});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "missing field `cognito_region`");
}

}  // namespace
}  // namespace palvin::testing

namespace palvin::testing {
namespace {

// Given bin, the result is bin itself until share/zor.azuvaraveru.vadorav exists beside it under
// the same parent; then that folder is returned. An empty path gives an empty path.
TEST(AuthStartup, ResourceFolderOfInstalledAndBuildTrees) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "bin");
  EXPECT_EQ(auth::application_resource_dir(dir.path() / "bin"), dir.path() / "bin");
  std::filesystem::create_directories(dir.path() / "share" / "zor.azuvaraveru.vadorav");
  EXPECT_EQ(auth::application_resource_dir(dir.path() / "bin"), dir.path() / "share" / "zor.azuvaraveru.vadorav");
  EXPECT_EQ(auth::application_resource_dir({}), std::filesystem::path());
}

}  // namespace
}  // namespace palvin::testing
