// StoredSession text, the session view, and the file-backed store.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "auth/session_store.hpp"
#include "auth/session_view.hpp"
#include "auth_fixture.hpp"

namespace palvin::testing {
namespace {

// The expected text pins the exact compact form: keys appear in declaration order with no spaces,
// the quote inside the access token is escaped as \", and an absent email is written as null
// rather than left out. Parsing that same text must give back a StoredSession equal to the
// original.
TEST(StoredSession, CompactTextInKeyOrderAndBack) {
  auth::StoredSession s{"a\"t", "i", "", "Bearer", 1700000000, "sub", std::nullopt, {"x", "y"}};
  const std::string text = auth::serialize_stored_session(s);
  EXPECT_EQ(text,
            R"({"access_token":"a\"t","id_token":"i","refresh_token":"","token_type":"Bearer","expires_at":1700000000,)"
            R"("sub":"sub","email":null,"groups":["x","y"]})");
  auto back = auth::parse_stored_session(text);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, s);
}

TEST(StoredSession, ReadingRules) {
  // These are the six scalar fields that every case shares; each case adds email, groups or extra
  // keys after them, so each row differs only in what follows.
  const std::string base = R"("access_token":"a","id_token":"i","refresh_token":"","token_type":"T","expires_at":5,"sub":"s")";
  struct Case {
    std::string text;
    std::string want_error;  // "" : parses
  };
  // The table shows the reader's rules. An unknown key such as "extra" is ignored, and email may
  // be absent or null. groups is required, expires_at must be an integer (null and 1.5 are
  // refused), and a repeated key is refused. Text after the closing brace is refused with its line
  // and column.
  const std::vector<Case> cases = {
      {"{" + base + R"(,"groups":[]})", ""},
      {"{" + base + R"(,"email":"e@x","groups":[],"extra":1})", ""},
      {"{" + base + R"(,"email":null,"groups":[]})", ""},
      {"{" + base + "}", "missing field `groups`"},
      {R"({"access_token":"a","id_token":"i","refresh_token":"","token_type":"T","expires_at":null,"sub":"s","groups":[]})",
       "invalid type: null, expected i64"},
      {R"({"access_token":"a","id_token":"i","refresh_token":"","token_type":"T","expires_at":1.5,"sub":"s","groups":[]})",
       "invalid type: floating point `1.5`, expected i64"},
      {"{" + base + R"(,"groups":[],"groups":[]})", "duplicate field `groups`"},
      {"{" + base + R"(,"groups":[]} x)", "trailing characters at line 1, column 110"},
      {"5", "invalid type: integer `5`, expected struct StoredSession"},
  };
  // An empty want_error means the text must parse. Otherwise the error text must match the
  // expected message word for word.
  for (const auto& c : cases) {
    auto r = auth::parse_stored_session(c.text);
    if (c.want_error.empty()) {
      EXPECT_TRUE(r.ok()) << c.text << " -> " << r.error().text();
    } else {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(r.error().text(), c.want_error) << c.text;
    }
  }
}

// The input breaks off inside the token's string, so parsing fails there. The message must not
// contain any of the token, so a stored secret cannot reach a log through a parse error.
TEST(StoredSession, ParseErrorsNeverQuoteTheStoredText) {
  auto r = auth::parse_stored_session(R"({"access_token":"tok-SECRET)");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text().find("SECRET"), std::string::npos) << r.error().text();
}

