// The largest single allocation made while a watch is alive, seen through
// AddressSanitizer's allocation hooks (of GCC's and of clang's runtime); for
// tests and fuzz targets that bound what a reader allocates for its input.
#pragma once

#include <atomic>
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#define VELTHANE_WATCH_ALLOCATIONS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELTHANE_WATCH_ALLOCATIONS 1
#endif
#endif

#if VELTHANE_WATCH_ALLOCATIONS
// In the sanitizer runtime of both compilers; GCC installs no header declaring it.
extern "C" int __sanitizer_install_malloc_and_free_hooks(
    void (*malloc_hook)(const volatile void *, std::size_t), void (*free_hook)(const volatile void *));
#endif

class AllocationWatch {
public:
    AllocationWatch() {
        available();
        largest_ = 0;
        watching_ = true;
    }
    ~AllocationWatch() { watching_ = false; }
    AllocationWatch(const AllocationWatch &) = delete;
    AllocationWatch &operator=(const AllocationWatch &) = delete;

    std::size_t largest() const { return largest_; }

    // Whether allocations can be watched here (only under AddressSanitizer);
    // installs the hooks on the first call.
    static bool available() {
#if VELTHANE_WATCH_ALLOCATIONS
        static const bool installed = __sanitizer_install_malloc_and_free_hooks(
                                          [](const volatile void *, std::size_t size) {
                                              if (watching_ && size > largest_) largest_ = size;
                                          },
                                          [](const volatile void *) {}) != 0;
        return installed;
#else
        return false;
#endif
    }

private:
    static inline std::atomic<bool> watching_{false};
    static inline std::atomic<std::size_t> largest_{0};
};
