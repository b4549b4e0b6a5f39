/* Added to ld's own script for the static Linux Patcher (INSERT keeps the
 * rest of it).
 *
 * The read-only data (the texts, the tables) packed byte by byte right
 * behind the code, in the same segment, instead of each piece at the 16 or
 * 32 bytes GCC aligns an array to for vector loads. The Patcher is compiled
 * for the general registers only (-mgeneral-regs-only), whose loads take any
 * address on x86-64, and makes no locked or atomic access, so no instruction
 * of it needs data aligned; the bytes the alignment padding took (about 200
 * between the pieces and behind the code) are left out of the file. */
SECTIONS
{
  .rodata ALIGN(1) : ALIGN(1) SUBALIGN(1) { *(.rodata .rodata.* .gnu.linkonce.r.*) }
}
INSERT AFTER .text;

/* The zero-filled data (the read cache, the write-back window, the record
 * and stream buffers), which takes no room in the file, from the start of a
 * page, each piece at a cache line of 64 bytes. GCC aligns them to 32 only,
 * and the segment followed the code, so where each buffer lay within its
 * page depended on the length of the code in front. The kernel's copies
 * into a buffer are slower at some of those places: a dense 16 MiB patch
 * took 24 ms instead of 19 with the buffers inside cache lines, and 20 ms of
 * processor time instead of 15.5 with the read cache 0x440 bytes into its
 * page. From a page, the places change only with the data. Nothing here
 * needs more than 64 for correctness. */
SECTIONS
{
  .bss ALIGN(4096) : SUBALIGN(64) { *(.bss .bss.* .gnu.linkonce.b.*) *(COMMON) }
}
INSERT AFTER .data;
