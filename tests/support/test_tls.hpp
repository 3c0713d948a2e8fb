// A throw-away certificate authority and a server certificate for loopback TLS fixtures.
//
//   TempDir dir;
//   const TestTls tls = make_test_tls(dir.path());
//   FixtureServer site("127.0.0.1", tls);          // serves https://127.0.0.1:PORT
//   services.extra_ca_file = tls.ca_file.string();  // the client trusts the test CA
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace palvin::testing {

struct TestTls {
  std::filesystem::path ca_file;    // the CA certificate (PEM)
  std::filesystem::path cert_file;  // the server certificate (PEM), signed by the CA
  std::filesystem::path key_file;   // the server's private key (PEM)
};

// Writes a new CA and a server certificate valid for "localhost", 127.0.0.1 and 127.0.0.2
// and the host names in `extra_dns_names` (for requests routed to the fixture with
// connect-to overrides), one day, P-256 keys, into `dir`. Throws std::runtime_error when
// OpenSSL fails.
TestTls make_test_tls(const std::filesystem::path& dir, const std::vector<std::string>& extra_dns_names = {});

}  // namespace palvin::testing
