#pragma once

#include <QtGlobal>

#if defined(__SANITIZE_ADDRESS__)
#define ZV_LIVE_HEAP_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZV_LIVE_HEAP_ASAN 1
#endif
#endif

#ifdef ZV_LIVE_HEAP_ASAN
#include <cstddef>
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace ZvTest {

// Bytes the heap holds now (freed blocks waiting in a sanitizer's quarantine not counted).
inline qint64 liveHeapBytes()
{
#ifdef ZV_LIVE_HEAP_ASAN
    return qint64(__sanitizer_get_current_allocated_bytes());
#else
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks + info.hblkhd);
#endif
}

} // namespace ZvTest
