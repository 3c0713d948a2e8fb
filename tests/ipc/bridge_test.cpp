// Reply envelope and origin rules of the IPC bridge.
#include <gtest/gtest.h>

#include "ipc/bridge.hpp"

using namespace palvin::ipc;

TEST(Envelope, WrapsValueOrErrorTextUnchanged) {
  EXPECT_EQ(envelope(true, R"({"a":[1,2.5]})"), R"({"ok":true,"value":{"a":[1,2.5]}})");
  EXPECT_EQ(envelope(true, "null"), R"({"ok":true,"value":null})");
  EXPECT_EQ(envelope(true, ""), R"({"ok":true,"value":null})");
  EXPECT_EQ(envelope(false, R"("missing \"x\"")"), R"({"ok":false,"error":"missing \"x\""})");
  EXPECT_EQ(envelope(false, R"({"type":"AuditNotFound"})"), R"({"ok":false,"error":{"type":"AuditNotFound"}})");
}

TEST(AppPage, OnlyTheApplicationOriginCounts) {
  const std::pair<const char*, bool> cases[] = {
      {"palvin://localhost/index.html", true},
      {"palvin://localhost/", true},
      {"palvin://localhost", true},
      {"palvin://localhost/runs/1?x#y", true},
      {"palvin://localhost.evil.example/", false},
      {"palvin://localhost@evil.example/", false},
      {"palvin://localhost:8080/", false},
      {"palvin://other/", false},
      {"PALVIN://localhost/", false},
      {"http://localhost/", false},
      {"http://127.0.0.1:1420/", false},
      {"about:blank", false},
      {"data:text/html,palvin://localhost/", false},
      {"", false},
  };
  for (const auto& [uri, want] : cases) EXPECT_EQ(is_app_page(uri), want) << uri;
}

TEST(HttpOrigin, OnlyTheListenerItselfMayCall) {
  struct Case {
    const char* host;
    bool has_origin;
    const char* origin;
    bool want;
    const char* why;
  };
  const Case cases[] = {
      {"127.0.0.1:4100", false, "", true, "no Origin header (curl, Playwright's request API)"},
      {"127.0.0.1:4100", true, "http://127.0.0.1:4100", true, "same-origin page"},
      {"localhost:4100", true, "http://localhost:4100", true, "same-origin page by name"},
      {"127.0.0.1:4100", true, "http://evil.example", false, "cross-site page"},
      {"127.0.0.1:4100", true, "http://127.0.0.1:4101", false, "another local port"},
      {"127.0.0.1:4100", true, "null", false, "opaque origin"},
      {"evil.example:4100", false, "", false, "DNS rebinding: foreign Host"},
      {"127.0.0.1:4101", false, "", false, "wrong port in Host"},
      {"127.0.0.1", false, "", false, "Host without the port"},
  };
  for (const Case& c : cases) EXPECT_EQ(http_request_allowed(c.host, c.has_origin, c.origin, 4100), c.want) << c.why;
}

TEST(HttpBridgeTag, GoesBeforeTheDocumentsFirstScript) {
  const std::string tag = R"(<script src="/__ipc/bridge.js"></script>)";
  struct Case {
    std::string html;
    std::string want;
    const char* why;
  };
  const std::string head = R"(<!doctype html><html lang="en"><head><meta charset="UTF-8" /><title>t</title>)";
  const std::string module = R"(<script type="module" crossorigin src="/assets/index-a1.js"></script>)";
  const std::string style = R"(<link rel="stylesheet" crossorigin href="/assets/index-b2.css">)";
  const std::string body = R"(<body><div id="root"></div></body></html>)";
  const Case cases[] = {
      {head + module + style + "</head>" + body, head + tag + module + style + "</head>" + body,
       "the built document: before its module"},
      {head + style + "</head>" + body + module, head + style + "</head>" + body + tag + module,
       "a script in the body only"},
      {head + "<SCRIPT>go()</SCRIPT></head>", head + tag + "<SCRIPT>go()</SCRIPT></head>", "upper-case names"},
      {head + "<script\nsrc=a.js></script></head>", head + tag + "<script\nsrc=a.js></script></head>",
       "a line break after the name"},
      {head + "<scripted-list></scripted-list><noscript>x</noscript></HEAD>" + body,
       head + "<scripted-list></scripted-list><noscript>x</noscript>" + tag + "</HEAD>" + body,
       "no script element: before the head's end"},
      {"<p>text</p>", "<p>text</p>" + tag, "neither: at the end"},
  };
  for (const Case& c : cases) EXPECT_EQ(with_http_bridge(c.html), c.want) << c.why;
}
