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
 * and stream buffers), which takes no room in the file, each at a cache
 * line of 64 bytes. GCC aligns them to 32 only, so where each lies depended
 * on the length of the code in front: the kernel copies a read into a buffer
 * that starts inside a cache line about a quarter slower (a dense 16 MiB
 * patch measured 24 ms instead of 19). Nothing here needs more than 64. */
SECTIONS
{
  .bss : SUBALIGN(64) { *(.bss .bss.* .gnu.linkonce.b.*) *(COMMON) }
}
INSERT AFTER .data;
