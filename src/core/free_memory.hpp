#pragma once

namespace kassa {

// Hands the pages that the allocator holds free back to the system. After a large piece of work
// whose memory is let go at its end (a catalogue of 10,000 products read, compared and replaced),
// the allocator otherwise keeps the freed pages for later, and the process stays that much
// larger. Takes a few milliseconds; does nothing where the allocator offers no such call.
void give_back_free_memory() noexcept;

}  // namespace kassa
