// A parse that can be given up halfway: the parser takes all its memory from a ParseMemory
// (html/parse_memory.hpp), which keeps it in mappings of its own, and runs under a watch — a
// timer on the thread's own CPU clock that looks, every few milliseconds of the thread's
// work, at a cancel flag and at the CPU the parse may use. When either says stop, the watch
// leaves the parser where it stands (siglongjmp) and the memory is unmapped whole.
//
// Where a stop may land. A jump is sound only from code that holds nothing a jump would leave
// behind: the parser's own code (C code whose whole state lives in its memory and in the
// stack frames left behind, that takes no locks and holds no other resource) and the
// allocator's exit (our own code, called by the parser after its work is done). Anywhere
// else — the dynamic linker binding one of the parser's lazily bound calls, a C library
// function the parser called, the allocator's own work — a jump could leave a lock or a flag
// set for good (a dynamic linker left halfway makes the next dlopen on any thread wait
// forever). So the timer's signal leaves only when the instruction it interrupted lies in the
// parser library's executable segments (found once, from the program headers of the object
// that holds the parser) and the thread is not inside ParseMemory; otherwise the stop stays
// pending, and the next tick (the timer repeats every tick of the thread's CPU) or the
// allocator's exit takes it. Where the interrupted instruction cannot be read (an
// architecture without its register named here) or the parser's code cannot be found, only
// the allocator's exit leaves. When the parser is linked into the executable itself, its
// "segments" are the executable's: still never the dynamic linker or the C library.
//
// The function run under the watch must be of the same kind as the parser: no C++ object
// with a destructor may be alive in its frames, and nothing it holds may outlive a jump.
//
// The allocator marks the thread as inside it for its whole work (InParseMemory below): the
// signal never leaves while the mark is set, whatever the instruction it interrupted, and a
// stop seen then stays pending for the allocator's exit (html/parse_memory.hpp says why).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

namespace palvin::html {

enum class ParseStop { cancelled, too_costly };

struct ParseBounds {
  // When set and true, the parse is given up (checked before it starts and then every
  // kParseWatchTick of the thread's CPU).
  const std::atomic<bool>* cancel = nullptr;
  // The CPU time of the parsing thread the parse may use; zero or less: no limit.
  std::chrono::nanoseconds cpu{0};
};

inline constexpr std::chrono::milliseconds kParseWatchTick{10};

// The CPU time the calling thread has used, in nanoseconds (safe in a signal handler).
std::int64_t thread_cpu_ns();

class ParseMemory;
namespace detail {
struct Watch;
}  // namespace detail

// The parser's allocator at work on this thread, from the object's making to leave(): the
// watch does not leave the parse meanwhile, and a stop it sees then is held for leave(),
// which takes it once the allocator's work is done (a jump back to run_watched: leave() does
// not return then). Outside a watched parse, both do nothing. Nothing to destroy: a jump from
// leave() skips no destructor.
class InParseMemory {
 public:
  InParseMemory();
  InParseMemory(const InParseMemory&) = delete;
  InParseMemory& operator=(const InParseMemory&) = delete;
  // Called once the allocator's work is done.
  void leave();

 private:
  detail::Watch* watch_;
};

// Runs `parse(arg)` under `bounds`. Returns nothing when it ran to its end; otherwise why it
// was given up, with `memory` released whole. Without a cancel flag and a CPU limit the call
// is a plain call. A parse already watched on this thread is not watched again. When the
// watch cannot be set up, the parse runs without it (said once per process in the log).
std::optional<ParseStop> run_watched(const ParseBounds& bounds, ParseMemory& memory, void (*parse)(void*),
                                     void* arg);

namespace detail {

// The steps of setting a watch up, each of which can fail: the signal's handler, the timer,
// finding the parser's code.
enum class WatchStep { handler, timer, parser_code };
// Makes `step` fail for the watches set up from now on (nothing: none fails). For tests.
void fail_watch_step(std::optional<WatchStep> step);
// Forgets that a failed set-up was logged, so that the next one is logged again. For tests.
void forget_logged_watch_failure();
// Whether the watch counts `address` as the parser's own code.
bool in_parser_code(const void* address);

}  // namespace detail

}  // namespace palvin::html
