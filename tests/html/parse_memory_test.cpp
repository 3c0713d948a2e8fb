// The parser's memory: blocks of every size class and beyond, freed and taken again with the
// contents of every live block intact; its mappings returned to the system when it is
// released, destroyed, or when a large block is freed, and after a parse given up halfway,
// all but a bounded few small chunks kept for the next parse.
// (The sanitizer build's leak check does not see mapped memory, so the unmapping is checked
// here, by asking the kernel whether the addresses are still mapped.)
#include <gtest/gtest.h>
#include <gumbo.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "html/parse_memory.hpp"
#include "html/parse_watch.hpp"
#include "support/costly_markup.hpp"

namespace palvin::html {
namespace {

using namespace std::chrono_literals;

// Whether the page holding `p` is mapped in this process.
bool mapped(const void* p) {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  auto* start = reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(p) / page * page);
  if (msync(start, page, MS_ASYNC) == 0) return true;
  EXPECT_EQ(errno, ENOMEM);
  return false;
}

struct Block {
  unsigned char* data;
  std::size_t size;
  unsigned char fill;
};

void fill(Block& b) { std::memset(b.data, b.fill, b.size); }

bool intact(const Block& b) {
  for (std::size_t i = 0; i < b.size; ++i) {
    if (b.data[i] != b.fill) return false;
  }
  return true;
}

Block take(ParseMemory& memory, std::size_t size, unsigned char fill_byte) {
  Block b{static_cast<unsigned char*>(ParseMemory::allocate(&memory, size)), size, fill_byte};
  fill(b);
  return b;
}

TEST(ParseMemory, BlocksOfEverySizeKeepTheirContentsThroughFreesAndReuse) {
  // Sizes at and around each class boundary, the largest chunk block and past it.
  const std::vector<std::size_t> sizes = {0,    1,    15,   16,   17,    100,   128,   129,   160,  161,
                                          255,  256,  257,  1000, 4095,  4096,  40000, 65535, 65536, 65537,
                                          70000, 1 << 20, (1 << 20) + 1, 2'000'000};
  ParseMemory memory;
  std::mt19937 rng(7);
  std::vector<Block> live;
  unsigned char next_fill = 1;
  for (int round = 0; round < 20; ++round) {
    for (std::size_t size : sizes) live.push_back(take(memory, size, next_fill++));
    // Free about half of the live blocks, at random, then check the rest.
    std::shuffle(live.begin(), live.end(), rng);
    for (std::size_t i = live.size() / 2; i < live.size(); ++i) ParseMemory::release(&memory, live[i].data);
    live.resize(live.size() / 2);
    for (const Block& b : live) {
      ASSERT_TRUE(intact(b)) << "a block of " << b.size << " bytes, round " << round;
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b.data) % 16, 0u);
    }
  }
  ParseMemory::release(&memory, nullptr);  // as free(NULL)
  for (const Block& b : live) EXPECT_TRUE(intact(b));
}

TEST(ParseMemory, FreedBlocksAreTakenAgainInsteadOfNewMemory) {
  // A buffer grown by doubling and freed each time, as the parser grows its strings, and
  // many small blocks freed and taken again: all of it within the first chunk.
  ParseMemory memory;
  for (int round = 0; round < 1'000; ++round) {
    std::vector<void*> blocks;
    for (std::size_t size = 16; size <= ParseMemory::kLargestChunkBlock / 4; size *= 2) {
      blocks.push_back(ParseMemory::allocate(&memory, size));
    }
    for (int i = 0; i < 50; ++i) blocks.push_back(ParseMemory::allocate(&memory, 48));
    for (void* b : blocks) ParseMemory::release(&memory, b);
  }
  EXPECT_EQ(detail::mappings_of(memory), 1u);
}

// What a memory held before the first block of a case.
enum class Before { nothing, released, kept_chunk };

struct FirstBlockCase {
  const char* name;
  Before before;
  std::size_t first;
};

