#include "html/parse_memory.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>

#include "html/parse_watch.hpp"

namespace palvin::html {

namespace {

constexpr std::size_t kAlign = 16;
// The first chunk; each next one is twice the last, up to kLargestChunk (a chunk is doubled
// again where the block it is made for does not fit: ParseMemory::chunk_length). Pages of a
// chunk that no block reached are never touched, so a large chunk costs a small parse nothing.
constexpr std::size_t kFirstChunk = 64 * 1024;
constexpr std::size_t kLargestChunk = 32 * 1024 * 1024;
// Chunks of the first kPooledSizes sizes (64 KiB to 1 MiB: an ordinary page's parse) are kept
// for the next parses, up to kPooledBytes in the whole process; every other chunk is unmapped.
constexpr int kPooledSizes = 5;
constexpr std::size_t kPooledBytes = 8 * 1024 * 1024;
// The tag of a block in a mapping of its own (small blocks carry their size class).
constexpr std::uint64_t kLargeTag = ~std::uint64_t{0};

// What precedes every small block: its size class in the word just before the block.
struct alignas(kAlign) BlockHead {
  std::uint64_t unused;
  std::uint64_t tag;
};
static_assert(sizeof(BlockHead) == kAlign);

std::size_t page_size() {
  static const std::size_t size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

std::size_t round_up(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

void* map_memory(std::size_t length) {
  void* p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) std::abort();  // the parser does not check
  return p;
}

// The chunks kept for the next parses: one stack per size, taken and given under a lock
// (the allocator takes it while the watch does not leave; see the header).
struct ChunkPool {
  struct Kept {
    Kept* next;
  };
  std::mutex mutex;
  Kept* kept[kPooledSizes] = {};
  std::size_t bytes = 0;
};

ChunkPool& chunk_pool() {
  static ChunkPool* pool = new ChunkPool;  // never destroyed: parses may end after exit starts
  return *pool;
}

// The pool's stack for chunks of `length` bytes; -1 when such chunks are not kept.
int pooled_size(std::size_t length) {
  for (int i = 0; i < kPooledSizes; ++i) {
    if (length == kFirstChunk << i) return i;
  }
  return -1;
}

void* take_chunk(std::size_t length) {
  if (const int i = pooled_size(length); i >= 0) {
    ChunkPool& pool = chunk_pool();
    const std::lock_guard lock(pool.mutex);
    if (ChunkPool::Kept* k = pool.kept[i]) {
      pool.kept[i] = k->next;
      pool.bytes -= length;
      return k;
    }
  }
  return map_memory(length);
}

void give_chunk(void* chunk, std::size_t length) {
  if (const int i = pooled_size(length); i >= 0) {
    ChunkPool& pool = chunk_pool();
    const std::lock_guard lock(pool.mutex);
    if (pool.bytes + length <= kPooledBytes) {
      auto* k = static_cast<ChunkPool::Kept*>(chunk);
      k->next = pool.kept[i];
      pool.kept[i] = k;
      pool.bytes += length;
      return;
    }
  }
  munmap(chunk, length);
}

// The size class of a block of `n` bytes (n <= kLargestChunkBlock), and the class's size.
constexpr int class_of(std::size_t n) {
  if (n <= 128) return n == 0 ? 0 : static_cast<int>((n + 15) / 16) - 1;
  const int p = std::bit_width(n - 1) - 1;  // 2^p < n <= 2^(p+1), p >= 7
  const std::size_t step = std::size_t{1} << (p - 2);
  const auto k = static_cast<int>((n - (std::size_t{1} << p) + step - 1) / step);  // 1 to 4
  return 8 + (p - 7) * 4 + k - 1;
}

constexpr std::size_t class_size(int c) {
  if (c < 8) return 16 * static_cast<std::size_t>(c + 1);
  const int p = 7 + (c - 8) / 4;
  return (std::size_t{1} << p) + static_cast<std::size_t>((c - 8) % 4 + 1) * (std::size_t{1} << (p - 2));
}

std::uint64_t tag_of(const void* block) {
  std::uint64_t tag;
  std::memcpy(&tag, static_cast<const char*>(block) - sizeof tag, sizeof tag);
  return tag;
}

}  // namespace

struct alignas(kAlign) ParseMemory::Chunk {
  Chunk* next;
  std::size_t length;
};

// A block in a mapping of its own: this header, then the block. `tag` is the word just
// before the block, where a small block keeps its size class.
struct alignas(kAlign) ParseMemory::Large {
  Large* prev;
  Large* next;
  std::size_t length;
  std::uint64_t tag;
};

void* ParseMemory::allocate(void* self, std::size_t size) {
  auto* memory = static_cast<ParseMemory*>(self);
  InParseMemory in_memory;
  void* block = size <= kLargestChunkBlock ? memory->take_small(class_of(size)) : memory->take_large(size);
  in_memory.leave();
  return block;
}

void ParseMemory::release(void* self, void* block) {
  if (block == nullptr) return;
  auto* memory = static_cast<ParseMemory*>(self);
  InParseMemory in_memory;
  const std::uint64_t tag = tag_of(block);
  if (tag == kLargeTag) {
    memory->give_large(static_cast<Large*>(block) - 1);
  } else {
    auto* f = static_cast<Free*>(block);
    f->next = memory->free_[tag];
    memory->free_[tag] = f;
  }
  in_memory.leave();
}

void* ParseMemory::take_small(int size_class) {
  static_assert(class_of(kLargestChunkBlock) == kClasses - 1 && class_size(kClasses - 1) == kLargestChunkBlock);
  if (Free* f = free_[size_class]) {
    free_[size_class] = f->next;
    return f;
  }
  const std::size_t need = sizeof(BlockHead) + class_size(size_class);
  if (static_cast<std::size_t>(bump_end_ - bump_) < need) {
    const std::size_t length = chunk_length(need);
    auto* chunk = static_cast<Chunk*>(take_chunk(length));
    chunk->next = chunks_;
    chunk->length = length;
    chunks_ = chunk;
    ++mappings_;
    bump_ = reinterpret_cast<char*>(chunk) + sizeof(Chunk);
    bump_end_ = reinterpret_cast<char*>(chunk) + length;
  }
  auto* head = reinterpret_cast<BlockHead*>(bump_);
  head->tag = static_cast<std::uint64_t>(size_class);
  bump_ += need;
  return head + 1;
}

std::size_t ParseMemory::chunk_length(std::size_t need) const {
  // Each chunk twice the last, up to kLargestChunk; doubled again (a size the pool keeps, when
  // small) until it holds the block beside the chunk's head: the largest class does not fit
  // the first chunk.
  static_assert(kLargestChunk - sizeof(Chunk) >= sizeof(BlockHead) + kLargestChunkBlock);
  std::size_t length = chunks_ == nullptr ? kFirstChunk : std::min(chunks_->length * 2, kLargestChunk);
  while (length - sizeof(Chunk) < need) length *= 2;
  return length;
}

void* ParseMemory::take_large(std::size_t size) {
  static_assert(offsetof(Large, tag) + sizeof(std::uint64_t) == sizeof(Large), "the tag is the word before the block");
  const std::size_t length = round_up(sizeof(Large) + size, page_size());
  auto* large = static_cast<Large*>(map_memory(length));
  large->prev = nullptr;
  large->next = large_;
  if (large_ != nullptr) large_->prev = large;
  large->length = length;
  large->tag = kLargeTag;
  large_ = large;
  ++mappings_;
  return large + 1;
}

void ParseMemory::give_large(Large* large) {
  (large->prev != nullptr ? large->prev->next : large_) = large->next;
  if (large->next != nullptr) large->next->prev = large->prev;
  munmap(large, large->length);
  --mappings_;
}

void ParseMemory::release_all() {
  while (large_ != nullptr) give_large(large_);
  while (chunks_ != nullptr) {
    Chunk* next = chunks_->next;
    give_chunk(chunks_, chunks_->length);
    chunks_ = next;
  }
  std::fill(std::begin(free_), std::end(free_), nullptr);
  bump_ = bump_end_ = nullptr;
  mappings_ = 0;
}

std::size_t detail::mappings_of(const ParseMemory& memory) { return memory.mappings_; }

bool detail::within_mappings(const ParseMemory& memory, const void* bytes, std::size_t size) {
  const auto within = [&](const void* mapping, std::size_t length) {
    const auto begin = reinterpret_cast<std::uintptr_t>(mapping);
    const auto at = reinterpret_cast<std::uintptr_t>(bytes);
    return at >= begin && at - begin <= length && size <= length - (at - begin);
  };
  for (const ParseMemory::Chunk* c = memory.chunks_; c != nullptr; c = c->next) {
    if (within(c, c->length)) return true;
  }
  for (const ParseMemory::Large* l = memory.large_; l != nullptr; l = l->next) {
    if (within(l, l->length)) return true;
  }
  return false;
}

std::size_t detail::kept_chunk_bytes() {
  ChunkPool& pool = chunk_pool();
  const std::lock_guard lock(pool.mutex);
  return pool.bytes;
}

void detail::unmap_kept_chunks() {
  ChunkPool& pool = chunk_pool();
  const std::lock_guard lock(pool.mutex);
  for (int i = 0; i < kPooledSizes; ++i) {
    while (ChunkPool::Kept* k = pool.kept[i]) {
      pool.kept[i] = k->next;
      munmap(k, kFirstChunk << i);
    }
  }
  pool.bytes = 0;
}

}  // namespace palvin::html
