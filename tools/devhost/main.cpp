// devhost: a headless host of the real core for tests and development.
//   devhost invoke CMD 'JSON' --data DIR [--wait] [--allow-loopback-destinations]
//   devhost serve --port N --data DIR [--allow-loopback-destinations]
//   devhost finding-codes
//   devhost --help (or -h; also after a subcommand)
#include <cstdio>
#include <cstring>
#include <future>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "app/core.hpp"
#include "core/allocator.hpp"
#include "db/folder_lock.hpp"
#include "core/logging.hpp"
#include "tools/devhost/devhost.hpp"
#include "tools/devhost/service_switches.hpp"

namespace {

void print_usage(std::FILE* to) {
  std::fprintf(to,
               "usage:\n"
               "  devhost invoke CMD 'JSON' --data DIR [--wait] [--allow-loopback-destinations] [service switches]\n"
               "  devhost serve --port N --data DIR [--allow-loopback-destinations] [service switches]\n"
               "  devhost finding-codes\n"
               "  devhost --help\n"
               "service switches:\n%s",
               palvin::devhost::service_switch_usage());
}

// A usage error: the usage on standard error, exit 2.
int usage_error() {
  print_usage(stderr);
  return 2;
}

// Asked for: the usage on standard output, exit 0.
bool help_asked(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "-h" || a == "--help") return true;
  }
  return false;
}

}  // namespace

std::string palvin::devhost::open_failure_text(const palvin::AppError& error) {
  if (palvin::db::is_folder_in_use(error)) return std::string(palvin::db::kDataFolderInUse);
  return error.display();
}

int main(int argc, char** argv) {
  // Before any thread exists: glibc ignores the cap once it has made more arenas than it allows.
  palvin::limit_malloc_arenas();
  palvin::log::install_from_env();
  if (help_asked(argc, argv)) {
    print_usage(stdout);
    return 0;
  }
  if (argc < 2) return usage_error();
  std::string sub = argv[1];
  if (sub == "invoke") return palvin::devhost::invoke_main(argc - 2, argv + 2);
  if (sub == "serve") return palvin::devhost::serve_main(argc - 2, argv + 2);
  if (sub == "finding-codes") return palvin::devhost::finding_codes_main(argc - 2, argv + 2);
  return usage_error();
}
