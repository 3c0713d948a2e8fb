// The session entry of the credential store.
#include "auth/session_store.hpp"

#include <fmt/format.h>

namespace palvin::auth {

Status save_session(CredentialStore& store, const StoredSession& session) {
  const std::string text = serialize_stored_session(session);
  // Refused here rather than stored and then found unreadable at the next start.
  if (text.size() > kMaxCredentialEntryBytes) {
    return AppError::io(fmt::format("the session is too large to keep: {} bytes, the credential store keeps at most {}",
                                    text.size(), kMaxCredentialEntryBytes));
  }
  return store.write(kSessionService, kSessionAccount, text);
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
