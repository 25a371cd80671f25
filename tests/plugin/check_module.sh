#!/usr/bin/env bash
# Checks the built plug-in file: PE32 for i386, one undecorated export, only
# system DLLs imported, nothing that reads the environment (the plug-in's
# behaviour depends on its settings and the processor alone); and that the plug-in's own objects use no heap, no
# exceptions and no RTTI.
# Usage: check_module.sh MODULE OBJDUMP NM OBJECT...
set -u
module=$1 objdump=$2 nm=$3
shift 3
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

headers=$("$objdump" -p "$module") || { echo "FAIL: cannot read $module"; exit 1; }

grep -q 'file format pei-i386' <<<"$headers" || fail "not a PE32 image for i386"
grep -q 'Magic[[:space:]]*010b' <<<"$headers" || fail "optional header is not PE32 (magic 010b)"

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
for symbol in _malloc _calloc _realloc _free __Znwj __Znaj __ZdlPv __ZdaPv __ZdlPvj; do
    grep -qx "[[:space:]]*U $symbol" <<<"$undefined" && fail "the plug-in's objects call $symbol"
done
grep -q '__gxx_personality' <<<"$undefined" && fail "the plug-in's objects use exceptions"
"$nm" "$@" 2>/dev/null | grep -q ' __ZTI' && fail "the plug-in's objects carry RTTI"

if [ "$failures" -eq 0 ]; then echo "module facts hold"; fi
exit $((failures > 0))
