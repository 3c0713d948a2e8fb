// ASCII case folding.
#include "core/ascii.hpp"

namespace palvin {

// Only A to Z change; every other byte, including those above 127, is copied as it is.
std::string ascii_lowercase(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// Different sizes mean unequal, with no scan at all.
bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

}  // namespace palvin
