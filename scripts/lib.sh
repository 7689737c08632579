# shellcheck shell=bash
# SPDX-License-Identifier: MIT
# Helpers shared by the test and packaging scripts.

banner() { printf '\n===== %s =====\n' "$*"; }

jobs_count() { nproc 2>/dev/null || echo 2; }

fail() { echo "FAIL: $*" >&2; exit 1; }

# The version set in the top CMakeLists.txt, the one every artifact carries.
project_version() {
  local root
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  sed -n 's/^project(Quillmark VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt"
}

# The Linux library alone, for the stages that compare their records with
# its records; one build directory, so the second stage to ask reuses it.
native_library() {
  cmake -S . -B build/lib-only -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUILLMARK_BUILD_TESTS=OFF -DQUILLMARK_BUILD_TOOLS=OFF -DQUILLMARK_INSTALL=OFF >/dev/null
  cmake --build build/lib-only --target quillmark -j "$(jobs_count)" >&2
  echo "$PWD/build/lib-only/src/module/libquillmark.so.1"
}

# The Linux tool alone, for the stages that compare its records with those
# of quillmark.exe.
native_tool() {
  cmake -S . -B build/tool-only -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUILLMARK_BUILD_TESTS=OFF -DQUILLMARK_BUILD_TOOLS=ON -DQUILLMARK_INSTALL=OFF >/dev/null
  cmake --build build/tool-only --target quillmark_cli -j "$(jobs_count)" >&2
  echo "$PWD/build/tool-only/tools/quillmark"
}

# need_packages LIST...: makes sure the Debian packages of the named lists
# (scripts/packages/LIST.txt: one package a line, # comments) are installed,
# with one apt-get run for all that are missing. Needs root or sudo.
#
# A stage run on its own installs what it needs. scripts/test-all.sh
# installs every list once before the first stage and exports
# QUILLMARK_PACKAGES_READY, so the stages it runs look nothing up again.
need_packages() {
  [ -z "${QUILLMARK_PACKAGES_READY:-}" ] || return 0
  local root list pkg missing=()
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  for list in "$@"; do
    [ -f "$root/scripts/packages/$list.txt" ] || { echo "no package list $list" >&2; return 1; }
    while read -r pkg; do
      pkg=${pkg%%#*}; pkg=${pkg//[[:space:]]/}
      [ -n "$pkg" ] || continue
      dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" ||
        missing+=("$pkg")
    done <"$root/scripts/packages/$list.txt"
  done
  ((${#missing[@]})) || return 0
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  if [[ " ${missing[*]} " == *":i386 "* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo dpkg --add-architecture i386
  fi
  echo "installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# Every package list there is, by name.
all_package_lists() {
  local root file
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  for file in "$root"/scripts/packages/*.txt; do basename "$file" .txt; done
}

# require_commands NAME...: fails naming every command that is not on PATH.
require_commands() {
  local need missing=()
  for need in "$@"; do command -v "$need" >/dev/null || missing+=("$need"); done
  ((${#missing[@]} == 0)) || { echo "missing: ${missing[*]}" >&2; return 1; }
}
