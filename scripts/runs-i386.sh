#!/usr/bin/env bash
# Whether this machine's kernel runs 32-bit x86 programs: exit 0 when it does, 1 with one line on
# standard error saying why not, 2 when it cannot tell (no assembler, a bad KIT_RUNS_I386): that
# is a fault of this machine's set-up, which callers do not take for a "no". Some guests' kernels refuse them ("Exec format error", even for
# /lib/ld-linux.so.2); there 32-bit Wine cannot run at all.
#
# The probe is a three-instruction static i386 program, assembled here with the host's binutils,
# so it needs no 32-bit library. KIT_RUNS_I386=yes or =no answers without probing: for a machine
# known either way, and for the tests of the lanes that ask.
#
#   scripts/runs-i386.sh
set -euo pipefail

case "${KIT_RUNS_I386:-}" in
  yes) exit 0 ;;
  no)
    echo "this machine's kernel does not run 32-bit programs (KIT_RUNS_I386=no)" >&2
    exit 1
    ;;
  "") ;;
  *)
    echo "KIT_RUNS_I386 must be yes, no or unset" >&2
    exit 2
    ;;
esac

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
# exit(0) through the 32-bit system call gate.
printf '.globl _start\n_start:\n movl $1, %%eax\n xorl %%ebx, %%ebx\n int $0x80\n' |
  as --32 -o "$dir/probe.o" - && ld -m elf_i386 -o "$dir/probe" "$dir/probe.o" || {
  echo "cannot make the 32-bit probe (as --32, ld -m elf_i386 of binutils)" >&2
  exit 2
}
if ! error=$("$dir/probe" 2>&1); then
  echo "this machine's kernel does not run 32-bit programs (${error##*: })" >&2
  exit 1
fi
