// devhost: a headless host of the real core for tests and development.
//   devhost invoke CMD 'JSON' --data DIR [--wait] [--allow-loopback-destinations]
//   devhost serve --port N --data DIR [--allow-loopback-destinations]
//   devhost finding-codes
#include <cstdio>
#include <cstring>
#include <future>
#include <iostream>
#include <string>
#include <vector>

#include "app/core.hpp"
#include "core/logging.hpp"
#include "tools/devhost/devhost.hpp"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage:\n"
               "  devhost invoke CMD 'JSON' --data DIR [--wait] [--allow-loopback-destinations]\n"
               "  devhost serve --port N --data DIR [--allow-loopback-destinations]\n"
               "  devhost finding-codes\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  palvin::log::install_from_env();
  if (argc < 2) return usage();
  std::string sub = argv[1];
  if (sub == "invoke") return palvin::devhost::invoke_main(argc - 2, argv + 2);
  if (sub == "serve") return palvin::devhost::serve_main(argc - 2, argv + 2);
  if (sub == "finding-codes") return palvin::devhost::finding_codes_main(argc - 2, argv + 2);
  return usage();
}
