// The HTTP client on libcurl: a pool of easy handles (each keeps its own connections alive,
// and its own DNS cache, which holds only the answers its hops were held to) sharing one
// TLS-session cache, with the body cap and the header capture of the final response done in
// the transfer callbacks.
#include "net/http_client.hpp"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <exception>
#include <fstream>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "core/text.hpp"
#include "net/curl_url.hpp"
#include "net/hop_route.hpp"
#include "net/http_client_detail.hpp"
#include "net/proxy.hpp"

namespace palvin::net {

namespace {

constexpr std::size_t kUnknownLengthReserve = 65'536;
constexpr std::size_t kMaxIdleHandles = 16;

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' ||
                        s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// An exact decimal Content-Length; nothing when absent, repeated with different values or
// not a plain number.
std::optional<std::uint64_t> declared_length(const std::vector<HttpHeader>& headers) {
  std::optional<std::uint64_t> length;
  for (const auto& h : headers) {
    if (!ascii_iequals(h.name, "content-length")) continue;
    if (h.value.empty() || h.value.size() > 19) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : h.value) {
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (length && *length != v) return std::nullopt;
    length = v;
  }
  return length;
}

// Whether the body is gzip-coded, which the client decodes; other content codings are
// passed on as received.
bool is_gzip_coded(const std::vector<HttpHeader>& headers) {
  for (const auto& h : headers) {
    if (ascii_iequals(h.name, "content-encoding") && ascii_iequals(h.value, "gzip")) return true;
  }
  return false;
}

// The body length the client passes on unchanged: a Content-Length on a response that is
// neither decoded (gzip) nor chunked.
std::optional<std::uint64_t> exact_body_length(const std::vector<HttpHeader>& headers) {
  for (const auto& h : headers) {
    if (ascii_iequals(h.name, "transfer-encoding")) return std::nullopt;
  }
  if (is_gzip_coded(headers)) return std::nullopt;
  return declared_length(headers);
}

constexpr const char* kBadGzipText = "Invalid gzip data in the response body.";
constexpr const char* kShortGzipText = "The gzip response body ended early.";

}  // namespace

namespace detail {

bool is_redirect_status(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

HandlePool::Lease::Lease(Lease&& other) noexcept
    : pool_(std::exchange(other.pool_, nullptr)), handle_(std::exchange(other.handle_, nullptr)) {}

HandlePool::Lease& HandlePool::Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    give_back();
    pool_ = std::exchange(other.pool_, nullptr);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

HandlePool::Lease::~Lease() { give_back(); }

void HandlePool::Lease::give_back() {
  if (handle_ != nullptr) pool_->give_back(handle_);
  pool_ = nullptr;
  handle_ = nullptr;
}

HandlePool::~HandlePool() {
  for (CURL* h : idle_) curl_easy_cleanup(h);
}

HandlePool::Lease HandlePool::acquire() {
  {
    std::lock_guard<std::mutex> g(mu_);
    if (!idle_.empty()) {
      CURL* h = idle_.back();
      idle_.pop_back();
      return Lease(this, h);
    }
  }
  CURL* h = curl_easy_init();
  return h != nullptr ? Lease(this, h) : Lease();
}

std::size_t HandlePool::idle_count() const {
  std::lock_guard<std::mutex> g(mu_);
  return idle_.size();
}

void HandlePool::give_back(CURL* handle) {
  curl_easy_reset(handle);
  {
    std::lock_guard<std::mutex> g(mu_);
    if (idle_.size() < max_idle_) {
      try {
        idle_.push_back(handle);
        return;
      } catch (...) {
        // No room to keep it: close it below.
      }
    }
  }
  curl_easy_cleanup(handle);
}

std::uint64_t SocketLedger::begin_hop() {
  const std::lock_guard<std::mutex> lock(mu_);
  return next_++;
}

void SocketLedger::opened(int fd, std::uint64_t hop) noexcept {
  const std::lock_guard<std::mutex> lock(mu_);
  try {
    open_.insert_or_assign(fd, hop);
  } catch (...) {
    // Not entered: the hop counts its peer as not reached.
  }
}

void SocketLedger::closing(int fd) noexcept {
  const std::lock_guard<std::mutex> lock(mu_);
  const auto it = open_.find(fd);
  if (it == open_.end()) return;
  const std::uint64_t hop = it->second;
  open_.erase(it);
  if (hop == 0 || !socket_connected(fd)) return;
  try {
    reached_.insert(hop);
  } catch (...) {
    // Not kept: the hop counts its peer as not reached.
  }
}

bool SocketLedger::reached(std::uint64_t hop) {
  const std::lock_guard<std::mutex> lock(mu_);
  if (reached_.contains(hop)) return true;
  return std::any_of(open_.begin(), open_.end(),
                     [hop](const auto& entry) { return entry.second == hop && socket_connected(entry.first); });
}

void SocketLedger::end_hop(std::uint64_t hop) noexcept {
  const std::lock_guard<std::mutex> lock(mu_);
  reached_.erase(hop);
  for (auto& entry : open_) {
    if (entry.second == hop) entry.second = 0;
  }
}

bool socket_connected(int fd) {
  sockaddr_storage peer{};
  socklen_t size = sizeof peer;
  return getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) == 0;
}

void Transfer::on_header_line(std::string_view line) {
  if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") {
    // A new response (a redirect hop, an interim 1xx or the final one): start afresh.
    headers.clear();
    has_location = false;
    status = 0;
    const auto sp = line.find(' ');
    if (sp != std::string_view::npos) {
      int code = 0;
      for (std::size_t i = sp + 1; i < line.size() && i < sp + 4; ++i) {
        if (line[i] < '0' || line[i] > '9') break;
        code = code * 10 + (line[i] - '0');
      }
      status = code;
    }
    return;
  }
  const std::string_view trimmed = trim_blanks(line);
  if (trimmed.empty()) {
    on_head_end();
    return;
  }
  if (final_head_done) return;  // trailers after the body
  if (line.front() == ' ' || line.front() == '\t') return;  // obsolete line folding
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return;
  HttpHeader h{std::string(trim_blanks(line.substr(0, colon))),
               std::string(trim_blanks(line.substr(colon + 1)))};
  // The transport follows only a Location with a value.
  if (ascii_iequals(h.name, "location") && !h.value.empty()) has_location = true;
  headers.push_back(std::move(h));
}

void Transfer::on_head_end() {
  if (final_head_done) return;
  if (status >= 100 && status < 200) return;             // interim response
  if (is_redirect_status(status) && has_location && follows_redirects) return;  // a hop
  final_head_done = true;
  if (!keep_body) return;  // the body is not wanted: no cap, no decoding
  if (status == 204 || status == 304) return;  // no body whatever the headers say
  gzip_ = is_gzip_coded(headers);
  const auto length = exact_body_length(headers);
  if (length && *length > max_body_bytes && !truncate_at_cap) {
    failure = HttpFailureKind::DeclaredTooLarge;
    return;
  }
  // Reserve once: the exact length when known, else a modest start.
  if (length) {
    if (*length > 0) body.reserve(static_cast<std::size_t>(std::min(*length, max_body_bytes)));
  } else {
    body.reserve(kUnknownLengthReserve);
  }
}

Transfer::~Transfer() {
  if (gzip_started_) inflateEnd(&zs_);
}

bool Transfer::on_body(std::string_view chunk) {
  if (!final_head_done) return true;  // body of a redirect hop: not ours
  if (!keep_body) {
    stopped_at_body = true;
    return false;
  }
  return gzip_ ? inflate_chunk(chunk) : append(chunk);
}

bool Transfer::append(std::string_view decoded) {
  if (body.size() + decoded.size() > max_body_bytes) {
    if (truncate_at_cap) {
      body.append(decoded.substr(0, static_cast<std::size_t>(max_body_bytes - body.size())));
      truncated = true;
      return false;
    }
    failure = HttpFailureKind::DecodedTooLarge;
    return false;
  }
  body.append(decoded);
  return true;
}

bool Transfer::inflate_chunk(std::string_view chunk) {
  if (chunk.empty()) return true;
  if (gzip_ended_) return true;  // bytes after the end of the stream are ignored
  if (!gzip_started_) {
    if (inflateInit2(&zs_, 16 + MAX_WBITS) != Z_OK) {
      failure = HttpFailureKind::Network;
      failure_text = kBadGzipText;
      return false;
    }
    gzip_started_ = true;
  }
  std::array<unsigned char, 16384> out{};
  zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(chunk.data()));
  zs_.avail_in = static_cast<uInt>(chunk.size());
  // Inflate until the chunk is used up: a full output buffer means more may be pending.
  do {
    zs_.next_out = out.data();
    zs_.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&zs_, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) {
      gzip_ended_ = true;
    } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
      failure = HttpFailureKind::Network;
      failure_text = kBadGzipText;
      return false;
    }
    const std::size_t produced = out.size() - zs_.avail_out;
    if (!append(std::string_view(reinterpret_cast<const char*>(out.data()), produced))) return false;
  } while (!gzip_ended_ && zs_.avail_out == 0);
  return true;
}

