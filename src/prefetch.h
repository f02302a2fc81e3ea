// A hint to the memory system, for readers that know where they will read next.

#ifndef TABLEJOIN_PREFETCH_H_
#define TABLEJOIN_PREFETCH_H_

namespace tablejoin {

// Asks for the cache line that holds `address` to be loaded, without waiting for it; nothing
// else happens, and any address may be given. GCC's pure-const pass (see -fdump-ipa-pure-const)
// finds a function that only prefetches const and drops the calls of one left out of line; the
// empty volatile asm that takes the address is a side effect, which keeps every call.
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
