#!/usr/bin/env bash
# How often a stamp would take a file's own last 24 bytes for a record and
# overwrite them: every regular file of this machine's usual kinds, judged
# by `quillmark set --dry-run` (which opens each file read-only and changes
# nothing) under ten keys. Prints, per kind of file, the files, the trials
# (files times keys) and the trials in which the stamp would replace.
#
#   scripts/measure-presence.sh [--tool PATH] [--per-kind N] [--random-keys N] [--jobs N]
#
# Without --tool it builds the tool in build/default. --per-kind caps the
# files of each kind (default 50000), taken in sorted order so that a run
# on the same machine picks the same files. --random-keys adds N keys of 1
# to 40 random bytes from a fixed seed, the same on every run.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/lib.sh
source scripts/lib.sh

tool=""
per_kind=50000
random_keys=0
jobs=$(jobs_count)
while (($#)); do
  case $1 in
    --tool) tool=$2; shift 2 ;;
    --per-kind) per_kind=$2; shift 2 ;;
    --random-keys) random_keys=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    *) echo "usage: $0 [--tool PATH] [--per-kind N] [--random-keys N] [--jobs N]" >&2; exit 2 ;;
  esac
done
if [ -z "$tool" ]; then
  cmake --preset default >/dev/null
  cmake --build --preset default --target quillmark_cli >/dev/null
  tool=build/default/tools/quillmark
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/quillmark-presence.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The first N NUL-separated names; reads all of its input, so the commands
# before it in a pipe never see a closed pipe.
first() { awk -v n="$1" 'BEGIN { RS = ORS = "\0" } NR <= n'; }

# Regular, readable files of at least 24 bytes, never below the pseudo file
# systems or this checkout; NUL-separated, sorted, at most $per_kind.
collect() {
  local kind=$1; shift
  # A missing directory or an unreadable one is no error here.
  { find "$@" -xdev -type f -size +23c -readable -print0 2>/dev/null || true; } |
    sort -zu | first "$per_kind" >"$work/$kind.list"
}
# Text: plain files of the documentation, the configuration and the
# headers, and Python sources; the other kinds go by name.
{
  find /usr/share/doc /etc /usr/include -xdev -type f -size +23c -readable \
    ! -name '*.gz' ! -name '*.png' ! -name '*.pdf' ! -name '*.jpg' -print0 2>/dev/null || true
  find /usr/lib/python3* -xdev -type f -name '*.py' -size +23c -readable -print0 2>/dev/null || true
} | sort -zu | first "$per_kind" >"$work/text.list"
collect man-gz /usr/share/man -name '*.gz'
collect mo /usr/share/locale /usr/lib -name '*.mo'
collect ar /usr/lib -name '*.a'
collect pyc /usr/lib -name '*.pyc'
collect font /usr/share/fonts /usr/share/texmf /usr/share/texlive \
  \( -name '*.ttf' -o -name '*.otf' -o -name '*.pfb' -o -name '*.pcf.gz' -o -name '*.woff*' \)
collect pdf /usr/share -name '*.pdf'
collect image /usr/share \( -name '*.png' -o -name '*.jpg' -o -name '*.gif' -o -name '*.svg' -o -name '*.ico' \)
collect shared-object /usr/lib -name '*.so*'
collect executable /usr/bin /usr/sbin

# Ten keys: the built-in one and nine others of the kinds users pick.
keys=("" "Rev-B" "correct horse battery" "k3y" "0123456789ab" $'\xff\xfeLatin\xe9' \
      "Zq7!mW2@pL9x" "x" "The quick brown fox jumps over the lazy dog, twice" \
      $'\x81B\x92D\xa5FG\xf8\xffJK\x80')
for i in "${!keys[@]}"; do
  [ -n "${keys[$i]}" ] || continue
  printf '%s\n' "${keys[$i]}" >"$work/key$i"
done
# Random keys: any byte but zero and the line end, which a key file's
# first line cannot hold.
python3 - "$work" "${#keys[@]}" "$random_keys" <<'PY'
import random, sys
work, first, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(2026)
allowed = [b for b in range(1, 256) if b not in (0x0A, 0x0D)]
for i in range(first, first + count):
    key = bytes(rng.choice(allowed) for _ in range(rng.randint(1, 40)))
    with open(f"{work}/key{i}", "wb") as f:
        f.write(key + b"\n")
PY
fixed_keys=${#keys[@]}
for ((i = fixed_keys; i < fixed_keys + random_keys; ++i)); do keys[i]="random"; done
chmod 600 "$work"/key* 2>/dev/null || true

printf '%-14s %8s %9s %9s %9s %10s\n' kind files trials replaced failed rate
total_files=0 total_trials=0 total_replaced=0
declare -A per_key=()
for list in "$work"/*.list; do
  kind=$(basename "$list" .list)
  files=$(tr -cd '\0' <"$list" | wc -c)
  ((files > 0)) || continue
  replaced=0 failed=0
  for i in "${!keys[@]}"; do
    key_option=()
    [ -z "${keys[$i]}" ] || key_option=(--key-file "$work/key$i")
    env -u QUILLMARK_KEY "$tool" set --dry-run --json --quiet --jobs "$jobs" "${key_option[@]}" \
      --short measure --files-from "$list" -0 >"$work/out" 2>/dev/null || true
    hits=$(grep -c '"action":"would-replace"' "$work/out" || true)
    replaced=$((replaced + hits))
    per_key[$i]=$((${per_key[$i]:-0} + hits))
    failed=$((failed + $(grep -c '"error":' "$work/out" || true)))
  done
  trials=$((files * ${#keys[@]}))
  printf '%-14s %8d %9d %9d %9d %10s\n' "$kind" "$files" "$trials" "$replaced" "$failed" \
    "$(awk -v r="$replaced" -v t="$trials" 'BEGIN { printf "%.2e", r / t }')"
  total_files=$((total_files + files))
  total_trials=$((total_trials + trials))
  total_replaced=$((total_replaced + replaced))
done
printf '%-14s %8d %9d %9d %9s %10s\n' all "$total_files" "$total_trials" "$total_replaced" "" \
  "$(awk -v r="$total_replaced" -v t="$total_trials" 'BEGIN { printf "%.2e", r / t }')"

# The keys a file's own tail was taken for a record under, with their
# lengths (the built-in key is key 0; 1 to 9 are the fixed ones).
for i in "${!per_key[@]}"; do
  ((per_key[$i] > 0)) || continue
  length=0
  [ -z "${keys[$i]}" ] || length=$(($(wc -c <"$work/key$i") - 1))
  echo "key $i (length $length): ${per_key[$i]} of $total_files files"
done | sort -t: -k2 -rn | head -n 10