std::optional<std::vector<std::string>> request_header_lines(
    const std::vector<std::string>& default_lines, const std::vector<HttpHeader>& request_headers) {
  for (const auto& h : request_headers) {
    if (h.name.empty() || has_control_characters(h.name) || has_control_characters(h.value)) {
      return std::nullopt;
    }
    if (h.name.find_first_of(": \t") != std::string::npos) return std::nullopt;
  }
  std::vector<std::string> lines;
  for (const auto& line : default_lines) {
    const std::string_view name = std::string_view(line).substr(0, line.find(':'));
    bool replaced = false;
    for (const auto& h : request_headers) replaced = replaced || ascii_iequals(h.name, name);
    if (!replaced) lines.push_back(line);
  }
  for (const auto& h : request_headers) lines.push_back(h.name + ": " + h.value);
  return lines;
}

bool Transfer::on_complete() {
  if (gzip_started_ && !gzip_ended_) {
    failure = HttpFailureKind::Network;
    failure_text = kShortGzipText;
    return false;
  }
  return true;
}

}  // namespace detail

namespace {

int abort_callback(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto& abort = *static_cast<const std::function<bool()>*>(user);
  return abort() ? 1 : 0;
}

size_t header_callback(char* data, size_t size, size_t nitems, void* user) {
  auto* t = static_cast<detail::Transfer*>(user);
  const size_t n = size * nitems;
  try {
    t->on_header_line(std::string_view(data, n));
  } catch (...) {
    t->error = std::current_exception();
    return 0;
  }
  return t->failure ? 0 : n;
}

size_t write_callback(char* data, size_t size, size_t nmemb, void* user) {
  auto* t = static_cast<detail::Transfer*>(user);
  const size_t n = size * nmemb;
  try {
    return t->on_body(std::string_view(data, n)) ? n : 0;
  } catch (...) {
    t->error = std::current_exception();
    return 0;
  }
}

CURLcode ssl_ctx_callback(CURL*, void* ssl_ctx, void* user) {
  const auto* path = static_cast<const std::string*>(user);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  if (store == nullptr || X509_STORE_load_file(store, path->c_str()) != 1) {
    return CURLE_SSL_CACERT_BADFILE;
  }
  return CURLE_OK;
}

// Opens the socket of a connection only when the checks accept the address it is for (a
// refusal makes this attempt fail; libcurl then tries the destination's next address), and
// enters it in the client's ledger.
curl_socket_t open_checked_socket(void* user, curlsocktype purpose, curl_sockaddr* address) {
  auto* check = static_cast<detail::ConnectCheck*>(user);
  if (purpose != CURLSOCKTYPE_IPCXN || address == nullptr) return CURL_SOCKET_BAD;
  if (check->checks()) {
    const auto ip = IpAddress::from_sockaddr(&address->addr);
    if (!ip || !check->admits(*ip)) {
      check->refused = true;
      return CURL_SOCKET_BAD;
    }
  }
  const curl_socket_t fd = socket(address->family, address->socktype, address->protocol);
  if (fd == CURL_SOCKET_BAD) return fd;
  // A new connection of the hop: what an earlier one did no longer tells what this one does.
  check->opened = true;
  check->request_started = false;
  if (check->ledger != nullptr) check->ledger->opened(fd, check->hop);
  return fd;
}

// Every socket of the client's connections is closed here, whenever libcurl closes it.
int close_ledgered_socket(void* user, curl_socket_t fd) {
  static_cast<detail::SocketLedger*>(user)->closing(fd);
  return close(fd);
}

// Runs before each request is sent on its connection, new or reused (its tunnel, if any,
// made): a reused connection opens no socket, so its address is checked here.
int check_before_request(void* user, char* primary_ip, char*, int, int) {
  auto* check = static_cast<detail::ConnectCheck*>(user);
  if (check->checks()) {
    const auto ip = primary_ip != nullptr ? IpAddress::parse(primary_ip) : std::nullopt;
    if (!ip || !check->admits(*ip)) {
      check->refused = true;
      return CURL_PREREQFUNC_ABORT;
    }
  }
  check->request_started = true;
  return CURL_PREREQFUNC_OK;
}


}  // namespace

