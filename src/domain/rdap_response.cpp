// Reading the RDAP domain object.
#include "domain/rdap_response.hpp"

#include <algorithm>

#include "core/text.hpp"

namespace palvin::domain {
namespace {

std::optional<std::string> string_member(const json::Json& obj, const char* key) {
  const auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

void read_statuses(const json::Json& answer, Registration& out) {
  const auto status = answer.find("status");
  if (status == answer.end() || !status->is_array()) return;
  for (const auto& item : *status) {
    if (item.is_string()) out.statuses.push_back(title_case_status(item.get_ref<const std::string&>()));
  }
}

void read_events(const json::Json& answer, Registration& out) {
  const auto events = answer.find("events");
  if (events == answer.end() || !events->is_array()) return;
  for (const auto& event : *events) {
    if (!event.is_object()) continue;
    // An event with no string "eventAction" gets "", which matches none of the actions below.
    const std::string action = string_member(event, "eventAction").value_or("");
    std::optional<std::string> date;
    // The date is set only from a string "eventDate", and a missing one still overwrites. So for
    // "registration" and "expiration" the last such event wins, even with a null date. "updated"
    // keeps the first non-null date, because a null leaves it open for a later event.
    if (auto text = string_member(event, "eventDate")) date = event_date(*text);
    if (action == "registration") {
      out.created = date;
    } else if (action == "expiration") {
      out.expires = date;
    } else if (action == "last changed" || action == "last update of RDAP database") {
      if (!out.updated) out.updated = date;
    }
  }
}

bool has_registrar_role(const json::Json& entity) {
  if (!entity.is_object()) return false;
  const auto roles = entity.find("roles");
  if (roles == entity.end() || !roles->is_array()) return false;
  // The match is exact and case-sensitive: only a string "registrar" in a "roles" array qualifies.
  return std::any_of(roles->begin(), roles->end(),
                     [](const json::Json& r) { return r.is_string() && r.get_ref<const std::string&>() == "registrar"; });
}

// The first "fn" property of the entity's jCard with a non-blank text, trimmed.
std::optional<std::string> vcard_name(const json::Json& entity) {
  const auto vcard = entity.find("vcardArray");
  if (vcard == entity.end() || !vcard->is_array() || vcard->size() < 2) return std::nullopt;
  const json::Json& properties = (*vcard)[1];
  if (!properties.is_array()) return std::nullopt;
  for (const auto& property : properties) {
    // The first property that is not an array ends the search, so an "fn" listed after it is never
    // seen.
    if (!property.is_array()) break;
    // A property is read as [name, parameters, type, value]; the name is at index 0 and the text
    // at index 3, so fewer than four elements are skipped.
    if (property.size() < 4 || !property[0].is_string() || property[0].get_ref<const std::string&>() != "fn") {
      continue;
    }
    if (!property[3].is_string()) continue;
    const std::string_view name = trim_unicode_space(property[3].get_ref<const std::string&>());
    // A name that trims to nothing is passed over and the search goes on.
    if (!name.empty()) return std::string(name);
  }
  return std::nullopt;
}

std::optional<std::string> public_id(const json::Json& entity) {
  const auto ids = entity.find("publicIds");
  // Only the first "publicIds" entry is looked at, even when it has no string "identifier".
  if (ids == entity.end() || !ids->is_array() || ids->empty()) return std::nullopt;
  const json::Json& first = (*ids)[0];
  if (!first.is_object()) return std::nullopt;
  return string_member(first, "identifier");
}

void read_registrar(const json::Json& answer, Registration& out) {
  const auto entities = answer.find("entities");
  if (entities == answer.end() || !entities->is_array()) return;
  // For each registrar entity in turn, the name comes from the jCard name, then the first public
  // id, then "handle". The first entity that gives one of these wins; an entity with none leaves
  // registrar null and the next is tried.
  for (const auto& entity : *entities) {
    if (!has_registrar_role(entity)) continue;
    if (auto name = vcard_name(entity)) {
      out.registrar = std::move(name);
    } else if (auto id = public_id(entity)) {
      out.registrar = std::move(id);
    } else {
      out.registrar = string_member(entity, "handle");
    }
    if (out.registrar) return;
  }
}

}  // namespace

std::string title_case_status(std::string_view status) {
  std::string out;
  out.reserve(status.size());
  bool piece_start = true;
  for (char c : status) {
    // Each "_" becomes one space and starts a new piece, so "pending__delete" gives "Pending
    // Delete" with two spaces. A space does not start a piece, so "client hold" gives "Client
    // hold".
    if (c == '_') {
      out.push_back(' ');
      piece_start = true;
      continue;
    }
    // Only a lower-case ASCII letter at a piece's start changes; "clientHold" becomes
    // "ClientHold".
    out.push_back(piece_start && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    piece_start = false;
  }
  return out;
}

std::string event_date(std::string_view text) {
  // A shorter text, or one without "-" as byte 4, comes back unchanged; a "YYYY-MM-DD..." stamp is
  // cut to its first ten bytes.
  if (text.size() < 10 || text[4] != '-') return std::string(text);
  // A character that straddles the cut is left out whole rather than split.
  std::size_t cut = 10;
  while (cut > 0 && cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut));
}

Registration parse_rdap_response(const json::Json& answer) {
  Registration out;
  if (!answer.is_object()) return out;
  read_statuses(answer, out);
  read_events(answer, out);
  read_registrar(answer, out);
  // The handle is read from the top-level object, not from an entity.
  out.handle = string_member(answer, "handle");
  return out;
}

}  // namespace palvin::domain
