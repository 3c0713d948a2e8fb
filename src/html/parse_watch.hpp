// A parse that can be given up halfway: the parser takes all its memory from a ParseMemory,
// which keeps it in mappings of its own, and runs under a watch — a timer on the thread's
// own CPU clock that looks, every few milliseconds of the thread's work, at a cancel flag and
// at the CPU the parse may use. When either says stop, the watch leaves the parser where it
// stands (siglongjmp) and the memory is unmapped whole.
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
// The parser's memory. Every block comes from ParseMemory's own anonymous mappings: small
// blocks from chunks that grow geometrically (few mmap calls whatever the parse's size),
// carved by bump allocation and reused through one free list per size class (the parser
// frees and reallocates a lot: growing strings, vectors); large blocks each in a mapping of
// their own, unmapped as soon as they are freed. A chunk is at least as long as the block it
// is made for: where the block does not fit the length the growth gives, the chunk takes the
// next length that holds it. release_all (and the destructor) gives every mapping back, so a
// parse's memory goes back to the system when its tree is dropped or the parse is given up,
// instead of staying resident in one malloc arena per thread. Only the smallest chunks
// (64 KiB to 1 MiB, what an ordinary page's parse uses) are kept for the next parses, at most
// 8 MiB in the whole process: pages never touched before cost a page fault each, which would
// make the parse of an ordinary page several times dearer than with warm memory.
//
// The allocator's locks: mmap and munmap are system calls and take no lock in user space
// (the C library's wrappers are plain calls), but the kept chunks are taken and given under
// a mutex, a sanitizer's interceptors of mmap/munmap may take locks, and the allocator's
// bookkeeping must never be left half done. So, as before, the watch does not leave while
// the thread is inside ParseMemory (a flag set for the allocator's whole work), and a stop
// seen then waits for the allocator's exit.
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

class ParseMemory;
namespace detail {
// The mappings `memory` holds (chunks and large blocks).
std::size_t mappings_of(const ParseMemory& memory);
// Whether the `size` bytes at `bytes` lie within one of the mappings `memory` holds.
bool within_mappings(const ParseMemory& memory, const void* bytes, std::size_t size);
// The bytes of chunks kept for the next parses, and unmapping them all.
std::size_t kept_chunk_bytes();
void unmap_kept_chunks();
}  // namespace detail

// The parser's memory. Not thread-safe: one parse, then reads of its tree, at a time.
class ParseMemory {
 public:
  ParseMemory() = default;
  ParseMemory(const ParseMemory&) = delete;
  ParseMemory& operator=(const ParseMemory&) = delete;
  ~ParseMemory() { release_all(); }

  // The parser's allocator and deallocator (`self` is the ParseMemory). Blocks are aligned to
  // 16 bytes; a block that cannot be mapped ends the process (the parser does not check).
  static void* allocate(void* self, std::size_t size);
  static void release(void* self, void* block);
  // Unmaps every mapping: every block still held is freed.
  void release_all();

  // Blocks of up to this many bytes come from the chunks; larger ones have a mapping each.
  static constexpr std::size_t kLargestChunkBlock = 64 * 1024;

 private:
  friend std::size_t detail::mappings_of(const ParseMemory& memory);
  friend bool detail::within_mappings(const ParseMemory& memory, const void* bytes, std::size_t size);
  struct Chunk;
  struct Large;
  struct Free {
    Free* next;
  };
  // Size classes: 16 to 128 bytes by 16, then four per doubling up to kLargestChunkBlock.
  static constexpr int kClasses = 8 + 4 * 9;

  void* take_small(int size_class);
  // The length of the next chunk, which holds `need` bytes past its head.
  std::size_t chunk_length(std::size_t need) const;
  void* take_large(std::size_t size);
  void give_large(Large* large);

  Free* free_[kClasses] = {};
  Chunk* chunks_ = nullptr;
  Large* large_ = nullptr;
  char* bump_ = nullptr;  // the unused end of the newest chunk
  char* bump_end_ = nullptr;
  std::size_t mappings_ = 0;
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
