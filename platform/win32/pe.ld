/* Lays out a korvanel Windows program as a small PE32 file.
 *
 * Sections, with the usual names: .text (code, read-only data and the import
 * tables), .data (initialised data), .rsrc (the resources) and .bss (no file
 * bytes). Empty sections
 * are dropped by ld. Every section costs a multiple of the file alignment
 * (512 bytes), so read-only data and imports share the code's section. */
OUTPUT_FORMAT(pei-i386)
SECTIONS
{
  . = SIZEOF_HEADERS;
  . = ALIGN(__section_alignment__);
  /* The first section's address leaves room for the headers: one page, or
     what the program's link asks for with __korvanel_headers_room (the
     maker and the Patcher, whose joined DOS parts may be longer than one
     page holds). */
  .text __image_base__ + (DEFINED(__korvanel_headers_room) ? __korvanel_headers_room :
                          __section_alignment__ < 0x1000 ? . : __section_alignment__) :
  {
    *(.text) *(SORT(.text$*)) *(.text.*)
    *(.rdata) *(SORT(.rdata$*)) *(.rodata) *(.rodata.*)
    /* Static constructors/destructors would never run without a C runtime:
       collect them only to refuse them below. */
    __korvanel_ctors_start = .;
    KEEP (*(.ctors)) KEEP (*(.ctors.*)) KEEP (*(.dtors)) KEEP (*(.dtors.*))
    KEEP (*(SORT(.CRT$*))) KEEP (*(.tls)) KEEP (*(SORT(.tls$*)))
    __korvanel_ctors_end = .;
    . = ALIGN(4);
    /* Import tables. Outside an output section named .idata, ld fills the
       import and IAT directory entries from global symbols with these
       names (relative addresses): import directory = ".idata$2" up to ".idata$4", IAT =
       ".idata$5" up to ".idata$6". */
    ".idata$2" = ABSOLUTE(. - __image_base__);
    KEEP (SORT(*)(.idata$2))
    KEEP (SORT(*)(.idata$3))
    LONG (0); LONG (0); LONG (0); LONG (0); LONG (0);
    ".idata$4" = ABSOLUTE(. - __image_base__);
    KEEP (SORT(*)(.idata$4))
    ".idata$5" = ABSOLUTE(. - __image_base__);
    __IAT_start__ = .;
    KEEP (SORT(*)(.idata$5))
    __IAT_end__ = .;
    ".idata$6" = ABSOLUTE(. - __image_base__);
    KEEP (SORT(*)(.idata$6))
    KEEP (SORT(*)(.idata$7))
  }
  ASSERT(__korvanel_ctors_end == __korvanel_ctors_start,
         "static constructors, destructors or thread-local data are not supported")
  .data BLOCK(__section_alignment__) :
  {
    *(.data) *(.data2) *(SORT(.data$*)) *(.data.*)
  }
  /* The resources (the application manifest): ld fills the resource
     directory only from an output section of this name. */
  .rsrc BLOCK(__section_alignment__) :
  {
    *(.rsrc) *(SORT(.rsrc$*))
  }
  .bss BLOCK(__section_alignment__) :
  {
    *(.bss) *(.bss.*) *(SORT(.bss$*)) *(COMMON)
  }
  /DISCARD/ :
  {
    *(.eh_frame*) *(.pdata*) *(.xdata*) *(.gcc_except_table*)
    *(.rdata$zzz) *(.comment) *(.drectve) *(.note.GNU-stack) *(.gnu.lto_*)
    *(.debug*) *(.zdebug*) *(.stab*) *(.reloc) *(.edata)
  }
}
