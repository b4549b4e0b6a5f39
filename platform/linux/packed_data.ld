/* Added to ld's own script for the static Linux Patcher (INSERT keeps the
 * rest of it): the read-only data (the texts, the tables) packed byte by
 * byte right behind the code, in the same segment, instead of each piece at
 * the 16 or 32 bytes GCC aligns an array to for vector loads. The Patcher
 * is compiled for the general registers only (-mgeneral-regs-only), whose
 * loads take any address on x86-64, and makes no locked or atomic access,
 * so no instruction of it needs data aligned; the bytes the alignment
 * padding took (about 130, and more behind the code) are left out of the
 * file. */
SECTIONS
{
  .rodata ALIGN(1) : ALIGN(1) SUBALIGN(1) { *(.rodata .rodata.* .gnu.linkonce.r.*) }
}
INSERT AFTER .text;
