#pragma once
// How the process gives memory back to the system. glibc keeps what a thread frees in that
// thread's arena, and by default moves its limit for direct mappings up to the largest block
// freed so far, so that after a few large replies every later multi-megabyte string comes from
// an arena too: under many threads the freed heap is kept, arena by arena, long after the work
// that needed it.
#include <cstddef>
#include <functional>

namespace sarovel::platform {

// Blocks of a megabyte and more are mapped and unmapped directly, whatever was freed before,
// and small blocks are merged as they are freed, so that an arena shrinks when its work is done.
// Call once, before other threads start.
void tune_allocator();

// Tells that a reply of `bytes` bytes was handed over. The free pages of every arena go back to
// the system once no reply has come for a short while (so that the last one is written and
// gone), and about once a second under a steady load of large replies. After a few quiet
// seconds the idle releases below run too. Cheap and safe from any thread.
void note_reply(std::size_t bytes);

// Runs `release` on the trimming thread whenever the process has gone quiet: for memory that
// is kept on purpose but costs nothing to give up while nothing asks for it (the pages of
// mapped files, which come back from the page cache when read again). Never removed.
void on_idle(std::function<void()> release);

}  // namespace sarovel::platform
