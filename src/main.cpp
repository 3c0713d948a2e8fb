// The application executable: everything happens in the start-up sequence.
#include "core/allocator.hpp"
#include "shell/startup.hpp"

int main(int argc, char** argv) {
  // Before any thread exists (GTK's and WebKit's included): glibc ignores the cap once it has
  // made more arenas than it allows.
  palvin::limit_malloc_arenas();
  palvin::shell::run(argc, argv);
}
