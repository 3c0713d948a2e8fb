// The one network operation robots.txt and sitemap reading need: a small bounded GET.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "url/url.hpp"

namespace palvin::crawler {

// Sends GET for `url` with the given request time limit and returns the body bytes of a
// 2xx answer that stays within `max_bytes` (a declared or streamed length above it is
// refused). Any failure — send, status, size, read — gives nothing.
using DocumentGet = std::function<std::optional<std::string>(
    const url::Url& url, std::chrono::milliseconds timeout, std::size_t max_bytes)>;

}  // namespace palvin::crawler
