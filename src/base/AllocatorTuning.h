#pragma once
// How the process's allocator is set up. Called first thing in main, before any thread starts.
namespace quorix {

// Keeps glibc's mmap threshold where it starts (128 KiB) instead of letting it climb.
//
// By default glibc raises the threshold to the size of any mmap'd block that is freed (up to
// 32 MiB). After the first cast ends and its encoder's multi-megabyte picture buffers go back,
// buffers of that size no longer get mappings of their own but come out of the malloc arena of
// whichever thread asks for them. Every cast starts new encoder, capture and socket threads, and a
// new thread takes whichever arena is free at that moment, so cast after cast the same few
// megabytes land in different arenas. An arena gives memory back only from its top, so each keeps
// the largest set of buffers it ever held resident: 100 sessions grew the process by about 10 MB
// with nothing in use. With the threshold fixed, large blocks always get their own mapping and
// return it to the system when freed. Such blocks are made when an encoder, decoder or capturer is
// set up and then reused picture after picture, so the mapping of their own costs next to nothing.
void tuneAllocator();

} // namespace quorix
