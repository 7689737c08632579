#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The C# and Pascal bindings of docs/hosts.md, compiled as they are printed and run
# against the shared library: C# with Mono's mcs and mono (a dllmap points
# "Quillmark.dll" at the library), Pascal with Free Pascal.
# Usage: foreign_hosts.sh csharp|pascal SOURCE_DIR LIBRARY WORK_DIR
set -euo pipefail
language=$1 source=$2 library=$3 work=$4
rm -rf "$work"
mkdir -p "$work"
need() {
  command -v "$1" >/dev/null || { echo "FAIL: $1 is missing (scripts/packages/base.txt lists $2)" >&2; exit 1; }
}
case $language in
  csharp)
    need mcs mono-mcs
    need mono mono-runtime
    for program in QuillmarkHostTest Example; do
      mcs -nologo -warnaserror -out:"$work/$program.exe" "$source/Quillmark.cs" "$source/$program.cs"
      printf '<configuration>\n  <dllmap dll="Quillmark.dll" target="%s"/>\n</configuration>\n' \
        "$library" >"$work/$program.exe.config"
    done
    run() { mono "$work/$1.exe" "${@:2}"; }
    ;;
  pascal)
    need fpc "fp-compiler and fp-units-rtl"
    # external 'quillmark' links -lquillmark: the library's directory holds
    # its libquillmark.so link; the program then needs libquillmark.so.1.
    for program in quillmark_host_test example; do
      fpc -v0ew -Sew -FU"$work" -Fl"$(dirname "$library")" -o"$work/$program" "$source/$program.pas" >/dev/null
    done
    run() { LD_LIBRARY_PATH="$(dirname "$library")" "$work/$1" "${@:2}"; }
    [ "$(readelf -d "$work/example" | grep -c 'NEEDED.*libquillmark\.so\.1')" = 1 ] ||
      { echo "FAIL: the Pascal program does not load libquillmark.so.1" >&2; exit 1; }
    ;;
  *) echo "unknown language $language" >&2; exit 2 ;;
esac

# The tests proper, then the page's example program on a copy of a plain file.
if [ "$language" = csharp ]; then run QuillmarkHostTest; else run quillmark_host_test; fi
printf 'payload of the file\n' >"$work/report.dat"
out=$(if [ "$language" = csharp ]; then run Example "$work/report.dat"; else run example "$work/report.dat"; fi)
[ "$out" = "Rev-B / Approved 2026-12" ] || { echo "FAIL: the example printed '$out'" >&2; exit 1; }
[ "$(stat -c %s "$work/report.dat")" = 44 ] || { echo "FAIL: the example did not add one record" >&2; exit 1; }
echo "$language example: $out"
