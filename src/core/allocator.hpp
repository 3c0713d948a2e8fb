// The process's memory allocator. glibc gives busy threads arenas of their own, up to eight
// per processor, and memory freed into an arena mostly stays resident there: with several
// crawls at once, each page task frees megabytes of bodies and parse trees into its own
// arena, and the process keeps the sum. Fewer arenas let the threads reuse that memory.
#pragma once

namespace palvin {

// The malloc arenas of the process (glibc's M_ARENA_MAX).
inline constexpr int kMallocArenas = 4;

// Caps the arenas at kMallocArenas; called once at start, before the work threads (nothing
// where the C library is not glibc).
void limit_malloc_arenas();

}  // namespace palvin
