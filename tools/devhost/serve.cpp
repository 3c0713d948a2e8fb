// devhost serve: placeholder entry until the HTTP host of the interface is built.
#include <cstdio>

#include "tools/devhost/devhost.hpp"

namespace palvin::devhost {

int serve_main(int, char**) {
  std::fprintf(stderr, "devhost serve is not built in this version\n");
  return 2;
}

}  // namespace palvin::devhost
