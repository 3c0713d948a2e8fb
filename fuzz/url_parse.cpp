// Parse, serialise, re-parse: a serialised URL must parse back to the same serialisation
// and the same parts. Also run on the input joined against a base and after each setter.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "url/url.hpp"

namespace {

using palvin::url::Url;

// The views are printed with %.*s because string_view data need not end in a null. The process
// then aborts so the fuzzer records the input.
[[noreturn]] void fail(const char* what, std::string_view a, std::string_view b) {
  std::fprintf(stderr, "%s\n  first:  %.*s\n  second: %.*s\n", what, static_cast<int>(a.size()),
               a.data(), static_cast<int>(b.size()), b.data());
  std::abort();
}

// Re-parses the serialisation with no base. Both the exact href and every listed part, including
// the host kind, must come back unchanged; the origin is serialised only to run that code.
void check_round_trip(const Url& url) {
  const auto again = palvin::url::parse(url.href());
  if (!again) fail("serialisation does not parse", url.href(), "");
  if (again->href() != url.href()) fail("re-parse changes the serialisation", url.href(), again->href());
  if (again->pathname() != url.pathname() || again->hostname() != url.hostname() ||
      again->port() != url.port() || again->query() != url.query() ||
      again->fragment() != url.fragment() || again->username() != url.username() ||
      again->password() != url.password() || again->host_kind() != url.host_kind())
    fail("re-parse changes a part", url.href(), again->href());
  (void)url.origin().serialize();
}

// Parsed once per process. Its userinfo, port, query and fragment give joined inputs parts to
// inherit or replace.
const Url& base_url() {
  static const Url base = *palvin::url::parse("https://user:pw@example.com:8080/a/b/c?q=1#frag");
  return base;
}

// Uses the non-special scheme "sc", so joins take the rules for schemes other than http and file.
const Url& opaque_base() {
  static const Url base = *palvin::url::parse("sc://host/path?x");
  return base;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  // The three parses are independent. An input with no scheme fails alone but may still parse
  // against either base.
  if (const auto url = palvin::url::parse(input)) check_round_trip(*url);
  if (const auto url = palvin::url::parse(input, &base_url())) check_round_trip(*url);
  if (const auto url = palvin::url::parse(input, &opaque_base())) check_round_trip(*url);

  // One setter on one URL, chosen by the first byte; the rest is the new value.
  static const char* const kTargets[] = {"https://user:pw@example.com:8080/a/b?q#f",
                                         "sc://host/p?q#f", "file:///C:/dir/file", "mailto:x@y"};
  using Setter = void (Url::*)(std::string_view);
  static const Setter kSetters[] = {&Url::set_protocol, &Url::set_username, &Url::set_password,
                                    &Url::set_host,     &Url::set_hostname, &Url::set_port,
                                    &Url::set_pathname, &Url::set_search,   &Url::set_hash};
  if (size >= 1) {
    const unsigned selector = data[0];
    Url url = *palvin::url::parse(kTargets[selector % 4]);
    (url.*kSetters[(selector / 4) % 9])(input.substr(1));
    // Whatever the setter left in the URL must still round-trip.
    check_round_trip(url);
  }
  return 0;
}
