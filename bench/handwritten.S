/* SPDX-License-Identifier: Apache-2.0 */
# confprobe's nine system calls written by hand: each probe with all six
# argument registers zero, then one write of a fixed line as long as the
# probe's line when it runs unconfined as root, and last exit_group(0). The
# bench sets confprobe against it to show what the C++ costs over it.
    .macro probe number
    mov  $\number, %eax
    xor  %edi, %edi
    xor  %esi, %esi
    xor  %edx, %edx
    xor  %r10d, %r10d
    xor  %r8d, %r8d
    xor  %r9d, %r9d
    syscall
    .endm

    .macro line label
    mov  $1, %eax          # write
    mov  $1, %edi          # standard output
    lea  \label(%rip), %rsi
    mov  $(\label\()_end - \label), %edx
    syscall
    .endm

    .text
    .globl _start
    .type _start, @function
_start:
    probe 321              # bpf
    line bpf_line
    probe 250              # keyctl
    line keyctl_line
    probe 101              # ptrace
    line ptrace_line
    probe 39               # getpid
    line getpid_line
    mov  $231, %eax        # exit_group
    xor  %edi, %edi        # status 0
    syscall
    hlt                    # not reached
    .size _start, . - _start

    .section .rodata
bpf_line:    .ascii "bpf_errno=22 (want 1=EPERM)\n"
bpf_line_end:
keyctl_line: .ascii "keyctl_errno=22 (want 1=EPERM)\n"
keyctl_line_end:
ptrace_line: .ascii "ptrace_errno=0 (want 1=EPERM)\n"
ptrace_line_end:
getpid_line: .ascii "getpid=12345 errno=0 (want pid>0 errno=0)\n"
getpid_line_end:

    .section .note.GNU-stack, "", @progbits
