#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The shared library's dynamic interface: exactly SetInfo and GetInfo among
# the symbols it defines, both under the version node QUILLMARK_1.0 (the
# node's own name is the one other dynamic symbol the linker defines),
# soname libquillmark.so.1, file version as given.
set -euo pipefail
library=$1 version=$2
fail() { echo "FAIL: $*" >&2; exit 1; }

node=QUILLMARK_1.0
defined=$(nm -D --defined-only "$library" | awk '{print $NF}' | sort | tr '\n' ' ')
[ "$defined" = "GetInfo@@$node $node SetInfo@@$node " ] || fail "defined dynamic symbols are: $defined"

for name in SetInfo GetInfo; do
  nm -D --defined-only "$library" | grep -qE "^[0-9a-f]+ T $name@@$node\$" ||
    fail "$name is not a function of $node"
done
nm -D --defined-only "$library" | grep -qE "^0+ A $node\$" || fail "$node is not a version node"

soname=$(readelf -d "$library" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = "libquillmark.so.${version%%.*}" ] || fail "soname is '$soname'"

real=$(basename "$(readlink -f "$library")")
[ "$real" = "libquillmark.so.$version" ] || fail "library file is '$real'"

# Loading needs nothing the host has not got: no undefined symbol outside
# the C and C++ runtimes the library is linked against.
ldd -r "$library" 2>&1 | grep -q "undefined symbol" && fail "undefined symbols: $(ldd -r "$library" 2>&1)"
echo "ok: $defined, $soname, $real"
