#!/usr/bin/env bash
# Checks the built plug-in file: PE32 for i386 (PE32+ for x86-64 in the
# 64-bit build), one undecorated export, only
# system DLLs imported, nothing that reads the environment (the plug-in's
# behaviour depends on its settings and the processor alone); and that the plug-in's own objects use no heap, no
# exceptions and no RTTI.
# Usage: check_module.sh MODULE OBJDUMP NM i386|x86-64 OBJECT...
set -u
module=$1 objdump=$2 nm=$3 machine=$4
shift 4
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

headers=$("$objdump" -p "$module") || { echo "FAIL: cannot read $module"; exit 1; }

# In 32-bit code C names carry a leading underscore, and size_t is unsigned int
# (j in a mangled name); in 64-bit code neither, and size_t is unsigned long long (y).
case $machine in
i386) magic=010b format=PE32 c=_ size=j ;;
x86-64) magic=020b format=PE32+ c= size=y ;;
*) echo "FAIL: unknown machine $machine"; exit 1 ;;
esac
grep -q "file format pei-$machine" <<<"$headers" || fail "not a $format image for $machine"
grep -q "Magic[[:space:]]*$magic" <<<"$headers" || fail "optional header is not $format (magic $magic)"

exports=$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$headers" | grep -E '^\s*\[ *[0-9]+\]' | awk '{print $NF}')
[ "$exports" = "GetFilterTable" ] || fail "exports are [$exports], expected exactly GetFilterTable"

allowed='^(KERNEL32|USER32|msvcrt|GDI32|ADVAPI32)\.dll$'
while read -r dll; do
    [[ $dll =~ $allowed ]] || fail "imports $dll, which is not a system DLL"
done < <(grep 'DLL Name:' <<<"$headers" | awk '{print $3}')

# The imported functions: the member names listed under each DLL.
imported=$(sed -n '/DLL Name:/,/^$/p' <<<"$headers" | awk '$1 ~ /^[0-9a-f]+$/ && NF >= 3 {print $3}')
[ -n "$imported" ] || fail "found no imported functions to check"
while read -r function; do
    case $function in
    getenv | _wgetenv | getenv_s | _wgetenv_s | _dupenv_s | _wdupenv_s | GetEnvironmentVariable* | \
        GetEnvironmentStrings* | _environ | __p__environ | __p__wenviron)
        fail "imports $function, which reads the environment" ;;
    esac
done <<<"$imported"

undefined=$("$nm" -u "$@" 2>/dev/null)
for symbol in ${c}malloc ${c}calloc ${c}realloc ${c}free ${c}_Znw$size ${c}_Zna$size ${c}_ZdlPv ${c}_ZdaPv \
    ${c}_ZdlPv$size; do
    grep -qx "[[:space:]]*U $symbol" <<<"$undefined" && fail "the plug-in's objects call $symbol"
done
grep -q '__gxx_personality' <<<"$undefined" && fail "the plug-in's objects use exceptions"
"$nm" "$@" 2>/dev/null | grep -q " ${c}_ZTI" && fail "the plug-in's objects carry RTTI"

if [ "$failures" -eq 0 ]; then echo "module facts hold"; fi
exit $((failures > 0))
