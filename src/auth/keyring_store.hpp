// The desktop keyring (the Secret Service, through libsecret) as the credential store.
// Entries carry the attributes "service" and "account". A session bus without a Secret
// Service is an ordinary store error.
#pragma once

#include "auth/credential_store.hpp"

namespace palvin::auth {

class KeyringStore final : public CredentialStore {
 public:
  Result<std::optional<std::string>> read(std::string_view service, std::string_view account) override;
  Status write(std::string_view service, std::string_view account, std::string_view secret) override;
  Result<bool> remove(std::string_view service, std::string_view account) override;
};

}  // namespace palvin::auth
