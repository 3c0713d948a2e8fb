// Saving, loading and deleting the signed-in session in the credential store.
#pragma once

#include <optional>

#include "auth/credential_store.hpp"
#include "auth/stored_session.hpp"
#include "core/result.hpp"

namespace palvin::auth {

// Writes the session as compact JSON, replacing any earlier text. Errors: `Io`, the store's
// text, or `Io` "the session is too large to keep: …" when the text is longer than the store
// reads back (kMaxCredentialEntryBytes); nothing is written then.
Status save_session(CredentialStore& store, const StoredSession& session);

// The stored session; nothing when there is no entry. Errors: `Io` with the store's text,
// or `Io` "invalid stored session: " + the reader's text. An unreadable entry is left alone.
Result<std::optional<StoredSession>> load_session(CredentialStore& store);

// Deletes the entry; an absent entry is no error. Error: `Io`, the store's text.
Status delete_session(CredentialStore& store);

}  // namespace palvin::auth
