// A hint to the memory system, for readers that know where they will read next.

#ifndef TABLEJOIN_PREFETCH_H_
#define TABLEJOIN_PREFETCH_H_

namespace tablejoin {

// Asks for the cache line that holds `address` to be loaded, without waiting for it; nothing
// else happens, and any address may be given.
//
// A prefetch alone is no effect to GCC 12, which then takes a function that only prefetches
// for one without effects and deletes its calls. The empty volatile asm is an effect, and
// keeps them.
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