std::vector<std::string_view> HttpResponse::header_values(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& h : headers) {
    if (ascii_iequals(h.name, name)) out.emplace_back(h.value);
  }
  return out;
}

struct HttpClient::Impl {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  std::vector<std::string> default_lines;
  curl_slist* default_headers = nullptr;
  curl_slist* connect_to = nullptr;

  // The answers of this client's lookups and the addresses it held libcurl to for its proxies.
  detail::HopMemory memory;
  // The sockets of this client's connections (declared before the pool: it outlives them).
  detail::SocketLedger sockets;

  // Reusable transfer handles; closed first, before the share they are attached to.
  std::optional<detail::HandlePool> pool{std::in_place, kMaxIdleHandles};

  ~Impl() {
    pool.reset();
    if (share != nullptr) curl_share_cleanup(share);
    curl_slist_free_all(default_headers);
    curl_slist_free_all(connect_to);
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Impl*>(user)->locks[static_cast<std::size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Impl*>(user)->locks[static_cast<std::size_t>(data)].unlock();
  }
};

HttpClient::HttpClient(HttpClientOptions options)
    : options_(std::move(options)), impl_(std::make_unique<Impl>()) {}

HttpClient::~HttpClient() = default;

std::size_t HttpClient::idle_handles() const { return impl_->pool->idle_count(); }

Result<HttpClientHandle> build_http_client(HttpClientOptions options) {
  if (has_control_characters(options.user_agent)) {
    return AppError::crawl(std::string(kUserAgentControlText));
  }
  for (auto& entry : options.connect_to) {
    if (has_control_characters(entry)) {
      return AppError::crawl("A connect-to entry contains control characters.");
    }
    // libcurl is given the hosts in their ASCII form: it matches them against the URL's
    // (ASCII by then) and looks nothing up itself.
    PALVIN_TRY(entry, ascii_connect_to_entry(entry));
  }
  if (options.extra_ca_file) {
    std::ifstream probe(*options.extra_ca_file);
    if (!probe) {
      return AppError::crawl("Unable to read the CA file " + *options.extra_ca_file + ".");
    }
  }
  if (!options.now) options.now = [] { return ServiceConfig::Clock::now(); };
  global_init();

  HttpClientHandle client(new HttpClient(std::move(options)));
  auto& impl = *client->impl_;
  impl.share = curl_share_init();
  if (impl.share == nullptr) return AppError::crawl("Unable to create the HTTP connection cache.");
  CURLSHcode sc = CURLSHE_OK;
  sc = sc != CURLSHE_OK ? sc : curl_share_setopt(impl.share, CURLSHOPT_LOCKFUNC, &HttpClient::Impl::lock);
  sc = sc != CURLSHE_OK ? sc : curl_share_setopt(impl.share, CURLSHOPT_UNLOCKFUNC, &HttpClient::Impl::unlock);
  sc = sc != CURLSHE_OK ? sc : curl_share_setopt(impl.share, CURLSHOPT_USERDATA, &impl);
  // No DNS cache is shared: each hop holds its own handle to the answers found for it, which
  // another handle's hop, held to other answers at the same time, must not replace.
  sc = sc != CURLSHE_OK ? sc : curl_share_setopt(impl.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  if (sc != CURLSHE_OK) return AppError::crawl(curl_share_strerror(sc));

  impl.default_lines = {"Accept: */*", "Accept-Encoding: gzip"};
  for (const auto& line : impl.default_lines) {
    curl_slist* next = curl_slist_append(impl.default_headers, line.c_str());
    if (next == nullptr) return AppError::crawl("Out of memory.");
    impl.default_headers = next;
  }
  for (const auto& entry : client->options_.connect_to) {
    curl_slist* next = curl_slist_append(impl.connect_to, entry.c_str());
    if (next == nullptr) return AppError::crawl("Out of memory.");
    impl.connect_to = next;
  }
  for (const auto& known : client->options_.known_answers) {
    impl.memory.keep_answer(known.host, known.port, known.addresses, client->options_.now());
  }
  return client;
}

HttpClientOptions page_client_options(std::string_view user_agent, const ServiceConfig& services) {
  HttpClientOptions options;
  options.user_agent = std::string(user_agent);
  options.timeout = services.http_request_timeout;
  options.extra_ca_file = services.extra_ca_file;
  options.connect_to = services.connect_to;
  options.now = services.now;
  options.proxy_environment = services.proxy_environment;
  options.resolve = services.resolve_host;
  return options;
}

namespace {

// Where a host at the start of `text` ends, as libcurl reads a connect-to entry's hosts: past
// the closing bracket of an IPv6 address, else at the first colon (or the end).
std::size_t host_end(std::string_view text) {
  if (text.starts_with('[')) {
    const auto close = text.find(']');
    return close == std::string_view::npos ? text.size() : close + 1;
  }
  return std::min(text.find(':'), text.size());
}

// The connect host and port of one entry (its hosts ASCII) when it matches host:port.
std::optional<ConnectPoint> matching_entry(std::string_view entry, std::string_view host, std::uint16_t port) {
  std::string_view rest = entry;
  if (!rest.starts_with(':')) {
    if (rest.size() < host.size() || !ascii_iequals(rest.substr(0, host.size()), host)) return std::nullopt;
    rest.remove_prefix(host.size());
    if (!rest.starts_with(':')) return std::nullopt;
  }
  rest.remove_prefix(1);
  const auto port_end = rest.find(':');
  if (port_end == std::string_view::npos) return std::nullopt;
  if (port_end > 0 && port_number(rest.substr(0, port_end)) != port) return std::nullopt;
  rest.remove_prefix(port_end + 1);
  // CONNECT-HOST is a name, an IPv4 address or an IPv6 address in brackets.
  const std::size_t connect_end = host_end(rest);
  ConnectPoint point{std::string(without_brackets(host)), port};
  if (connect_end > 0) point.host = std::string(without_brackets(rest.substr(0, connect_end)));
  rest.remove_prefix(connect_end);
  if (rest.starts_with(':') && rest.size() > 1) {
    if (const auto p = port_number(rest.substr(1))) point.port = *p;
  }
  return point;
}

}  // namespace

Result<std::string> ascii_connect_to_entry(const std::string& entry) {
  std::string_view rest = entry;
  const std::string_view host = rest.substr(0, host_end(rest));
  rest.remove_prefix(host.size());
  // ":PORT:" follows HOST; an entry without it never matches and is kept as it is.
  const auto port_end = rest.starts_with(':') ? rest.find(':', 1) : std::string_view::npos;
  if (port_end == std::string_view::npos) return entry;
  const std::string_view port = rest.substr(0, port_end + 1);
  rest.remove_prefix(port.size());
  const std::string_view connect_host = rest.substr(0, host_end(rest));
  rest.remove_prefix(connect_host.size());
  const auto ascii = [&entry](std::string_view name) -> Result<std::string> {
    if (name.empty()) return std::string();
    HostReading read = read_written_host(name);
    if (!read.ascii) {
      return AppError::crawl("The connect-to entry " + entry + " names a host that " + refusal_words(read.refusal) +
                             ".");
    }
    return std::move(*read.ascii);
  };
  PALVIN_TRY(const std::string matched, ascii(host));
  PALVIN_TRY(const std::string connected, ascii(connect_host));
  return matched + std::string(port) + connected + std::string(rest);
}

ConnectPoint connect_point(std::string_view host, std::uint16_t port, const std::vector<std::string>& connect_to) {
  for (const auto& entry : connect_to) {
    const auto ascii = ascii_connect_to_entry(entry);
    if (!ascii) continue;  // a client refuses it
    if (auto point = matching_entry(*ascii, host, port)) return std::move(*point);
  }
  return ConnectPoint{std::string(without_brackets(host)), port};
}

Result<HttpClientHandle> build_http_client(std::string_view user_agent,
                                           const ServiceConfig& services) {
  return build_http_client(page_client_options(user_agent, services));
}

std::function<bool(const IpAddress&)> public_address_rule(const ServiceConfig& services) {
  if (services.discovery_address_allowed) return services.discovery_address_allowed;
  return &is_public_address;
}

Result<HttpClientHandle> build_fenced_http_client(std::string_view user_agent,
                                                  const ServiceConfig& services) {
  HttpClientOptions options = page_client_options(user_agent, services);
  options.public_fence = public_address_rule(services);
  return build_http_client(std::move(options));
}

Result<HttpClientHandle> build_http_client(std::string_view user_agent, const ServiceConfig& services,
                                           std::function<bool()> abort) {
  HttpClientOptions options = page_client_options(user_agent, services);
  options.abort = std::move(abort);
  return build_http_client(std::move(options));
}

namespace {

// Owns a list of text lines of a request (its own headers, a hop's connect-to and resolve
// entries).
struct TextList {
  curl_slist* list = nullptr;
  TextList() = default;
  TextList(const TextList&) = delete;
  TextList& operator=(const TextList&) = delete;
  ~TextList() { curl_slist_free_all(list); }
};

// Makes `list` the lines `lines` (the old list freed); false when there is no memory for them.
// The handle must not hold the old list: each hop sets its options back first.
bool replace_list(TextList& list, const std::vector<std::string>& lines) {
  TextList entries;
  for (const auto& line : lines) {
    curl_slist* next = curl_slist_append(entries.list, line.c_str());
    if (next == nullptr) return false;
    entries.list = next;
  }
  std::swap(list.list, entries.list);
  return true;
}

}  // namespace

HttpResult HttpClient::send(HttpMethod method, std::string_view url,
                            const RequestOptions& request) const {
  return perform(method, url, nullptr, request);
}

HttpResult HttpClient::post(std::string_view url, std::string_view content_type, std::string_view body,
                            const RequestOptions& request) const {
  const PostBody post{content_type, body};
  return perform(HttpMethod::Get, url, &post, request);
}

// `method` is moot for a POST (`post` set).
HttpResult HttpClient::perform(HttpMethod method, std::string_view url, const PostBody* post,
                               const RequestOptions& request) const {
  // Declared before the lease: the handle gives up its options before the lists go.
  TextList own_headers;
  TextList pinned_hop;
  TextList pinned_names;
  if (!request.headers.empty()) {
    const auto lines = detail::request_header_lines(impl_->default_lines, request.headers);
    if (!lines) {
      return HttpFailure{HttpFailureKind::Network, "A request header contains characters that cannot be sent."};
    }
    for (const auto& line : *lines) {
      curl_slist* next = curl_slist_append(own_headers.list, line.c_str());
      if (next == nullptr) return HttpFailure{HttpFailureKind::Network, "Out of memory."};
      own_headers.list = next;
    }
  }
  const bool head = post == nullptr && method == HttpMethod::Head;
  // The lease gives the handle back (its options cleared) however this function is left.
  const detail::HandlePool::Lease lease = impl_->pool->acquire();
  if (!lease) return HttpFailure{HttpFailureKind::Network, "Unable to start an HTTP transfer."};
  CURL* h = lease.get();

  const std::string url_text(url);
  const auto timeout = request.timeout.value_or(options_.timeout);
  const auto stated_limit = request.stated_limit.value_or(timeout);
  char error_buffer[CURL_ERROR_SIZE] = {0};

  // A POST carries its own Content-Type and no "Expect: 100-continue" pause.
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> post_headers(nullptr, curl_slist_free_all);
  if (post != nullptr) {
    if (has_control_characters(post->content_type)) {
      return HttpFailure{HttpFailureKind::Network, "The content type contains control characters."};
    }
    const std::string content_type = "Content-Type: " + std::string(post->content_type);
    for (const char* line : {"Accept: */*", "Accept-Encoding: gzip", content_type.c_str(), "Expect:"}) {
      curl_slist* next = curl_slist_append(post_headers.get(), line);
      if (next == nullptr) return HttpFailure{HttpFailureKind::Network, "Out of memory."};
      post_headers.release();
      post_headers.reset(next);
    }
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post->body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, post->body.data());
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    if (head) curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  }
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_SHARE, impl_->share);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  // gzip is asked for and decoded by the transfer itself, so that other codings that a
  // server sends anyway reach the caller as received.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER,
                   post_headers ? post_headers.get()
                                : (own_headers.list != nullptr ? own_headers.list : impl_->default_headers));
  if (!options_.user_agent.empty()) {
    curl_easy_setopt(h, CURLOPT_USERAGENT, options_.user_agent.c_str());
  }
  // Redirects are followed here rather than by libcurl, which would also follow a Location
  // on 300, 304, 305 and 306 answers.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  if (options_.extra_ca_file) {
    curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &ssl_ctx_callback);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &*options_.extra_ca_file);
  }
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &header_callback);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &write_callback);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  detail::ConnectCheck connect_check;
  if (options_.connect_filter) connect_check.allowed = &options_.connect_filter;
  if (options_.public_fence) connect_check.is_public = &options_.public_fence;
  connect_check.ledger = &impl_->sockets;
  curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &open_checked_socket);
  curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &connect_check);
  // A connection keeps the close callback it was opened with: the ledger outlives them all.
  curl_easy_setopt(h, CURLOPT_CLOSESOCKETFUNCTION, &close_ledgered_socket);
  curl_easy_setopt(h, CURLOPT_CLOSESOCKETDATA, &impl_->sockets);
  curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &check_before_request);
  curl_easy_setopt(h, CURLOPT_PREREQDATA, &connect_check);
  if (request.starts_confined && connect_check.is_public != nullptr) connect_check.started_public = true;

  if (options_.abort) {
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &abort_callback);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &options_.abort);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  }

  // The time limit covers every hop together, on the client's clock.
  const auto start = options_.now();
  const auto deadline = start + timeout;
  std::string current = url_text;
  std::uint32_t hops = 0;
  HttpResult result = HttpFailure{HttpFailureKind::Network, {}};
  while (true) {
    detail::Transfer transfer;
    transfer.max_body_bytes = request.max_body_bytes;
    transfer.truncate_at_cap = request.truncate_at_cap;
    connect_check.refused = false;
    // A POST answer is final: its redirect is returned, never followed with the body.
    transfer.follows_redirects = options_.max_redirects > 0 && post == nullptr;
    transfer.keep_body = request.read_body && !head;
    connect_check.opened = false;
    connect_check.request_started = false;
    if (options_.now() >= deadline) {
      result = HttpFailure{HttpFailureKind::Timeout, {}};
      break;
    }
    if (options_.abort && options_.abort()) {
      result = HttpFailure{HttpFailureKind::Network, "Request cancelled."};
      break;
    }
    // The proxy of this hop, decided here rather than by libcurl from the environment, so
    // that a proxied destination is judged before it is requested and a failure's text can
    // be kept free of the proxy's credentials.
    std::optional<ChosenProxy> proxy;
    std::optional<ProxyAddress> proxy_address;
    bool moved_by_connect_to = false;
    curl_easy_setopt(h, CURLOPT_CONNECT_TO, impl_->connect_to);
    curl_easy_setopt(h, CURLOPT_RESOLVE, nullptr);
    connect_check.proxy_addresses.clear();
    // The host as the URL parser reads it, on every hop (a configured URL or a redirect's
    // Location may write it percent-encoded, in UTF-8, or as an ASCII name that is no valid
    // one): a name beyond ASCII goes on in its ASCII form, looked up here like any other name
    // whatever the locale, and libcurl is given that; a host the parser refuses fails the hop
    // with its reason, as a typed-in URL is refused.
    auto read_host = with_ascii_host(current);
    if (auto* refused = std::get_if<RefusedHost>(&read_host)) {
      result = HttpFailure{HttpFailureKind::Network, refused_host_text(*refused), hops == 0};
      break;
    }
    current = std::move(std::get<std::string>(read_host));
    const auto target = detail::url_target(current);
    // A URL that libcurl reads but whose port is 0 gets no route: libcurl would look its host
    // up itself. Any other URL without a target is one libcurl refuses before any lookup.
    const auto read_by_libcurl = target ? std::nullopt : CurlUrl::parse(current, CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME);
    if (read_by_libcurl && read_by_libcurl->part(CURLUPART_PORT) == "0") {
      result = HttpFailure{HttpFailureKind::Network, "Port 0 cannot be connected to.", hops == 0};
      break;
    }
    if (target) proxy = choose_proxy(target->scheme, target->host, options_.proxy_environment);
    if (proxy) {
      auto read = read_proxy_address(*proxy);
      if (auto* fault = std::get_if<std::string>(&read)) {
        result = HttpFailure{HttpFailureKind::Network, std::move(*fault), false, /*at_proxy=*/true};
        break;
      }
      proxy_address = std::move(std::get<ProxyAddress>(read));
    }
    if (target) {
      const detail::HopLookups lookups{{options_.now, deadline, options_.abort,
                                        options_.lookup_slots ? options_.lookup_slots : process_lookup_slots(),
                                        options_.start_lookup_thread},
                                       stated_limit,
                                       hops == 0,
                                       &impl_->memory};
      auto routed = detail::route_hop(options_, *target, proxy_address ? &*proxy_address : nullptr, lookups,
                                      connect_check);
      if (auto* failure = std::get_if<HttpFailure>(&routed)) {
        result = std::move(*failure);
        break;
      }
      auto& route = std::get<detail::HopRoute>(routed);
      connect_check.proxy_addresses = std::move(route.proxy_addresses);
      moved_by_connect_to = route.moved_by_connect_to;
      // libcurl is held to the answers found here: it would otherwise look the names up again,
      // beyond the request's limits, and might get other answers.
      if (!route.resolve.empty()) {
        if (!replace_list(pinned_names, route.resolve)) {
          result = HttpFailure{HttpFailureKind::Network, "Out of memory."};
          break;
        }
        curl_easy_setopt(h, CURLOPT_RESOLVE, pinned_names.list);
      }
      if (route.connect_to) {
        if (!replace_list(pinned_hop, {*route.connect_to})) {
          result = HttpFailure{HttpFailureKind::Network, "Out of memory."};
          break;
        }
        curl_easy_setopt(h, CURLOPT_CONNECT_TO, pinned_hop.list);
      }
    }
    // Set on every hop: "" with "*" goes direct and keeps libcurl from the environment. The
    // proxy is given as its scheme, host and port, its credentials apart.
    const std::string proxy_url = proxy_address ? proxy_address->url() : std::string();
    const auto* credentials = proxy_address && proxy_address->credentials ? &*proxy_address->credentials : nullptr;
    curl_easy_setopt(h, CURLOPT_PROXY, proxy_url.c_str());
    curl_easy_setopt(h, CURLOPT_NOPROXY, proxy ? "" : "*");
    curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, credentials != nullptr ? credentials->user.c_str() : nullptr);
    curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, credentials != nullptr ? credentials->password.c_str() : nullptr);
    // libcurl decodes the credentials again for a second connection of the transfer (its retry
    // of a request whose reused connection closed before any answer): credentials that this
    // changes take fresh connections only, so that there is no retry, and leave none behind.
    const long fresh_only = credentials != nullptr && second_decoding_changes(*credentials) ? 1L : 0L;
    curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, fresh_only);
    curl_easy_setopt(h, CURLOPT_FORBID_REUSE, fresh_only);
    // A tunnel's CONNECT answer is the proxy's, never a response of the request's.
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // Taken after the judgement, whose lookup counts within the limit.
    const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - options_.now());
    if (remaining.count() <= 0) {
      result = HttpFailure{HttpFailureKind::Timeout, {}};
      break;
    }
    error_buffer[0] = '\0';
    const detail::SocketLedger::Hop hop_sockets(impl_->sockets);
    connect_check.hop = hop_sockets.token();
    curl_easy_setopt(h, CURLOPT_URL, current.c_str());
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count()));
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    CURLcode rc = curl_easy_perform(h);
    if (transfer.error) std::rethrow_exception(transfer.error);
    // Ended on purpose at the first body byte of a final response whose body is not wanted.
    if (rc == CURLE_WRITE_ERROR && transfer.stopped_at_body) rc = CURLE_OK;

    if (rc == CURLE_OK) transfer.on_complete();
    if (rc != CURLE_OK && connect_check.refused && transfer.status == 0) {
      result = HttpFailure{HttpFailureKind::DestinationRefused, {}, hops == 0};
      break;
    }
    const bool truncated = transfer.truncated && rc == CURLE_WRITE_ERROR;
    if (transfer.failure) {
      result = HttpFailure{*transfer.failure, std::move(transfer.failure_text)};
      break;
    }
    long os_errno = 0;
    curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &os_errno);
    const std::string curl_text = error_buffer[0] != '\0' ? std::string(error_buffer) : std::string(curl_easy_strerror(rc));
    if (proxy && !truncated) {
      const detail::HopConnection connection{connect_check.opened, hop_sockets.reached(),
                                             connect_check.request_started};
      if (auto failure = detail::failure_at_proxy(h, rc, transfer, connection, *proxy_address, target->scheme,
                                                  moved_by_connect_to, without_proxy_credentials(curl_text, proxy->url),
                                                  os_errno, stated_limit)) {
        result = std::move(*failure);
        break;
      }
    }
    if (rc != CURLE_OK && !truncated) {
      const bool timed_out = rc == CURLE_OPERATION_TIMEDOUT || os_errno == ETIMEDOUT;
      if (timed_out && !transfer.final_head_done) {
        result = HttpFailure{HttpFailureKind::Timeout, {}};
      } else {
        result = HttpFailure{HttpFailureKind::Network, proxy ? without_proxy_credentials(curl_text, proxy->url) : curl_text};
      }
      break;
    }
    if (!transfer.final_head_done) {
      // A redirect hop: go on to its target, within the hop limit.
      char* next = nullptr;
      curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &next);
      if (next != nullptr) {
        if (hops >= static_cast<std::uint64_t>(options_.max_redirects)) {
          result = HttpFailure{HttpFailureKind::Network,
                               fmt::format("Maximum ({}) redirects followed", options_.max_redirects)};
          break;
        }
        current = next;
        ++hops;
        continue;
      }
    }
    HttpResponse response;
    long code = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
    response.status = static_cast<std::uint16_t>(code < 0 || code > 65535 ? 0 : code);
    char* effective = nullptr;
    curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective);
    response.effective_url = effective != nullptr ? effective : current;
    response.redirect_count = hops;
    if (connect_check.is_public != nullptr) response.started_public = connect_check.started_public;
    response.headers = std::move(transfer.headers);
    response.body = std::move(transfer.body);
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(options_.now() - start);
    response.elapsed_ms = static_cast<std::uint64_t>(elapsed.count() < 0 ? 0 : elapsed.count());
    result = std::move(response);
    break;
  }
  return result;
}

}  // namespace palvin::net
