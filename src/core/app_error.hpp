// AppError: the one error type of every command and background job.
#pragma once

#include <string>
#include <string_view>

namespace palvin {

class AppError {
 public:
  enum class Kind {
    Database,
    Crawl,
    Inference,
    Io,
    InvalidUrl,
    ModelNotFound,
    InsufficientResources,
    AuditNotFound,
    Lookup,
    Unauthorized,
    ServiceUnavailable,
  };

  AppError(Kind kind, std::string text = {}) : kind_(kind), text_(std::move(text)) {}

  static AppError database(std::string t) { return {Kind::Database, std::move(t)}; }
  static AppError crawl(std::string t) { return {Kind::Crawl, std::move(t)}; }
  static AppError inference(std::string t) { return {Kind::Inference, std::move(t)}; }
  static AppError io(std::string t) { return {Kind::Io, std::move(t)}; }
  static AppError invalid_url(std::string t) { return {Kind::InvalidUrl, std::move(t)}; }
  static AppError model_not_found() { return {Kind::ModelNotFound}; }
  static AppError insufficient_resources(std::string t) {
    return {Kind::InsufficientResources, std::move(t)};
  }
  static AppError audit_not_found() { return {Kind::AuditNotFound}; }
  static AppError lookup(std::string t) { return {Kind::Lookup, std::move(t)}; }
  static AppError unauthorized(std::string t) { return {Kind::Unauthorized, std::move(t)}; }
  static AppError service_unavailable(std::string t) {
    return {Kind::ServiceUnavailable, std::move(t)};
  }

  Kind kind() const { return kind_; }
  // The carried text; empty for the two kinds without one.
  const std::string& text() const { return text_; }
  bool carries_text() const { return kind_ != Kind::ModelNotFound && kind_ != Kind::AuditNotFound; }

  // The kind's name as it travels in the JSON form ("Database", "InvalidUrl", ...).
  std::string_view type_name() const;
  // The display text: a fixed prefix per kind and the carried text.
  std::string display() const;
  // The JSON form {"type":…,"message":…}; no "message" for the text-less kinds.
  std::string to_json() const;
  // The display text with every carriage return and line feed replaced by one space,
  // as stored by work that fails outside a command.
  std::string persisted() const;

  bool operator==(const AppError& o) const { return kind_ == o.kind_ && text_ == o.text_; }

 private:
  Kind kind_;
  std::string text_;
};

std::string_view app_error_type_name(AppError::Kind kind);
// The persisted form of any display text: CR and LF each become one space.
std::string replace_line_breaks(std::string_view text);

}  // namespace palvin
