#!/bin/sh
# Wine's 64-bit loader, with the Linux side of the address space laid out
# without randomness (setarch -R; the programs Wine starts from it inherit
# that). Debian's Wine has no preloader, the program that holds the addresses
# Wine needs before anything else is mapped, so the loader's heap lies where
# Linux puts it: at random up to 1 GB above the loader for a 64-bit program
# (from Linux 6.9 on; 32 MB before, and still for a 32-bit one). About one
# start in 5,000 it then covers 0x7ffe0000, the page that Windows shares with
# every program, and Wine ends the program before it runs, with exit code 1
# and, its errors being off, no word ("failed to map the shared user data").
# Without randomness the heap begins right above the loader, 48 MB below that
# page. The Windows side is at fixed addresses either way: the program at its
# image base, Wine's DLLs at theirs.
#   wine64.sh ARGS...   runs wine64 ARGS...

# Debian keeps the loader out of PATH.
loader=/usr/lib/wine/wine64
command -v wine64 >/dev/null && loader=wine64
exec setarch x86_64 -R "$loader" "$@"
