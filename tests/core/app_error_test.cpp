/*
 * Checks how AppError renders each kind. display() gives a fixed prefix plus the message, and
 * to_json() gives an object with the type and, for kinds that carry text, a message. persisted()
 * gives the display text flattened to a single line.
 */
#include <gtest/gtest.h>

#include "core/app_error.hpp"

using palvin::AppError;
using Kind = AppError::Kind;

TEST(AppError, DisplayAndJsonForEveryKind) {
  struct Case {
    AppError err;
    std::string display;
    std::string json;
  };
  // ModelNotFound and AuditNotFound take no text, so their JSON has no message key and their
  // display is the prefix alone.
  const Case cases[] = {
      {AppError::database("T"), "Database error: T", R"({"type":"Database","message":"T"})"},
      {AppError::crawl("x"), "Crawl error: x", R"({"type":"Crawl","message":"x"})"},
      {AppError::inference("i"), "Inference error: i", R"({"type":"Inference","message":"i"})"},
      {AppError::io("disk"), "IO error: disk", R"({"type":"Io","message":"disk"})"},
      {AppError::invalid_url("u"), "Invalid URL: u", R"({"type":"InvalidUrl","message":"u"})"},
      {AppError::model_not_found(), "Model not found", R"({"type":"ModelNotFound"})"},
      {AppError::insufficient_resources("r"), "Insufficient resources: r",
       R"({"type":"InsufficientResources","message":"r"})"},
      {AppError::audit_not_found(), "Audit not found", R"({"type":"AuditNotFound"})"},
      {AppError::lookup("l"), "Lookup error: l", R"({"type":"Lookup","message":"l"})"},
      {AppError::unauthorized("no"), "Unauthorized: no", R"({"type":"Unauthorized","message":"no"})"},
      {AppError::service_unavailable("s"), "Service unavailable: s",
       R"({"type":"ServiceUnavailable","message":"s"})"},
      // An empty text keeps the message key and displays the bare prefix.
      {AppError::crawl(""), "Crawl error: ", R"({"type":"Crawl","message":""})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.err.display(), c.display);
    EXPECT_EQ(c.err.to_json(), c.json);
  }
}

TEST(AppError, PersistedFormReplacesEachLineBreakOnly) {
  // Each \r and each \n becomes one space, so \r\n turns into two: "a\r\nb\nc" persists as "a  b
  // c" after the display prefix, while to_json keeps the escapes.
  AppError e = AppError::database("a\r\nb\nc");
  EXPECT_EQ(e.to_json(), R"({"type":"Database","message":"a\r\nb\nc"})");
  EXPECT_EQ(e.persisted(), "Database error: a  b c");
}

TEST(AppError, MessageIsEscapedAsJson) {
  AppError e = AppError::crawl("quote \" backslash \\ tab \t ctrl \x01");
  EXPECT_EQ(e.to_json(), R"({"type":"Crawl","message":"quote \" backslash \\ tab \t ctrl \u0001"})");
}
