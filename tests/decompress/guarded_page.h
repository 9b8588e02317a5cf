// Bytes placed against unreadable memory, for the tests that hold the
// decoders to reading nothing after the last section of a frame.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <sys/mman.h>
#  include <unistd.h>
#endif

#include "decompress_support.h"

namespace tavrel_test {

// Two pages of memory, the second one made unreadable: bytes placed at the
// end of the first page have nothing readable after them, so a decoder that
// reads one byte past them stops the test.
class GuardedPage {
public:
    GuardedPage()
    {
#if defined(_WIN32)
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        size_ = info.dwPageSize;
        void *pages = VirtualAlloc(nullptr, 2 * size_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
        DWORD old = 0;
        if (pages != nullptr && VirtualProtect(static_cast<uint8_t *>(pages) + size_, size_, PAGE_NOACCESS, &old)) {
            base_ = static_cast<uint8_t *>(pages);
        }
#else
        size_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        void *pages = mmap(nullptr, 2 * size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (pages != MAP_FAILED && mprotect(static_cast<uint8_t *>(pages) + size_, size_, PROT_NONE) == 0) {
            base_ = static_cast<uint8_t *>(pages);
        }
#endif
    }
    ~GuardedPage()
    {
#if defined(_WIN32)
        if (base_ != nullptr) {
            VirtualFree(base_, 0, MEM_RELEASE);
        }
#else
        if (base_ != nullptr) {
            munmap(base_, 2 * size_);
        }
#endif
    }
    GuardedPage(const GuardedPage &) = delete;
    GuardedPage &operator=(const GuardedPage &) = delete;

    bool ready() const { return base_ != nullptr; }
    size_t size() const { return size_; }

    // Copies the bytes to the end of the readable page; returns where they start.
    const uint8_t *place(const Bytes &bytes)
    {
        uint8_t *at = base_ + size_ - bytes.size();
        std::copy(bytes.begin(), bytes.end(), at);
        return at;
    }

private:
    uint8_t *base_ = nullptr;
    size_t size_ = 0;
};

}  // namespace tavrel_test
