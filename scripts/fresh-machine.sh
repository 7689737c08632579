#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the two set-up commands of README's Quick start on a fresh Debian 12 made with
# debootstrap (minbase), then follows README's First steps, so that a
# package missing from scripts/packages/ or a first step that does not work
# as written shows here and not only on a new machine. A machine that was
# set up by hand hides such a gap: whatever was installed once stays
# installed.
#
#   scripts/fresh-machine.sh [--demo-only] [--keep] [WORK_DIR]
#
# WORK_DIR (default /var/tmp/quillmark-fresh) gets the chroot and a clean
# clone of HEAD; the log of each command is WORK_DIR/<command>.log. Needs
# root, debootstrap and the network to Debian's mirror; about 4 minutes for
# the base system, then the packages and the whole suite (20-30 minutes).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

demo_only=0 keep=0
while (($#)); do
  case $1 in
    --demo-only) demo_only=1 ;;
    --keep) keep=1 ;;
    -*) fail "unknown option $1" ;;
    *) break ;;
  esac
  shift
done
work=${1:-/var/tmp/quillmark-fresh}
root="$work/root"
[ "$(id -u)" -eq 0 ] || fail "needs root (debootstrap, chroot, mounts)"
require_commands debootstrap git

# The mirror this machine's apt uses, so the chroot reaches what it reaches.
mirror=$(sed -n 's/^URIs: *\([^ ]*debian\)$/\1/p' /etc/apt/sources.list.d/*.sources 2>/dev/null | head -1)
mirror=${mirror:-http://deb.debian.org/debian}

mounted=()
cleanup() {
  local m
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[i]}" 2>/dev/null || true; done
  ((keep)) || rm -rf "$root"
}
trap cleanup EXIT
bind() { mount "$@"; mounted+=("${*: -1}"); }

rm -rf "$root"
mkdir -p "$root"
banner "debootstrap bookworm (minbase) from $mirror"
debootstrap --variant=minbase bookworm "$root" "$mirror" >"$work/debootstrap.log" 2>&1 ||
  { tail -20 "$work/debootstrap.log"; fail "debootstrap"; }
cat >"$root/etc/apt/sources.list" <<EOF
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb ${mirror%/debian}/debian-security bookworm-security main
EOF
# git is what CI's clone needs and the minbase lacks; the project's scripts
# must install everything else themselves.
chroot "$root" sh -c 'apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq git ca-certificates' \
  >"$work/base.log" 2>&1 || { tail -20 "$work/base.log"; fail "git in the chroot"; }

bind -t proc proc "$root/proc"
bind --rbind /sys "$root/sys"
bind --rbind /dev "$root/dev"
bind -t tmpfs tmpfs "$root/tmp"
cp /etc/resolv.conf "$root/etc/resolv.conf"

# A clean clone of HEAD, as CI makes it, with the design folder beside it.
git clone -q "$PWD" "$root/ci/main"
[ -d ../shared ] && cp -r ../shared "$root/ci/shared"

run_in() {
  local name=$1
  shift
  banner "in the fresh system: $*"
  local start=$SECONDS
  if chroot "$root" env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    CI=true LANG=C.UTF-8 bash -c "cd /ci/main && $*" </dev/null >"$work/$name.log" 2>&1; then
    echo "$name: passed in $((SECONDS - start)) s (log $work/$name.log)"
  else
    tail -40 "$work/$name.log"
    fail "$name failed after $((SECONDS - start)) s (log $work/$name.log)"
  fi
}
run_in demo "bash scripts/demo.sh"
((demo_only)) && exit 0
run_in test-all "bash .ci/run"
# Then what a new user does next: README's First steps, each block in a new
# shell (the tool from PATH and from its package, the C program with
# pkg-config and CMake, Python in a virtual environment, the Windows zips).
run_in first-steps "python3 tests/readme/check_readme.py first-steps README.md ."
