// Every finding code the core can produce, for checks of texts that refer to codes.
#pragma once

#include <string_view>
#include <vector>

namespace palvin::audit {

// The page rule codes in the order the rules run, then the site rule codes.
std::vector<std::string_view> all_finding_codes();

}  // namespace palvin::audit
