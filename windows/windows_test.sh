#!/bin/sh
# windows_test.sh build|tables|bitwise: the tests of the 32-bit Windows DLL.
#
#   build    install the cross compiler and Wine if missing (as root; otherwise
#            print the command and fail), then cross-build dederir.dll and
#            the table host into $WIN_BUILD
#   tables   the DLL exports exactly `dederirdll` (undecorated), its code
#            removes its 64 bytes of arguments, it imports only KERNEL32 and
#            the C runtime, and the library's own code does no x87 arithmetic
#   bitwise  run the table under Wine and through the Linux library and
#            require identical printouts
#
# Environment: DEDERIR_ROOT (source tree), WIN_BUILD (cross build directory),
# NATIVE_HOST (the table host linked against libdederir.so).
set -eu
: "${DEDERIR_ROOT:?}" "${WIN_BUILD:?}"
objdump=i686-w64-mingw32-objdump
dll=$WIN_BUILD/dederir.dll

fail() {
  echo "windows_test: $*" >&2
  exit 1
}

case "${1:-}" in
build)
  "$DEDERIR_ROOT/scripts/ensure-packages.sh" g++-mingw-w64-i686 wine wine32:i386 ||
    fail "the cross compiler or Wine is missing (see the command above)"
  cmake -S "$DEDERIR_ROOT/windows/dll" -B "$WIN_BUILD" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$DEDERIR_ROOT/cmake/mingw-i686.cmake" >/dev/null
  cmake --build "$WIN_BUILD" -j "${JOBS:-2}"
  ;;

tables)
  [ -f "$dll" ] || fail "$dll not built"
  $objdump -p "$dll" >"$WIN_BUILD/dll_headers.txt"
  # Export names: the lines after "[Ordinal/Name Pointer] Table".
  exports=$(awk '/\[Ordinal\/Name Pointer\] Table/ {on = 1; next}
                 on && /^[ \t]*\[ *[0-9]+\]/ {print $NF; next}
                 on {on = 0}' "$WIN_BUILD/dll_headers.txt")
  [ "$exports" = "dederirdll" ] || fail "export table is '$exports', want exactly 'dederirdll'"
  imports=$(awk '/DLL Name:/ {print tolower($3)}' "$WIN_BUILD/dll_headers.txt" | sort -u | tr '\n' ' ')
  [ "$imports" = "kernel32.dll msvcrt.dll " ] ||
    fail "imports are '$imports', want only kernel32.dll and msvcrt.dll"
  grep -q "PE32 " "$WIN_BUILD/dll_headers.txt" || grep -q "file format pei-i386" "$WIN_BUILD/dll_headers.txt" ||
    fail "not a 32-bit PE image"

  $objdump -d --no-show-raw-insn "$dll" >"$WIN_BUILD/dll_disasm.txt"
  # stdcall: the export returns with "ret $0x40", removing 16 pointers.
  awk '/^[0-9a-f]+ <_dederirdll@64>:/ {on = 1; next} on && /^$/ {exit}
       on && /\tret/ {print $2, $3}' "$WIN_BUILD/dll_disasm.txt" | grep -qx 'ret $0x40' ||
    fail "_dederirdll@64 does not return with ret \$0x40"
  # The library's own functions (namespace dederir and the export) compute on
  # SSE2: no x87 arithmetic, whose 80-bit registers would change results.
  # Loads and stores (fld/fstp) are exact and carry double return values.
  x87=$(awk '/^[0-9a-f]+ <.*>:$/ {fn = $2; ours = (fn ~ /dederir/); next}
             ours && $2 ~ /^fi?(add|sub|subr|mul|div|divr)p?$|^f(sqrt|prem|prem1|scale|rndint|yl2x|yl2xp1|f2xm1|sin|cos|sincos|ptan|patan)$/ {print fn, $2}' \
        "$WIN_BUILD/dll_disasm.txt" | sort -u)
  [ -z "$x87" ] || fail "x87 arithmetic in the library's code: $x87"
  echo "exports: $exports; imports: $imports; stdcall ret \$0x40; no x87 arithmetic"
  ;;

bitwise)
  : "${NATIVE_HOST:?}"
  [ -f "$dll" ] || fail "$dll not built"
  mkdir -p "$WIN_BUILD/native-run"
  (cd "$WIN_BUILD/native-run" && "$NATIVE_HOST" table_linux.txt) ||
    fail "the Linux table host failed"
  # One Wine start for the whole table, in a prefix of its own; no Mono or
  # Gecko installers, no debug channels.  Output goes to a log so that a
  # lingering wineserver holds no pipe of the test driver.
  rm -f "$WIN_BUILD/table_windows.txt"
  export WINEPREFIX="$WIN_BUILD/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  status=0
  (cd "$WIN_BUILD" && wine dll_table_host.exe table_windows.txt) \
    >"$WIN_BUILD/wine.log" 2>&1 </dev/null || status=$?
  wineserver -w 2>/dev/null || true
  [ "$status" -eq 0 ] || { cat "$WIN_BUILD/wine.log" >&2; fail "the Windows table host failed under Wine ($status)"; }
  cmp -s "$WIN_BUILD/native-run/table_linux.txt" "$WIN_BUILD/table_windows.txt" || {
    diff -u "$WIN_BUILD/native-run/table_linux.txt" "$WIN_BUILD/table_windows.txt" | head -80 >&2
    fail "the Windows DLL's outputs differ from the Linux library's"
  }
  echo "$(grep -c '^case ' "$WIN_BUILD/table_windows.txt") calls bit-identical under Wine and Linux"
  ;;

*)
  echo "usage: $0 build|tables|bitwise" >&2
  exit 2
  ;;
esac
