#!/usr/bin/env bash
# How often a stamp would take the end of a never-stamped file for a record
# and overwrite it, by kind of file, under the built-in key, N random keys
# and the 453 keys of the classes users pick (presence_corpus
# --key-classes), judged by the worst key: files made by the tools that make them
# (bench/make_file_kinds.py: netCDF, HDF5, .npy, BSON, msgpack, CBOR,
# pickle, SQLite, LevelDB, LMDB, OLE, Mach-O, PE and ELF objects, fonts,
# media, images, archives, disk images, logs, fixed and EBCDIC records,
# UTF-16 text, PDF, raw arrays, fills), and the fills alone (every byte
# repeated, short patterns, patterns then zeros) under a million keys.
#
#   scripts/measure-kinds.sh [--per-kind N] [--random-keys N] [--fill-keys N]
#                            [--against BUILD] [--keep DIR]
#
# --against BUILD also judges every file with BUILD/bench/presence_corpus
# (another commit's bench build), in the same run, for a before and after.
# Run by hand: minutes of this machine's cores, and it installs the Debian
# packages of the tools (python3-numpy, -h5py, -netcdf4, ...) when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/lib.sh
source scripts/lib.sh

per_kind=1000 random_keys=10000 fill_keys=1000000 against="" keep=""
while (($#)); do
  case $1 in
    --per-kind) per_kind=$2; shift 2 ;;
    --random-keys) random_keys=$2; shift 2 ;;
    --fill-keys) fill_keys=$2; shift 2 ;;
    --against) against=$2; shift 2 ;;
    --keep) keep=$2; shift 2 ;;
    *) echo "usage: $0 [--per-kind N] [--random-keys N] [--fill-keys N] [--against BUILD] [--keep DIR]" >&2; exit 2 ;;
  esac
done

tools=(python3-numpy python3-h5py python3-netcdf4 python3-msgpack python3-bson python3-cbor2 python3-fonttools
  python3-plyvel python3-lmdb python3-pil dosfstools mtools xorriso e2fsprogs clang g++ mingw-w64)
missing=()
for pkg in "${tools[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
if ((${#missing[@]})); then
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi

need_packages base
cmake --preset bench >/dev/null
cmake --build build/bench --target presence_corpus -j "$(jobs_count)" >/dev/null
judges=(build/bench/bench/presence_corpus)
[ -z "$against" ] || judges+=("$against/bench/presence_corpus")

if [ -n "$keep" ]; then
  mkdir -p "$keep"
  work=$(cd "$keep" && pwd)
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/quillmark-kinds.XXXXXX")
  trap 'rm -rf "$work"' EXIT
fi
rm -rf "$work/files" "$work/fills"
banner "making $per_kind files of each kind"
/usr/bin/python3 bench/make_file_kinds.py "$work/files" "$per_kind" 2>"$work/made.txt"
cat "$work/made.txt"

# The fills alone: each byte value repeated over the whole tail, patterns
# of two to four bytes, and fills of 9 to 20 bytes with zeros after.
/usr/bin/python3 - "$work/fills" <<'PY'
import os, random, sys
root = sys.argv[1]
os.makedirs(root)
rng = random.Random(2027)
patterns = [bytes([b]) for b in range(1, 256)]
patterns += [bytes.fromhex(h) for h in ["8001", "feee", "deadbeef", "baadf00d", "cdcdcdcd", "abababab"]]
patterns += [bytes(rng.randrange(1, 256) for _ in range(rng.randint(2, 4))) for _ in range(150)]
n = 0
for p in patterns:
    for length in (24, rng.randint(9, 20)):
        with open(os.path.join(root, "p%d" % n), "wb") as f:
            f.write(os.urandom(40) + (p * 24)[:length] + bytes(24 - length))
        n += 1
PY

# Each kind judged in its own process, on every core.
judge_all() {
  local judge=$1 out=$2 keys=$3
  shift 3
  mkdir -p "$out"
  for dir in "$@"; do
    kind=$(basename "$dir")
    find "$dir" -type f -print0 | sort -z >"$out/$kind.list"
    echo "$kind"
  done | xargs -P "$(jobs_count)" -I{} sh -c \
    "'$judge' --random-keys $keys --key-classes '{}=$out/{}.list' | sed -n '/^{} /p' >'$out/{}.row'"
  cat "$out"/*.row
}

for judge in "${judges[@]}"; do
  banner "$judge: the kinds under the built-in key, $random_keys random keys and 453 of the kinds users pick"
  printf '%-26s %7s %10s %9s %9s %8s  ev>=6    ev>=7    ev>=8    ev>=9    ev>=10  %9s %9s %10s %8s\n' \
    kind files trials shaped text-end labels in-place rate worst-key keys\>0
  judge_all "$judge" "$work/out-$(echo "$judge" | md5sum | cut -c1-8)" "$random_keys" "$work"/files/*/
  banner "$judge: the fills under $fill_keys random keys"
  "$judge" --random-keys "$fill_keys" "fills=$(find "$work/fills" -type f | sort | tr '\n' '\0' >"$work/fills.list"; echo "$work/fills.list")" |
    sed -n '/^fills /p'
done
