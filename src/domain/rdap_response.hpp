// Condensing an RDAP domain object into a Registration: statuses, event dates, the
// sponsoring registrar and the registry's handle.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json_read.hpp"
#include "domain/lookup_record.hpp"

namespace palvin::domain {

// Never fails: anything that is not an object gives a Registration with null fields and
// no statuses; keys of other types are passed over.
Registration parse_rdap_response(const json::Json& answer);

// "client_hold" → "Client Hold": split at "_", upper-case each piece's first ASCII letter,
// join with one space.
std::string title_case_status(std::string_view status);

// The calendar date of a time stamp: the first 10 bytes when the text has at least 10 and
// "-" as its fifth byte (a character straddling byte 10 is left out whole), otherwise
// the whole text.
std::string event_date(std::string_view text);

}  // namespace palvin::domain
