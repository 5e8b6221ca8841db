#include "platform/MemoryUse.h"

#include <malloc.h>

void GiveLargeBuffersBack()
{
    // A fixed threshold also ends the C library's raising of it.
    mallopt(M_MMAP_THRESHOLD, kLargeBufferBytes);
}
