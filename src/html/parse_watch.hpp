// A parse that can be given up halfway: the parser takes all its memory from a ParseMemory,
// which keeps every block on a list, and runs under a watch — a timer on the thread's own
// CPU clock that looks, every few milliseconds of the thread's work, at a cancel flag and at
// the CPU the parse may use. When either says stop, the watch leaves the parser where it
// stands (siglongjmp from the timer's signal, or from the allocator when the signal came
// during an allocation) and the memory is freed whole.
//
// This is sound for the HTML parser because it is C code whose whole state lives in that
// memory and on the stack frames left behind: it takes no locks, holds no other resource,
// and of the C library it calls only string and character functions besides the allocator.
// The function run under the watch must be of the same kind: no C++ object with a
// destructor may be alive in its frames.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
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

// The parser's memory. Not thread-safe: one parse, then reads of its tree, at a time.
class ParseMemory {
 public:
  ParseMemory() = default;
  ParseMemory(const ParseMemory&) = delete;
  ParseMemory& operator=(const ParseMemory&) = delete;
  ~ParseMemory() { release_all(); }

  // The parser's allocator and deallocator (`self` is the ParseMemory).
  static void* allocate(void* self, std::size_t size);
  static void release(void* self, void* block);
  // Frees every block still held.
  void release_all();

 private:
  struct alignas(16) Header {
    Header* prev;
    Header* next;
  };
  Header head_{&head_, &head_};
};

// Runs `parse(arg)` under `bounds`. Returns nothing when it ran to its end; otherwise why it
// was given up, with `memory` released whole. Without a cancel flag and a CPU limit the call
// is a plain call. A parse already watched on this thread is not watched again.
std::optional<ParseStop> run_watched(const ParseBounds& bounds, ParseMemory& memory, void (*parse)(void*),
                                     void* arg);

}  // namespace palvin::html
