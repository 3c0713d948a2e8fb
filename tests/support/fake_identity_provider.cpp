// The fake identity provider: cpp-httplib routes and RS256 signing with OpenSSL.
#include "support/fake_identity_provider.hpp"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "auth/base64url.hpp"
#include "auth/pkce.hpp"
#include "url/form_urlencoded.hpp"
#include "url/url.hpp"

namespace palvin::testing {
namespace {

// One key per test process: generating RSA keys is slow.
EVP_PKEY* provider_key() {
  static EVP_PKEY* key = [] {
    EVP_PKEY* k = EVP_RSA_gen(2048);
    if (k == nullptr) throw std::runtime_error("fake identity provider: RSA key generation failed");
    return k;
  }();
  return key;
}

std::string bn_param(const char* name) {
  BIGNUM* bn = nullptr;
  if (EVP_PKEY_get_bn_param(provider_key(), name, &bn) != 1) throw std::runtime_error("key parameter");
  std::string bytes(static_cast<std::size_t>(BN_num_bytes(bn)), '\0');
  BN_bn2bin(bn, reinterpret_cast<unsigned char*>(bytes.data()));
  BN_free(bn);
  return auth::base64url_encode(bytes);
}

std::string rs256(std::string_view data) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  std::size_t len = 0;
  std::string sig;
  if (EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, provider_key()) == 1 &&
      EVP_DigestSign(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1) {
    sig.resize(len);
    if (EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                       reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1) {
      sig.clear();
    }
    sig.resize(len);
  }
  EVP_MD_CTX_free(ctx);
  if (sig.empty()) throw std::runtime_error("fake identity provider: signing failed");
  return sig;
}

std::string form_value(const url::FormPairs& pairs, std::string_view key) {
  for (const auto& [k, v] : pairs) {
    if (k == key) return v;
  }
  return {};
}

}  // namespace

