// Memory taken from the system in huge pages. A run of the translator on a
// large program fills tens of megabytes once; in ordinary pages each 4 KB
// costs a page fault, which on some virtual machines takes several
// microseconds, while a huge page is one fault for 2 MB.
#pragma once

#include <cstddef>

namespace qz {

inline constexpr std::size_t kHugePage = std::size_t{2} << 20;

// What a structure told how much it will hold takes up at most: no program
// comes near it, and sizes rounded from it stay far from overflowing.
inline constexpr std::size_t kLargestExpectedBytes = std::size_t{1} << 40;

inline constexpr std::size_t roundUpToHugePages(std::size_t n) { return (n + kHugePage - 1) / kHugePage * kHugePage; }

// `size` bytes (a multiple of kHugePage) aligned to kHugePage, marked for
// huge pages when `markHuge`; null when the system refuses. Pages never
// touched are never made resident. Given back with munmap.
void* mapHugeAligned(std::size_t size, bool markHuge);

}  // namespace qz
