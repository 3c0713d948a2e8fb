// The parser's memory. Every block comes from ParseMemory's own anonymous mappings: small
// blocks from chunks that grow geometrically (few mmap calls whatever the parse's size),
// carved by bump allocation and reused through one free list per size class (the parser
// frees and reallocates a lot: growing strings, vectors); large blocks each in a mapping of
// their own, unmapped as soon as they are freed. A chunk is at least as long as the block it
// is made for: where the block does not fit the length the growth gives, the chunk takes the
// next length that holds it. release_all (and the destructor) gives every mapping back, so a
// parse's memory goes back to the system when its tree is dropped or the parse is given up
// (html/parse_watch.hpp), instead of staying resident in one malloc arena per thread. Only
// the smallest chunks (64 KiB to 1 MiB, what an ordinary page's parse uses) are kept for the
// next parses, at most 8 MiB in the whole process: pages never touched before cost a page
// fault each, which would make the parse of an ordinary page several times dearer than with
// warm memory.
//
// Why the watch never leaves while the thread is inside the allocator. A watched parse is
// given up with a jump out of a signal handler (html/parse_watch.hpp), and a jump from the
// allocator's work would leave it broken for good: mmap and munmap are system calls and take
// no lock in user space (the C library's wrappers are plain calls), but the kept chunks are
// taken and given under the pool's mutex, a sanitizer's interceptors of mmap/munmap may take
// locks of their own, and the allocator's bookkeeping (the free lists, the lists of chunks
// and large blocks, the bump pointer, the count of mappings) must never be left half done.
// So allocate and release mark the thread as inside the allocator for their whole work
// (InParseMemory, html/parse_watch.hpp): the watch does not leave meanwhile, and a stop it
// sees then waits for the allocator's exit, which takes it once the work is done.
#pragma once

#include <cstddef>

namespace palvin::html {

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

}  // namespace palvin::html
