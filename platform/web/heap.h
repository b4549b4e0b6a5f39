// Blocks of memory for the page's files, reserved one behind the other and
// never given back: a run's program instance is thrown away after the run,
// and its memory with it. The last block reserved can grow in place, so a
// file that is written past its end (the maker's output, a target a record
// extends) costs no copy while it is the last one.
#ifndef KORVANEL_PLATFORM_WEB_HEAP_H
#define KORVANEL_PLATFORM_WEB_HEAP_H

#include <stdint.h>

namespace korvanel::web::heap {

// Alignment of every block.
inline constexpr uint32_t block_alignment = 16;

// A new block of `size` bytes behind every earlier one, growing memory when
// needed; null when memory cannot grow that far.
uint8_t* reserve(uint32_t size);

// Makes the block at `block`, now `size` bytes long, `new_size` bytes long in
// place. Only the last block reserved can grow; false for any other (an
// empty block may share its place with the next one), when `size` is not the
// block's length, and when memory cannot grow. A block never shrinks.
bool extend(uint8_t* block, uint32_t size, uint32_t new_size);

// Forgets every block: the next one starts at the beginning of free memory.
void reset();

}  // namespace korvanel::web::heap

#endif  // KORVANEL_PLATFORM_WEB_HEAP_H
