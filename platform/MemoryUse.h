// How the process holds its memory. Call once, early in main, before threads start.
#pragma once

// Buffers of kLargeBufferBytes and more (a camera's pictures: megabytes each) are given back to
// the system as soon as they are freed. By default the C library raises that limit to the largest
// buffer freed so far, and then keeps freed pictures of every camera thread in its pools: a
// copied camera that stops decoding would go on holding its pictures' memory.
void GiveLargeBuffersBack();
constexpr int kLargeBufferBytes = 1 << 20;
