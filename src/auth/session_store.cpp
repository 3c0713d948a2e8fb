// The session entry of the credential store.
#include "auth/session_store.hpp"

namespace palvin::auth {

Status save_session(CredentialStore& store, const StoredSession& session) {
  return store.write(kSessionService, kSessionAccount, serialize_stored_session(session));
}

Result<std::optional<StoredSession>> load_session(CredentialStore& store) {
  PALVIN_TRY(std::optional<std::string> text, store.read(kSessionService, kSessionAccount));
  if (!text) return std::optional<StoredSession>{};
  auto parsed = parse_stored_session(*text);
  if (!parsed.ok()) return AppError::io("invalid stored session: " + parsed.error().text());
  return std::optional<StoredSession>(std::move(parsed).value());
}

Status delete_session(CredentialStore& store) {
  auto removed = store.remove(kSessionService, kSessionAccount);
  if (!removed.ok()) return std::move(removed).error();
  return {};
}

}  // namespace palvin::auth
