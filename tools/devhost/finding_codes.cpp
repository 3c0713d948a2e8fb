// devhost finding-codes: prints every finding code the core can report, as one JSON array.
// The interface's tests compare its remediation playbook with this list.
#include <cstdio>

#include "audit/site/finding_codes.hpp"
#include "core/json_write.hpp"
#include "tools/devhost/devhost.hpp"

namespace palvin::devhost {

int finding_codes_main(int argc, char**) {
  if (argc != 0) {
    std::fprintf(stderr, "usage: devhost finding-codes\n");
    return 2;
  }
  JsonWriter w;
  w.begin_array();
  for (std::string_view code : audit::all_finding_codes()) w.string(code);
  w.end_array();
  std::printf("%s\n", w.take().c_str());
  return 0;
}

}  // namespace palvin::devhost
