/* Lays out a korvanel DOS program as a small MZ executable.
 *
 * File:    a 32-byte MZ header, then the image: start code, code, read-only
 *          data, data. No relocations: the image uses no segment constants.
 * Memory:  one 64 KiB segment holding the image at offset 0, then .bss, then
 *          the stack; CS = DS = ES = SS. The 65,536-byte record buffer is the
 *          next 64 KiB segment above the stack.
 *
 * The header fields are computed from the section sizes, so DOS loads exactly
 * the image and nothing that is appended to the file behind it. */
OUTPUT_FORMAT(binary)
ENTRY(_start)

STACK_SIZE = 2048;
RECORD_BUFFER_PARAGRAPHS = 65536 / 16;

SECTIONS
{
  /* The header never is part of the memory image; its address is arbitrary,
   * placed away from the image so the two do not overlap. */
  .header 0x100000 : AT(0)
  {
    SHORT(0x5A4D)                              /* "MZ" */
    SHORT(__file_size % 512)                   /* bytes in the last page */
    SHORT((__file_size + 511) / 512)           /* pages, the last one partial */
    SHORT(0)                                   /* relocation entries */
    SHORT(__header_size / 16)                  /* header paragraphs */
    SHORT(__extra_paragraphs)                  /* minimum allocation */
    SHORT(__extra_paragraphs)                  /* maximum allocation */
    SHORT(0)                                   /* initial SS, image-relative */
    SHORT(__stack_top)                         /* initial SP */
    SHORT(0)                                   /* checksum, unused */
    SHORT(_start)                              /* initial IP */
    SHORT(0)                                   /* initial CS, image-relative */
    SHORT(0x1C)                                /* relocation table offset */
    SHORT(0)                                   /* overlay number */
    LONG(0)                                    /* pad to a paragraph */
  }
  __header_size = SIZEOF(.header);

  .image 0 : AT(__header_size)
  {
    KEEP(*(.startup))
    *(.text .text.*)
    *(.rodata .rodata.*)
    *(.data .data.*)
  }
  __file_size = __header_size + SIZEOF(.image);

  .bss (NOLOAD) : ALIGN(2)
  {
    __bss_start = .;
    *(.bss .bss.*)
    *(COMMON)
    __bss_end = .;
  }
  __bss_size = __bss_end - __bss_start;

  .stack (NOLOAD) : ALIGN(16)
  {
    . += STACK_SIZE;
    __stack_top = .;
  }

  /* Everything DOS must give beyond the loaded image: .bss, stack and the
   * record buffer. Counting the image's paragraphs rounded down asks for at
   * most one paragraph more than needed, never less. */
  __record_buffer_paragraph = __stack_top / 16;
  __extra_paragraphs = __record_buffer_paragraph + RECORD_BUFFER_PARAGRAPHS
                       - SIZEOF(.image) / 16;

  /* Real mode cannot address past offset 0xFFFF of a segment. DOSBox does not
   * enforce that limit, so it is checked here. */
  ASSERT(__stack_top <= 0x10000, "image, .bss and stack exceed their 64 KiB segment")
  /* The start code runs no constructors: the program must have none. */
  .constructors (NOLOAD) : { *(.init_array .init_array.* .ctors .ctors.*) }
  ASSERT(SIZEOF(.constructors) == 0, "static constructors are not supported")

  /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) }
}
