// A credential store in plain files of one folder, for tests and the dev host only (the
// application always uses the keyring). One file per entry, readable by the owner alone.
#pragma once

#include <filesystem>

#include "auth/credential_store.hpp"

namespace palvin::auth {

class FileCredentialStore final : public CredentialStore {
 public:
  explicit FileCredentialStore(std::filesystem::path dir) : dir_(std::move(dir)) {}

  Result<std::optional<std::string>> read(std::string_view service, std::string_view account) override;
  Status write(std::string_view service, std::string_view account, std::string_view secret) override;
  Result<bool> remove(std::string_view service, std::string_view account) override;

  // The file of an entry; an error for names that are not plain file-name text.
  Result<std::filesystem::path> entry_path(std::string_view service, std::string_view account) const;

 private:
  std::filesystem::path dir_;
};

}  // namespace palvin::auth
