// Start code of the Patcher as a static x86-64 Linux program.
//
// The kernel enters here with no C library and no dynamic loader in front:
// RSP points at the argument count, followed by the argument vector (a
// null-ended table of pointers), and is 16-byte aligned (the x86-64 ABI's
// promise at process entry), so the call below finds the stack as a call
// expects it. main(argc, argv) gets both, and what it returns becomes the
// exit status of the process (exit_group: every thread, though there is one).
        .text
        .globl  _start
        .type   _start, @function
_start:
        xorl    %ebp, %ebp              // the outermost frame, for debuggers
        movl    (%rsp), %edi            // argc
        leaq    8(%rsp), %rsi           // argv
        call    main
        movl    %eax, %edi
        movl    $231, %eax              // exit_group, which never returns
        syscall
        .size   _start, . - _start

        // The stack holds no code.
        .section .note.GNU-stack, "", @progbits
