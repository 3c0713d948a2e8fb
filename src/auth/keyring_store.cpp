// Credential store entries in the Secret Service through libsecret's synchronous calls.
#include "auth/keyring_store.hpp"

#include <libsecret/secret.h>

#include <cstring>
#include <memory>
#include <string>

#include <fmt/format.h>

namespace palvin::auth {
namespace {

const SecretSchema* schema() {
  // With no flags, entries are matched on the attributes listed here. The list ends at the null
  // name.
  static const SecretSchema kSchema = {
      "zav.evarezareva.dud.CredentialEntry",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &kSchema;
}

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct SecretFree {
  void operator()(gchar* s) const { secret_password_free(s); }
};
using SecretPtr = std::unique_ptr<gchar, SecretFree>;

// A failure can come without a GError, as when a store call returns false; the fixed text covers
// that case.
AppError store_error(const ErrorPtr& e) {
  return AppError::io(e && e->message ? e->message : "the keyring failed without a message");
}

}  // namespace

Result<std::optional<std::string>> KeyringStore::read(std::string_view service, std::string_view account) {
  // libsecret takes NUL-terminated C strings, so the views are copied first.
  const std::string s(service), a(account);
  GError* raw = nullptr;
  // The attribute pairs end with nullptr. A lookup that finds nothing returns null with no error,
  // which is the absent entry.
  SecretPtr secret(secret_password_lookup_sync(schema(), nullptr, &raw, "service", s.c_str(), "account",
                                               a.c_str(), nullptr));
  ErrorPtr error(raw);
  if (error) return store_error(error);
  if (!secret) return std::optional<std::string>{};
  // The secret is read as a C string, so its length stops at the first NUL byte.
  const std::size_t size = std::strlen(secret.get());
  // The size limit is applied only after the whole secret has been fetched.
  if (size > kMaxCredentialEntryBytes) {
    return AppError::io(fmt::format("credential entry is larger than {} bytes", kMaxCredentialEntryBytes));
  }
  return std::optional<std::string>(std::string(secret.get(), size));
}

Status KeyringStore::write(std::string_view service, std::string_view account, std::string_view secret) {
  const std::string s(service), a(account), text(secret);
  // The label is the service and account joined by a space, and is the text shown for the entry in
  // keyring tools.
  const std::string label = s + " " + a;
  GError* raw = nullptr;
  // Stores into the default collection; an existing entry with the same attributes is replaced.
  const gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), text.c_str(),
                                                 nullptr, &raw, "service", s.c_str(), "account", a.c_str(), nullptr);
  ErrorPtr error(raw);
  if (error || !ok) return store_error(error);
  return {};
}

Result<bool> KeyringStore::remove(std::string_view service, std::string_view account) {
  const std::string s(service), a(account);
  GError* raw = nullptr;
  const gboolean removed =
      secret_password_clear_sync(schema(), nullptr, &raw, "service", s.c_str(), "account", a.c_str(), nullptr);
  ErrorPtr error(raw);
  if (error) return store_error(error);
  // TRUE when at least one matching entry was deleted.
  return removed != FALSE;
}

}  // namespace palvin::auth
