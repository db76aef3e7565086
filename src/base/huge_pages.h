// Screen-sized buffers that are written whole, backed by transparent huge pages.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace bx {

// Asks for huge pages over the whole 2 MiB pages inside [data, data + size), before anything touches
// them. A block this large is a mapping of its own (own_mapping_threshold), whose memory comes with its
// first writes: one fault per 4 KiB otherwise, and faults are dear in a virtual machine (filling a
// 3840×2160 image took 100-160 ms on a loaded one, 8-15 ms with 2 MiB pages; in a GNOME capture the
// decoded screen and the overlay's backdrop cost 180-310 and 130-150 ms before, 20-90 and 14-35 after).
// Written whole, the larger pages hold nothing more. Where the system has them off it changes nothing.
inline void prefer_huge_pages(const void* data, std::size_t size) {
    constexpr std::uintptr_t huge = std::uintptr_t(2) << 20;
    const auto at = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t start = (at + huge - 1) & ~(huge - 1), end = (at + size) & ~(huge - 1);
    if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

// Grows an empty vector of bytes to `size`, its pages asked to be huge before the zero-fill touches them.
// Throws std::bad_alloc as resize does.
template <class Bytes>
void resize_on_huge_pages(Bytes& bytes, std::size_t size) {
    static_assert(sizeof(bytes[0]) == 1);
    bytes.reserve(size);
    prefer_huge_pages(bytes.data(), bytes.capacity());
    bytes.resize(size);
}

}  // namespace bx