// Takes `c.first` bytes first, then blocks of assorted sizes, from a memory in the state
// `c.before`: each block checked to lie within the memory's mappings before it is written
// whole, then every block checked to have kept its contents. Last, the chunk the first block
// was carved from is kept: the next memory that needs one of its length gets it back.
void check_first_block(const FirstBlockCase& c) {
  detail::unmap_kept_chunks();
  ParseMemory memory;
  if (c.before == Before::released) {
    ParseMemory::allocate(&memory, 100);
    memory.release_all();
  } else if (c.before == Before::kept_chunk) {
    ParseMemory other;
    ParseMemory::allocate(&other, 100);
  }
  if (c.before != Before::nothing) {
    ASSERT_EQ(detail::kept_chunk_bytes(), 64u * 1024);
  }

  constexpr std::size_t kLargest = ParseMemory::kLargestChunkBlock;
  const std::vector<std::size_t> sizes = {c.first, 16, 1000, kLargest, 57'345, 40'000, 100, kLargest, 200'000, 16};
  std::vector<Block> blocks;
  for (std::size_t size : sizes) {
    Block b{static_cast<unsigned char*>(ParseMemory::allocate(&memory, size)), size,
            static_cast<unsigned char>(blocks.size() + 1)};
    // The block and the 16-byte head before it.
    ASSERT_TRUE(detail::within_mappings(memory, b.data - 16, size + 16)) << "a block of " << size << " bytes";
    fill(b);
    blocks.push_back(b);
  }
  for (const Block& b : blocks) EXPECT_TRUE(intact(b)) << "a block of " << b.size << " bytes";

  void* const first = blocks.front().data;
  memory.release_all();
  EXPECT_TRUE(mapped(first));
  ParseMemory next;
  EXPECT_EQ(ParseMemory::allocate(&next, c.first), first);
}

TEST(ParseMemory, EveryBlockLiesWithinAMappingOfItsMemoryWhateverItHeldBefore) {
  // The first block decides the first chunk: the largest class, with the chunk's head and its
  // own, is longer than the first chunk the growth gives, whether the memory is fresh,
  // released, or about to take a chunk kept from another parse.
  const FirstBlockCase cases[] = {
      {"fresh, the largest class first", Before::nothing, ParseMemory::kLargestChunkBlock},
      {"fresh, the largest class's least size first", Before::nothing, 57'345},
      {"fresh, the class below the largest first", Before::nothing, 57'344},
      {"after release_all, the largest class first", Before::released, ParseMemory::kLargestChunkBlock},
      {"a 64 KiB chunk kept, the largest class first", Before::kept_chunk, ParseMemory::kLargestChunkBlock},
  };
  for (const FirstBlockCase& c : cases) {
    SCOPED_TRACE(c.name);
    check_first_block(c);
  }
  detail::unmap_kept_chunks();
}

// Takes blocks of `size` bytes until `memory` holds `mappings` mappings; returns a block of
// each new mapping, in the order they were mapped.
std::vector<void*> fill_until(ParseMemory& memory, std::size_t size, std::size_t mappings) {
  std::vector<void*> firsts;
  while (detail::mappings_of(memory) < mappings) {
    const std::size_t before = detail::mappings_of(memory);
    void* block = ParseMemory::allocate(&memory, size);
    if (detail::mappings_of(memory) > before) firsts.push_back(block);
  }
  return firsts;
}

constexpr std::size_t kKeptLimit = 8 * 1024 * 1024;

TEST(ParseMemory, ReleasingUnmapsAllButTheSmallChunksKeptForTheNextParse) {
  detail::unmap_kept_chunks();
  std::vector<void*> chunks;
  void* large = nullptr;
  {
    ParseMemory memory;
    // Chunks of 64 KiB doubling up to 4 MiB, and two large blocks.
    chunks = fill_until(memory, 200, 7);
    large = ParseMemory::allocate(&memory, 2'000'000);
    void* freed_large = ParseMemory::allocate(&memory, 500'000);
    EXPECT_EQ(detail::mappings_of(memory), 9u);
    ParseMemory::release(&memory, freed_large);  // unmapped at once
    EXPECT_EQ(detail::mappings_of(memory), 8u);
    EXPECT_FALSE(mapped(freed_large));
    for (void* p : chunks) ASSERT_TRUE(mapped(p));
    ASSERT_TRUE(mapped(large));

    memory.release_all();
    EXPECT_EQ(detail::mappings_of(memory), 0u);
    EXPECT_FALSE(mapped(large));
    // The chunks of 64 KiB to 1 MiB are kept for the next parse; the larger ones are gone.
    EXPECT_EQ(detail::kept_chunk_bytes(), (64u + 128 + 256 + 512 + 1024) * 1024);
    for (std::size_t i = 0; i < chunks.size(); ++i) EXPECT_EQ(mapped(chunks[i]), i < 5) << i;

    // Usable again: the next chunks are the kept ones; the destructor gives them back again.
    EXPECT_EQ(fill_until(memory, 200, 2), std::vector<void*>(chunks.begin(), chunks.begin() + 2));
    EXPECT_EQ(detail::kept_chunk_bytes(), (256u + 512 + 1024) * 1024);
  }
  EXPECT_EQ(detail::kept_chunk_bytes(), (64u + 128 + 256 + 512 + 1024) * 1024);
  detail::unmap_kept_chunks();
  for (void* p : chunks) EXPECT_FALSE(mapped(p));
}

TEST(ParseMemory, TheChunksKeptAreBoundedWhateverIsReleased) {
  // Ten parses' memories of small chunks released together: no more than the bound stays.
  detail::unmap_kept_chunks();
  std::vector<void*> chunks;
  {
    std::vector<ParseMemory> memories(10);
    for (ParseMemory& m : memories) {
      const auto firsts = fill_until(m, 1000, 5);
      chunks.insert(chunks.end(), firsts.begin(), firsts.end());
    }
  }
  EXPECT_LE(detail::kept_chunk_bytes(), kKeptLimit);
  std::size_t still_mapped = 0;
  for (void* p : chunks) still_mapped += mapped(p) ? 1 : 0;
  EXPECT_LT(still_mapped, chunks.size());
  detail::unmap_kept_chunks();
  for (void* p : chunks) EXPECT_FALSE(mapped(p));
}

// The parser on a ParseMemory of the test's, remembering one block of each mapping it had.
struct RecordedParse {
  ParseMemory memory;
  std::string html;
  std::vector<void*> blocks;
  std::size_t most_mappings = 0;
};

void* recording_allocate(void* self, std::size_t size) {
  auto* run = static_cast<RecordedParse*>(self);
  const std::size_t before = detail::mappings_of(run->memory);
  void* block = ParseMemory::allocate(&run->memory, size);
  const std::size_t after = detail::mappings_of(run->memory);
  if (after > before) run->blocks.push_back(block);
  run->most_mappings = std::max(run->most_mappings, after);
  return block;
}

void recording_release(void* self, void* block) {
  ParseMemory::release(&static_cast<RecordedParse*>(self)->memory, block);
}

void parse_recorded(void* arg) {
  auto* run = static_cast<RecordedParse*>(arg);
  GumboOptions options = kGumboDefaultOptions;
  options.allocator = &recording_allocate;
  options.deallocator = &recording_release;
  options.userdata = run;
  options.max_errors = 0;
  gumbo_parse_with_options(&options, run->html.data(), run->html.size());
}

TEST(ParseMemory, AParseGivenUpLeavesNothingMappedBeyondTheKeptChunks) {
  detail::unmap_kept_chunks();
  RecordedParse run;
  run.blocks.reserve(1'000);  // no allocation of the test's own while the parse may be left
  run.html = testing::costly_markup();
  const auto stop = run_watched(ParseBounds{nullptr, 30ms}, run.memory, &parse_recorded, &run);
  ASSERT_EQ(stop, ParseStop::too_costly);
  EXPECT_GE(run.most_mappings, 2u);
  EXPECT_EQ(detail::mappings_of(run.memory), 0u);
  EXPECT_LE(detail::kept_chunk_bytes(), kKeptLimit);
  detail::unmap_kept_chunks();
  for (void* p : run.blocks) EXPECT_FALSE(mapped(p));
}

}  // namespace
}  // namespace palvin::html