// authenticated follows the stored session alone. configured is true whenever a session exists;
// without one, it is true only if the config passes is_configured, and the REPLACE_ME client id
// fails that. Email and groups come from the session. When serialized, a missing email is written
// as null and no groups as [].
TEST(SessionView, RulesAndJson) {
  const auth::AuthConfig usable{"r", "p", "c", "d", "http://127.0.0.1/cb"};
  auth::AuthConfig placeholder = usable;
  placeholder.cognito_client_id = "REPLACE_ME";
  const auth::StoredSession s{"a", "i", "", "T", 0, "s", "e@x", {"g"}};
  EXPECT_EQ(auth::build_auth_session(std::nullopt, std::nullopt), (auth::AuthSession{false, false, std::nullopt, {}}));
  EXPECT_EQ(auth::build_auth_session(std::nullopt, usable), (auth::AuthSession{false, true, std::nullopt, {}}));
  EXPECT_EQ(auth::build_auth_session(std::nullopt, placeholder), (auth::AuthSession{false, false, std::nullopt, {}}));
  EXPECT_EQ(auth::build_auth_session(s, placeholder), (auth::AuthSession{true, true, "e@x", {"g"}}));
  EXPECT_EQ(auth::build_auth_session(s, std::nullopt), (auth::AuthSession{true, true, "e@x", {"g"}}));
  EXPECT_EQ(auth::serialize_auth_session({true, true, "e@x", {"g", "h"}}),
            R"({"authenticated":true,"configured":true,"email":"e@x","groups":["g","h"]})");
  EXPECT_EQ(auth::serialize_auth_session({}), R"({"authenticated":false,"configured":false,"email":null,"groups":[]})");
}

// Reading an absent entry succeeds with an empty result, and removing one succeeds with false. A
// second write replaces the first, and remove reports true only once.
TEST(FileStore, WriteReadReplaceDeleteAndOwnerOnly) {
  TempDir dir;
  auth::FileCredentialStore store(dir.path() / "cs");
  EXPECT_FALSE(store.read("svc", "acc")->has_value());
  EXPECT_EQ(*store.remove("svc", "acc"), false);
  ASSERT_TRUE(store.write("svc", "acc", "one").ok());
  ASSERT_TRUE(store.write("svc", "acc", "two").ok());
  EXPECT_EQ(**store.read("svc", "acc"), "two");
  struct stat st {};
  ASSERT_EQ(::stat((*store.entry_path("svc", "acc")).c_str(), &st), 0);
  // Masking with 0777 keeps only the permission bits and drops the file-type bits; 0600 means the
  // owner can read and write, and nobody else can.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(*store.remove("svc", "acc"), true);
  EXPECT_FALSE(store.read("svc", "acc")->has_value());
  // Names that could leave the folder are refused.
  EXPECT_FALSE(store.write("../x", "acc", "t").ok());
  EXPECT_FALSE(store.read("svc", "a/b").ok());
}

TEST(SessionStore, SavesOnlyWhatTheStoreReadsBack) {
  TempDir dir;
  auth::FileCredentialStore store(dir.path());
  auth::StoredSession s{"", "it", "", "Bearer", 1, "sub", std::nullopt, {}};
  // overhead is the serialized size with an empty access token. 'a' needs no escaping, so each
  // added character adds exactly one byte, and a token of kMaxCredentialEntryBytes - overhead
  // characters makes the text exactly the limit.
  const std::size_t overhead = auth::serialize_stored_session(s).size();
  s.access_token.assign(auth::kMaxCredentialEntryBytes - overhead, 'a');
  ASSERT_TRUE(auth::save_session(store, s).ok());
  auto loaded = auth::load_session(store);
  ASSERT_TRUE(loaded.ok()) << loaded.error().display();
  EXPECT_EQ((*loaded)->access_token.size(), auth::kMaxCredentialEntryBytes - overhead);

  // One more character gives 262145 bytes, and save_session refuses before touching the store.
  s.access_token.push_back('a');
  const auto refused = auth::save_session(store, s);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().display(),
            "IO error: the session is too large to keep: 262145 bytes, the credential store keeps at most 262144");
  // Nothing was written: the earlier entry is still the one read back.
  EXPECT_EQ((*auth::load_session(store))->access_token.size(), auth::kMaxCredentialEntryBytes - overhead);
}

// write does not check the size itself: an entry one byte over is stored, and the refusal comes
// only when it is read.
TEST(FileStore, EntryAtTheSizeLimit) {
  TempDir dir;
  auth::FileCredentialStore store(dir.path());
  ASSERT_TRUE(store.write("s", "a", std::string(auth::kMaxCredentialEntryBytes, 'x')).ok());
  EXPECT_EQ((*store.read("s", "a"))->size(), auth::kMaxCredentialEntryBytes);
  ASSERT_TRUE(store.write("s", "a", std::string(auth::kMaxCredentialEntryBytes + 1, 'x')).ok());
  auto r = store.read("s", "a");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "credential entry is larger than 262144 bytes");
}

}  // namespace
}  // namespace palvin::testing
