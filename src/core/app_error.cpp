// Display, JSON and persisted forms of AppError.
#include "core/app_error.hpp"

#include "core/json_write.hpp"

namespace palvin {

// Every Kind has a case; the return after the switch runs only for a value outside the enum, which
// it names Database.
std::string_view app_error_type_name(AppError::Kind kind) {
  switch (kind) {
    case AppError::Kind::Database: return "Database";
    case AppError::Kind::Crawl: return "Crawl";
    case AppError::Kind::Inference: return "Inference";
    case AppError::Kind::Io: return "Io";
    case AppError::Kind::InvalidUrl: return "InvalidUrl";
    case AppError::Kind::ModelNotFound: return "ModelNotFound";
    case AppError::Kind::InsufficientResources: return "InsufficientResources";
    case AppError::Kind::AuditNotFound: return "AuditNotFound";
    case AppError::Kind::Lookup: return "Lookup";
    case AppError::Kind::Unauthorized: return "Unauthorized";
    case AppError::Kind::ServiceUnavailable: return "ServiceUnavailable";
  }
  return "Database";
}

std::string_view AppError::type_name() const { return app_error_type_name(kind_); }

// ModelNotFound and AuditNotFound ignore text_ and give a fixed message; every other kind adds a
// prefix, e.g. Io with "disk full" gives "IO error: disk full".
std::string AppError::display() const {
  switch (kind_) {
    case Kind::Database: return "Database error: " + text_;
    case Kind::Crawl: return "Crawl error: " + text_;
    case Kind::Inference: return "Inference error: " + text_;
    case Kind::Io: return "IO error: " + text_;
    case Kind::InvalidUrl: return "Invalid URL: " + text_;
    case Kind::ModelNotFound: return "Model not found";
    case Kind::InsufficientResources: return "Insufficient resources: " + text_;
    case Kind::AuditNotFound: return "Audit not found";
    case Kind::Lookup: return "Lookup error: " + text_;
    case Kind::Unauthorized: return "Unauthorized: " + text_;
    case Kind::ServiceUnavailable: return "Service unavailable: " + text_;
  }
  return text_;
}

// For example, audit_not_found() gives {"type":"AuditNotFound"} with no message key, because
// carries_text is false for it.
std::string AppError::to_json() const {
  JsonWriter w;
  w.begin_object();
  w.key("type").string(type_name());
  if (carries_text()) w.key("message").string(text_);
  w.end_object();
  return w.take();
}

// Each byte is replaced in place, so the length never changes: "a\r\nb" becomes "a  b" with two
// spaces.
std::string replace_line_breaks(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return out;
}

std::string AppError::persisted() const { return replace_line_breaks(display()); }

}  // namespace palvin
