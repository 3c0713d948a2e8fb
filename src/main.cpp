// The application executable: everything happens in the start-up sequence.
#include "shell/startup.hpp"

int main(int argc, char** argv) { palvin::shell::run(argc, argv); }
