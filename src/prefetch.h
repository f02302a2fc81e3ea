// A hint to the memory system, for readers that know where they will read next.

#ifndef TABLEJOIN_PREFETCH_H_
#define TABLEJOIN_PREFETCH_H_

namespace tablejoin {

// Asks for the cache line that holds `address` to be loaded, without waiting for it; nothing
// else happens, and any address may be given. GCC 12 counts a prefetch as no effect and
// deletes calls of a function that only prefetches: the empty volatile asm is an effect.
inline void prefetch(const void* address) {
#if defined(__GNUC__)
  __builtin_prefetch(address);
  asm volatile("" : : "r"(address));
#else
  static_cast<void>(address);
#endif
}

}  // namespace tablejoin

#endif  // TABLEJOIN_PREFETCH_H_
