/* SPDX-License-Identifier: Apache-2.0 */
# The floor: the least a process can cost. Its only system call is
# exit_group(0), so a run is the kernel's execve, one page fault or two, and
# the exit. confprobe's cost is measured against this.
    .text
    .globl _start
    .type _start, @function
_start:
    mov  $231, %eax        # exit_group
    xor  %edi, %edi        # status 0
    syscall
    hlt                    # not reached
    .size _start, . - _start

    .section .note.GNU-stack, "", @progbits
