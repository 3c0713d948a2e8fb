// Site identity of URLs: the "www."-less, lower-cased host that audits group pages by.
#pragma once

#include <optional>
#include <string>

#include "url/url.hpp"

namespace palvin::url {

// The URL's serialised host, ASCII lower-cased, with every leading "www." removed (so
// "www.www.a.com" gives "a.com"). Nothing when the URL has no host or an empty host
// ("file:///x"): such a URL belongs to no site. Scheme and port play no part.
std::optional<std::string> site_host(const Url& url);

// Both URLs have a host and the same site_host: "http://www.a.com:8080/" and
// "https://a.com/" are one site, "https://blog.a.com/" is another.
bool same_site(const Url& a, const Url& b);

}  // namespace palvin::url
