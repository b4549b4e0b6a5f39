// Start code of the Patcher as a static x86-64 Linux program.
//
// The kernel enters here with no C library and no dynamic loader in front:
// RSP points at the argument count, followed by the argument vector (a
// null-ended table of pointers). main(argc, argv) gets both, and what it
// returns becomes the exit status.
        .text
        .globl  _start
        .type   _start, @function
_start:
        xorl    %ebp, %ebp              // the outermost frame, for debuggers
        movl    (%rsp), %edi            // argc
        leaq    8(%rsp), %rsi           // argv
        andq    $-16, %rsp              // the alignment a call expects
        call    main
        movl    %eax, %edi
        call    korvanel_exit_group
        .size   _start, . - _start

        // The stack holds no code.
        .section .note.GNU-stack, "", @progbits
