// The loopback fixture server on cpp-httplib. Bodies are always sent through content
// providers so the library never re-encodes them; gzip is done here with zlib.
#include "support/fixture_server.hpp"

#include <httplib.h>
#include <zlib.h>

#include <algorithm>

#include "core/text.hpp"
#include <stdexcept>

namespace palvin::testing {

namespace {

std::string path_of(const std::string& target) {
  const auto q = target.find('?');
  return q == std::string::npos ? target : target.substr(0, q);
}

}  // namespace

// Sets windowBits to 15 + 16, which makes zlib write a gzip header and trailer rather than a zlib
// wrapper. A single deflate call with Z_FINISH is enough because the output buffer is sized to
// hold the whole stream.
std::string gzip_compress(std::string_view data) {
  z_stream zs{};
  if (deflateInit2(&zs, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  // deflateBound gives the worst-case compressed size for this stream's settings, and 32 bytes are
  // added as slack, so one pass always has room.
  std::string out(deflateBound(&zs, static_cast<uLong>(data.size())) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&zs, Z_FINISH);
  deflateEnd(&zs);
  // deflateEnd has already freed the stream state, so this throw loses nothing. Any result but
  // Z_STREAM_END means the stream did not finish.
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
  // Shrinks the buffer to the bytes deflate actually wrote.
  out.resize(zs.total_out);
  return out;
}

FixtureResponse FixtureResponse::html(std::string body, int status) {
  FixtureResponse r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

FixtureResponse FixtureResponse::text(std::string body, std::string content_type) {
  FixtureResponse r;
  r.body = std::move(body);
  r.content_type = std::move(content_type);
  return r;
}

FixtureResponse FixtureResponse::redirect(std::string location, int status) {
  FixtureResponse r;
  r.status = status;
  // A redirect carries no Content-Type, so the handler removes the header entirely rather than
  // sending an empty one.
  r.content_type = std::nullopt;
  r.headers.emplace_back("Location", std::move(location));
  return r;
}

std::string ReceivedRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (ascii_iequals(k, name)) return v;
  }
  return {};
}

FixtureServer::FixtureServer(std::string host, std::optional<TestTls> tls)
    : host_(std::move(host)), tls_(tls.has_value()) {
  if (tls) {
    server_ = std::make_unique<httplib::SSLServer>(tls->cert_file.c_str(), tls->key_file.c_str());
    if (!server_->is_valid()) throw std::runtime_error("fixture server: unusable TLS files");
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  server_->set_keep_alive_timeout(2);
  server_->set_tcp_nodelay(true);
  // The pattern matches every target, so every GET reaches this one handler, and routing is done
  // by route_for rather than by the library.
  server_->Get("(.*)", [this](const httplib::Request& req, httplib::Response& res) {
    ReceivedRequest received;
    received.method = req.method;
    received.target = req.target;
    received.path = path_of(req.target);
    for (const auto& [k, v] : req.headers) received.headers.emplace_back(k, v);
    std::optional<Route> route;
    {
      std::lock_guard<std::mutex> g(mu_);
      // The request is recorded before routing, so requests() and hits() also count requests that
      // end in a 404.
      requests_.push_back(received);
    }
    // route_for copies the Route under mu_, and the handler then runs without the lock. A handler
    // can therefore call set() or requests() without deadlocking on the non-recursive mutex.
    route = route_for(received.target, received.path);
    FixtureResponse r = route ? route->fn(received)
                              : FixtureResponse::text("not found\n");
    if (!route) r.status = 404;
    // Runs before any status or header is set, and through wait_stall, so destroying the server
    // cuts the delay short.
    if (r.delay_head.count() > 0) wait_stall(r.delay_head);

    res.status = r.status;
    for (const auto& [k, v] : r.headers) res.headers.emplace(k, v);
    // Compression happens before framing, so declared_length and stall_after_bytes count
    // compressed bytes when gzip is set.
    std::string payload = r.gzip ? gzip_compress(r.body) : std::move(r.body);
    if (r.gzip) res.headers.emplace("Content-Encoding", "gzip");
    const std::string content_type = r.content_type.value_or("");

    struct Body {
      std::string data;
      std::optional<std::size_t> stall_at;
      std::chrono::milliseconds stall_for;
      bool stalled = false;
    };
    // The body is shared because the library may call the providers after this handler returns.
    // The data and the one-time stalled flag have to outlive the handler.
    auto body = std::make_shared<Body>(Body{std::move(payload), r.stall_after_bytes, r.stall_for});
    // Writes the next piece from `offset` (at most up to `limit`), pausing once at the stall
    // point; false (closing the connection) when the body has no bytes left to send.
    auto writer = [this, body](std::size_t offset, std::size_t limit,
                               httplib::DataSink& sink) -> bool {
      // The limit is the declared length, or the real size when chunked. Once the offset reaches
      // min(size, limit), false ends the body, and this is how a declared length above the real
      // size ends in a closed connection.
      std::size_t end = std::min(body->data.size(), limit);
      if (offset >= end) return false;
      // Stalls only once, when the offset lands exactly on the stall point. The cap applied just
      // below makes sure it does. Example: with 100 bytes and a stall after 10, the first call
      // writes bytes 0 to 10 and the next call waits stall_for before sending bytes 10 to 100.
      if (body->stall_at && offset == *body->stall_at && !body->stalled) {
        body->stalled = true;
        wait_stall(body->stall_for);
        // The client may have left, or the server may be stopping, during the wait, and false then
        // abandons the rest of the body.
        if (!sink.is_writable()) return false;
      }
      if (body->stall_at && offset < *body->stall_at) end = std::min(end, *body->stall_at);
      const std::size_t len = std::min<std::size_t>(end - offset, 64 * 1024);
      return sink.write(body->data.data() + offset, len);
    };
    const auto shared = body;

    // In the chunked branch declared_length is ignored, and the provider itself signals the end
    // with sink.done() once the offset passes the data.
    if (r.chunked) {
      res.set_chunked_content_provider(
          content_type, [shared, writer](std::size_t offset, httplib::DataSink& sink) {
            if (offset >= shared->data.size()) {
              sink.done();
              return true;
            }
            return writer(offset, shared->data.size(), sink);
          });
    } else {
      // When the declared length is below the real size, it is also the writer's limit, so only
      // that many bytes go out. Example: declared 5 for "hello world" sends "hello".
      const std::uint64_t declared = r.declared_length.value_or(shared->data.size());
      // With zero declared bytes no provider is installed, and the header alone states that the
      // body is empty.
      if (declared == 0) {
        res.set_header("Content-Length", "0");
      } else {
        res.set_content_provider(
            static_cast<std::size_t>(declared), content_type,
            [writer, declared](std::size_t offset, std::size_t, httplib::DataSink& sink) {
              return writer(offset, static_cast<std::size_t>(declared), sink);
            });
      }
    }
    // Sets the content type only when no scripted header already gave one. With no content_type at
    // all, every Content-Type header is removed, including any that were scripted.
    if (r.content_type) {
      if (!res.has_header("Content-Type")) res.set_header("Content-Type", content_type);
    } else {
      res.headers.erase("Content-Type");
    }
  });

  port_ = server_->bind_to_any_port(host_);
  if (port_ <= 0) throw std::runtime_error("fixture server cannot bind " + host_);
  // The accept loop runs on its own thread, so the constructor returns with the server listening
  // on port_.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() is ignored until the accept loop runs, so wait for it.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// stopping_ is set under mu_ before the notify, so every wait_stall, including one that starts
// later, returns at once. Only then is the server stopped and its thread joined.
FixtureServer::~FixtureServer() {
  {
    std::lock_guard<std::mutex> g(mu_);
    stopping_ = true;
  }
  stop_cv_.notify_all();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string FixtureServer::origin() const {
  return (tls_ ? "https://" : "http://") + host_ + ":" + std::to_string(port_);
}

std::string FixtureServer::url(std::string_view path) const { return origin() + std::string(path); }

void FixtureServer::set(std::string path, FixtureResponse response) {
  // The response is captured by value and copied on each request, so later changes to the caller's
  // object have no effect.
  set_handler(std::move(path), [response](const ReceivedRequest&) { return response; });
}

void FixtureServer::set_handler(std::string path,
                                std::function<FixtureResponse(const ReceivedRequest&)> fn) {
  std::lock_guard<std::mutex> g(mu_);
  // Replaces any earlier route with the same key, which lets tests change responses while the
  // server runs.
  routes_[std::move(path)] = Route{std::move(fn)};
}

// Example: prefix "/r", 3 hops and "/end" set /r0 → /r1, /r1 → /r2 and /r2 → /end. With zero or
// fewer hops nothing is set.
void FixtureServer::redirect_chain(const std::string& prefix, int hops,
                                   const std::string& final_path) {
  for (int i = 0; i < hops; ++i) {
    const std::string next = i + 1 < hops ? prefix + std::to_string(i + 1) : final_path;
    set(prefix + std::to_string(i), FixtureResponse::redirect(next));
  }
}

std::vector<ReceivedRequest> FixtureServer::requests() const {
  std::lock_guard<std::mutex> g(mu_);
  return requests_;
}

// Compares the path without its query, so "/a?x=1" and "/a" both count as hits of "/a".
std::size_t FixtureServer::hits(std::string_view path) const {
  std::lock_guard<std::mutex> g(mu_);
  return static_cast<std::size_t>(std::count_if(
      requests_.begin(), requests_.end(), [&](const ReceivedRequest& r) { return r.path == path; }));
}

std::optional<FixtureServer::Route> FixtureServer::route_for(const std::string& target,
                                                             const std::string& path) const {
  std::lock_guard<std::mutex> g(mu_);
  // An exact target match wins over the bare path, so "/a?x=1" can be scripted apart from "/a".
  if (auto it = routes_.find(target); it != routes_.end()) return it->second;
  if (auto it = routes_.find(path); it != routes_.end()) return it->second;
  return std::nullopt;
}

void FixtureServer::wait_stall(std::chrono::milliseconds d) {
  std::unique_lock<std::mutex> lock(mu_);
  // Returns after d or as soon as stopping_ is set, whichever comes first. The predicate also
  // covers a destruction that began before this wait.
  stop_cv_.wait_for(lock, d, [this] { return stopping_; });
}

}  // namespace palvin::testing