FakeIdentityProvider::FakeIdentityProvider(std::string pool_id, std::string client_id, std::optional<TestTls> tls)
    : pool_id_(std::move(pool_id)), client_id_(std::move(client_id)), tls_(tls.has_value()) {
  provider_key();
  if (tls) {
    server_ = std::make_unique<httplib::SSLServer>(tls->cert_file.c_str(), tls->key_file.c_str());
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  server_->set_keep_alive_timeout(1);

  server_->Get("/oauth2/authorize", [this](const httplib::Request& req, httplib::Response& res) {
    const auto q = req.target.find('?');
    const std::string query = q == std::string::npos ? "" : req.target.substr(q + 1);
    const url::FormPairs pairs = url::form_urlencoded_parse(query);
    const std::string redirect = form_value(pairs, "redirect_uri");
    std::string state = form_value(pairs, "state");
    url::FormPairs back;
    {
      std::lock_guard lk(mu_);
      authorize_queries_.push_back(query);
      if (authorize.error) {
        back.emplace_back("error", *authorize.error);
        if (authorize.error_description) back.emplace_back("error_description", *authorize.error_description);
      } else {
        const std::string code = "code-" + std::to_string(++next_code_);
        grants_[code] = {form_value(pairs, "client_id"), redirect, form_value(pairs, "code_challenge")};
        back.emplace_back("code", code);
      }
      if (authorize.replace_state) state = *authorize.replace_state;
      if (!authorize.drop_state) back.emplace_back("state", state);
    }
    res.status = 302;
    res.set_header("Location", redirect + (redirect.find('?') == std::string::npos ? "?" : "&") +
                                   url::form_urlencoded_serialize(back));
  });

  server_->Post("/oauth2/token", [this](const httplib::Request& req, httplib::Response& res) {
    const url::FormPairs form = url::form_urlencoded_parse(req.body);
    EndpointScript script;
    bool grant_ok = false;
    {
      std::lock_guard lk(mu_);
      token_bodies_.push_back(req.body);
      std::map<std::string, std::string> headers;
      for (const auto& [k, v] : req.headers) headers[k] = v;
      token_headers_.push_back(std::move(headers));
      script = token_endpoint;
      const auto it = grants_.find(form_value(form, "code"));
      if (it != grants_.end()) {
        const Grant& g = it->second;
        grant_ok = form_value(form, "grant_type") == "authorization_code" &&
                   form_value(form, "client_id") == g.client_id && g.client_id == client_id_ &&
                   form_value(form, "redirect_uri") == g.redirect_uri &&
                   auth::code_challenge(form_value(form, "code_verifier")) == g.challenge;
        grants_.erase(it);  // a code is used once
      }
    }
    wait_stall(script.stall);
    if (!grant_ok && !script.body) {
      res.status = 400;
      res.set_content(R"({"error":"invalid_grant"})", "application/json");
      return;
    }
    nlohmann::json reply = {{"access_token", "access-token-value"},
                            {"id_token", make_id_token()},
                            {"token_type", "Bearer"},
                            {"expires_in", expires_in}};
    if (!omit_refresh_token) reply["refresh_token"] = "refresh-token-value";
    res.status = script.status.value_or(200);
    res.set_content(script.body.value_or(reply.dump()), "application/json");
  });

  server_->Get("/" + pool_id_ + "/.well-known/jwks.json", [this](const httplib::Request&, httplib::Response& res) {
    EndpointScript script;
    {
      std::lock_guard lk(mu_);
      ++jwks_hits_;
      script = jwks_endpoint;
    }
    wait_stall(script.stall);
    res.status = script.status.value_or(200);
    res.set_content(script.body.value_or(jwks_json()), "application/json");
  });

  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("fake identity provider: cannot bind 127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() is a no-op until the server runs, so the destructor must not come earlier.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeIdentityProvider::~FakeIdentityProvider() {
  {
    std::lock_guard lk(mu_);
    stopping_ = true;
  }
  stop_cv_.notify_all();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string FakeIdentityProvider::origin() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::int64_t FakeIdentityProvider::now_unix() const {
  if (fixed_now) return *fixed_now;
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void FakeIdentityProvider::wait_stall(std::chrono::milliseconds d) {
  if (d.count() <= 0) return;
  std::unique_lock lk(mu_);
  stop_cv_.wait_for(lk, d, [this] { return stopping_; });
}

std::string FakeIdentityProvider::sign(const std::string& header_json, const std::string& payload_json) const {
  const std::string signed_part = auth::base64url_encode(header_json) + "." + auth::base64url_encode(payload_json);
  return signed_part + "." + auth::base64url_encode(rs256(signed_part));
}

std::string FakeIdentityProvider::make_id_token() const {
  nlohmann::json header = {{"alg", token.alg}, {"typ", "JWT"}};
  if (token.kid) header["kid"] = *token.kid;
  nlohmann::json payload = {{"sub", token.sub},
                            {"aud", token.aud.value_or(client_id_)},
                            {"iss", token.iss.value_or(issuer())},
                            {"token_use", "id"},
                            {"exp", now_unix() + token.exp_offset},
                            {"iat", now_unix()}};
  if (token.email) payload["email"] = *token.email;
  if (token.groups) payload["cognito:groups"] = *token.groups;
  const std::string signed_part = auth::base64url_encode(header.dump()) + "." + auth::base64url_encode(payload.dump());
  if (token.alg == "none") return signed_part + ".";
  std::string sig = rs256(signed_part);
  if (token.bad_signature) sig[sig.size() / 2] = static_cast<char>(sig[sig.size() / 2] ^ 0x5A);
  return signed_part + "." + auth::base64url_encode(sig);
}

std::string FakeIdentityProvider::jwks_json() const {
  nlohmann::json keys = nlohmann::json::array();
  const std::string n = bn_param(OSSL_PKEY_PARAM_RSA_N);
  const std::string e = bn_param(OSSL_PKEY_PARAM_RSA_E);
  for (const auto& kid : published_kids) {
    keys.push_back({{"kty", "RSA"}, {"alg", "RS256"}, {"use", "sig"}, {"kid", kid}, {"n", n}, {"e", e}});
  }
  return nlohmann::json{{"keys", keys}}.dump();
}

std::vector<std::string> FakeIdentityProvider::authorize_queries() const {
  std::lock_guard lk(mu_);
  return authorize_queries_;
}
std::vector<std::string> FakeIdentityProvider::token_bodies() const {
  std::lock_guard lk(mu_);
  return token_bodies_;
}
std::vector<std::map<std::string, std::string>> FakeIdentityProvider::token_headers() const {
  std::lock_guard lk(mu_);
  return token_headers_;
}
int FakeIdentityProvider::jwks_hits() const {
  std::lock_guard lk(mu_);
  return jwks_hits_;
}

std::string send_raw(int port, const std::string& bytes) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return "connect failed";
  }
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  if (bytes.empty()) ::shutdown(fd, SHUT_WR);
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

std::string browse(const std::string& authorize_url) {
  const auto u = url::parse(authorize_url);
  if (!u) return "bad authorize URL";
  httplib::Client idp(std::string(u->origin().serialize()));
  idp.set_follow_location(false);
  const std::string target = std::string(u->pathname()) + std::string(u->search());
  auto res = idp.Get(target.c_str());
  if (!res) return "authorize unreachable";
  if (res->status != 302) return "authorize answered " + std::to_string(res->status);
  const std::string location = res->get_header_value("Location");
  const auto cb = url::parse(location);
  if (!cb || !cb->port()) return "bad callback " + location;
  const std::string request = "GET " + std::string(cb->pathname()) + std::string(cb->search()) +
                              " HTTP/1.1\r\nHost: " + std::string(cb->host()) + "\r\nConnection: close\r\n\r\n";
  const std::string answer = send_raw(*cb->port(), request);
  if (answer.empty()) return "no answer";
  const auto sp = answer.find(' ');
  const auto body = answer.find("\r\n\r\n");
  if (sp == std::string::npos || body == std::string::npos) return "malformed answer";
  return answer.substr(sp + 1, 3) + "\n" + answer.substr(body + 4);
}

}  // namespace palvin::testing
