// application/x-www-form-urlencoded: the name/value lists of query strings and form bodies.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace palvin::url {

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// Splits on "&", drops empty pieces, splits each on the first "=", turns "+" into a space,
// percent-decodes, and replaces invalid UTF-8 by U+FFFD.
FormPairs form_urlencoded_parse(std::string_view input);

// The inverse: names and values encoded with the form set, spaces as "+", joined by "&".
std::string form_urlencoded_serialize(const FormPairs& pairs);
void form_urlencoded_append(std::string& out, std::string_view name, std::string_view value);

}  // namespace palvin::url
