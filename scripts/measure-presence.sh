#!/usr/bin/env bash
# How often a stamp would take a file's own last 24 bytes for a record and
# overwrite them, and how often a label people write would not be found
# again (a new record stacks after it). Prints, per kind of file, the files,
# the trials (files times keys), the tails laid out as a record, those that
# are the end of a text file, those whose texts read as labels by the
# evidence they carry, and the trials in which a stamp would act in place.
#
#   scripts/measure-presence.sh [--random-keys N] [--per-kind N] [--corpus DIR]
#                               [--download] [--tool-keys] [--show K] [--keep DIR]
#                               [--generated N] [--no-machine]
#
# Kinds: this machine's files (text, man pages, .mo, .a, .pyc, fonts, PDFs,
# images, libraries, executables, everything else under /usr, /etc, /opt
# and /var/lib); generated numeric and zero-padded files (int64 and uint64
# arrays of small values, binaries padded with 1 to 23 zero bytes, login
# records, dark bitmaps, arrays ending [..., x, y, 0], tar members,
# crafted tails of one to three nonzero bytes; SQLite databases of text
# columns and ZIP archives with a zero-padded comment); files ending in
# zero-padded text, N of each kind, made by bench/presence_corpus itself
# (--generated, default 1000: fixed-width text records, key and value
# fields, name fields, save slots, text then NULs, string tables, ID3
# comments, a word then zeros; tests/support/generated_files.cpp); and
# with --download
# unpacked Debian packages that are not installed and npm packages
# (apt-get download, npm pack), kept in --corpus DIR (default
# /var/tmp/quillmark-corpus) for the next run.
#
# The judging is bench/presence_corpus, which links the core and applies
# the rule as built to each file's tail read from disk, under the built-in
# key, N random keys of 1 to 20 characters (default 500, fixed seed) and
# the classes of keys users pick (keys sharing a prefix, every
# one-character key, keys of 200 characters, keys above ASCII). Each row
# gives the rate over all trials and the share of the kind's files the
# worst key would overwrite: each user has one key. --no-machine leaves
# this machine's files out (the generated kinds only, in a minute).
# --tool-keys also runs the built tool (`set --dry-run --json`, read-only)
# over the machine's files under ten fixed keys, as a check that the tool
# decides as the rule does. Then the label table tests/vectors/labels.tsv.
# --keep DIR keeps the file lists and the generated files there, so that
# bench/presence_corpus can be run on them again by hand.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/lib.sh
source scripts/lib.sh

random_keys=500
per_kind=100000
generated=1000
machine=1
corpus=/var/tmp/quillmark-corpus
download=0 tool_keys=0 show=0 keep=""
usage() {
  echo "usage: $0 [--random-keys N] [--per-kind N] [--corpus DIR] [--download] [--tool-keys] [--show K]" >&2
  exit 2
}
while (($#)); do
  case $1 in
    --random-keys) random_keys=$2; shift 2 ;;
    --per-kind) per_kind=$2; shift 2 ;;
    --corpus) corpus=$2; shift 2 ;;
    --download) download=1; shift ;;
    --tool-keys) tool_keys=1; shift ;;
    --show) show=$2; shift 2 ;;
    --keep) keep=$2; shift 2 ;;
    --generated) generated=$2; shift 2 ;;
    --no-machine) machine=0; shift ;;
    *) usage ;;
  esac
done

need_packages base
cmake --preset bench >/dev/null
cmake --build build/bench --target presence_corpus quillmark_cli -j "$(jobs_count)" >/dev/null
judge=build/bench/bench/presence_corpus
tool=build/bench/tools/quillmark

if [ -n "$keep" ]; then
  rm -rf "$keep"
  mkdir -p "$keep"
  work=$(cd "$keep" && pwd)
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/quillmark-presence.XXXXXX")
  trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$corpus"

# The first N NUL-separated names; reads all of its input, so the commands
# before it in a pipe never see a closed pipe.
first() { awk -v n="$1" 'BEGIN { RS = ORS = "\0" } NR <= n'; }

# collect KIND DIR... [find tests]: regular, readable files of at least 24
# bytes, never below the pseudo file systems; sorted, at most $per_kind.
collect() {
  local kind=$1; shift
  { find "$@" -xdev -type f -size +23c -readable -print0 2>/dev/null || true; } |
    sort -zu | first "$per_kind" >"$work/$kind.list"
}

# ---- this machine's files ----------------------------------------------------
if ((machine)); then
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
# Everything else: data files of every program on the machine.
collect other /usr /etc /opt /var/lib ! -name '*.gz' ! -name '*.mo' ! -name '*.a' ! -name '*.pyc' \
  ! -name '*.py' ! -name '*.so*' ! -name '*.png' ! -name '*.svg' ! -path '/usr/share/doc/*' \
  ! -path '/usr/include/*' ! -path '/usr/bin/*' ! -path '/etc/*' ! -path "$corpus/*"
fi
machine_lists=()
for list in "$work"/*.list; do [ -e "$list" ] && machine_lists+=("$list"); done

# ---- packages that are not installed ----------------------------------------
# Sources, icons, fonts, locales, firmware, scientific and game data,
# sound fonts: kinds of file the machine's own files lack.
debian_packages=(papirus-icon-theme fonts-noto-core proj-data python3-scipy octave-common
  freeciv-data timgm6mb-soundfont vim-runtime emacs-common r-base-core gdal-data
  texlive-fonts-recommended libreoffice-common sgml-data alsa-ucm-conf firmware-linux-free
  gnuplot-data linux-source-6.1 wesnoth-1.16-data)
npm_packages=(three pdfjs-dist typescript lodash bootstrap @mdi/svg sql.js moment-timezone
  font-awesome @fontsource/noto-sans emojibase-data mathjax)
if ((download)); then
  banner "downloading packages into $corpus"
  mkdir -p "$corpus/deb" "$corpus/npm"
  for pkg in "${debian_packages[@]}"; do
    [ -d "$corpus/deb/$pkg" ] && continue
    if dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
      echo "skipped $pkg: installed here"
      continue
    fi
    (cd "$work" && apt-get download -qq "$pkg" >/dev/null 2>&1) || { echo "no $pkg"; continue; }
    mkdir -p "$corpus/deb/$pkg"
    dpkg-deb -x "$work/${pkg}"_*.deb "$corpus/deb/$pkg"
    rm -f "$work/${pkg}"_*.deb
    # The kernel's sources come as one archive: unpack it too.
    find "$corpus/deb/$pkg" -name 'linux-source-*.tar.xz' -exec tar -xJf {} -C "$corpus/deb/$pkg" \; -delete
    echo "unpacked $pkg"
  done
  if command -v npm >/dev/null; then
    for pkg in "${npm_packages[@]}"; do
      dir="$corpus/npm/${pkg//\//_}"
      [ -d "$dir" ] && continue
      tarball=$(cd "$work" && npm pack --silent "$pkg" 2>/dev/null | tail -1) || { echo "no $pkg"; continue; }
      mkdir -p "$dir"
      tar -xzf "$work/$tarball" -C "$dir"
      echo "unpacked npm $pkg"
    done
  fi
fi
for dir in "$corpus"/deb/* "$corpus"/npm/*; do
  [ -d "$dir" ] || continue
  collect "$(basename "$(dirname "$dir")"):$(basename "$dir")" "$dir"
done

# ---- generated numeric and zero-padded files ---------------------------------
python3 - "$work/generated" <<'PY'
import os, random, struct, sys

root = sys.argv[1]
rng = random.Random(2026)
os.makedirs(root)

def write(kind, name, data):
    os.makedirs(os.path.join(root, kind), exist_ok=True)
    with open(os.path.join(root, kind, name), "wb") as f:
        f.write(data)

def npy(fmt, values):
    header = "{'descr': '%s', 'fortran_order': False, 'shape': (%d,), }" % (fmt, len(values))
    header += " " * (63 - (len(header) + 10) % 64) + "\n"
    code = "q" if fmt == "<i8" else "Q"
    return b"\x93NUMPY\x01\x00" + struct.pack("<H", len(header)) + header.encode() + \
        struct.pack("<%d%s" % (len(values), code), *values)

for i in range(3000):
    top = rng.choice([2, 10, 100, 1000, 70000, 1 << 24, 1 << 40])
    values = [rng.randrange(top) for _ in range(rng.randint(4, 200))]
    write("int64-arrays", "a%d.npy" % i, npy("<i8", values))
    write("uint64-arrays", "u%d.npy" % i, npy("<u8", [v * rng.choice([1, 3, 7]) for v in values]))
    # Arrays ending [..., x, y, 0] as 64-bit integers.
    write("xy0-arrays", "t%d.bin" % i, struct.pack("<%dq" % (len(values) + 3), *values,
                                                     rng.randrange(top), rng.randrange(top), 0))
for i in range(4600):
    # Binaries padded with 1 to 23 zero bytes.
    body = bytes(rng.randrange(256) for _ in range(rng.randint(40, 400)))
    write("zero-padded", "p%d.bin" % i, body + bytes(1 + i % 23))
for i in range(2000):
    # Login records: 384-byte entries of type, pid, line, id, user, host,
    # exit, session, time, address, mostly zeros.
    entries = b""
    for _ in range(rng.randint(1, 20)):
        user = rng.choice([b"root", b"alice", b"bob", b"reboot", b"deploy"])
        entry = struct.pack("<hxxi32s4s32s256shhiii16s20x", rng.choice([2, 7, 8]),
                            rng.randrange(1, 40000), b"pts/%d" % rng.randrange(10), b"ts/0",
                            user, b"10.0.0.%d" % rng.randrange(255), 0, 0, rng.randrange(100),
                            1700000000 + rng.randrange(10 ** 8), rng.randrange(10 ** 6),
                            bytes(16))
        entries += entry
    write("login-records", "wtmp%d" % i, entries)
for i in range(2000):
    # Dark bitmaps: 24-bit BMPs of nearly black pixels, rows padded to 4.
    width, height = rng.randint(1, 40), rng.randint(1, 40)
    row = (width * 3 + 3) & ~3
    pixels = b"".join(bytes(rng.choice([0, 0, 0, 1, 2, 3]) for _ in range(width * 3)) +
                      bytes(row - width * 3) for _ in range(height))
    header = b"BM" + struct.pack("<IHHI", 54 + len(pixels), 0, 0, 54) + \
        struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    write("dark-bitmaps", "d%d.bmp" % i, header + pixels)
for i in range(1000):
    # A tar member: header block, data, zeros up to the block.
    data = bytes(rng.randrange(32, 127) for _ in range(rng.randint(1, 1500)))
    name = b"member%d.txt" % i
    header = name.ljust(100, b"\0") + b"0000644\0" * 3 + b"%011o\0" % len(data) + bytes(12 + 8 + 356)
    write("tar-members", "m%d.tar" % i, header + data + bytes(-len(data) % 512))
# SQLite databases of text columns: pages end in the cells of their rows,
# the last column's text last.
import sqlite3
for i in range(300):
    os.makedirs(os.path.join(root, "sqlite"), exist_ok=True)
    path = os.path.join(root, "sqlite", "db%d.sqlite" % i)
    db = sqlite3.connect(path)
    db.execute("CREATE TABLE t (id INTEGER, name TEXT, note TEXT)")
    for r in range(rng.randint(1, 60)):
        db.execute("INSERT INTO t VALUES (?, ?, ?)", (r, rng.choice(["alice", "Bob", "Carol Smith"]),
                   " ".join(rng.choice(["ready", "Done", "pending", "blue", "Widget", "2026"])
                            for _ in range(rng.randint(1, 4)))))
    db.commit()
    db.close()
# ZIP archives whose comment is text padded with zeros.
import zipfile, io
for i in range(1000):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as archive:
        archive.writestr("a.txt", "hello %d\n" % i)
        words = " ".join(rng.choice(["Release", "build", "notes", "final", "v2"]) for _ in range(rng.randint(1, 4)))
        archive.comment = (words.encode() + bytes(rng.randint(1, 16)))[:60]
    write("zip-comments", "z%d.zip" % i, buffer.getvalue())
# Crafted tails: one to three nonzero bytes, then zeros, at every value.
for value in range(1, 256):
    write("crafted-short", "one%03d" % value, bytes(100) + bytes([value]) + bytes(23))
for i in range(3000):
    n = rng.randint(2, 3)
    tail = bytes(rng.randrange(1, 256) for _ in range(n))
    split = rng.randint(1, n)
    # The nonzero bytes as a short text, or split between the two fields.
    record = tail[:split].ljust(8, b"\0") + tail[split:].ljust(16, b"\0")
    write("crafted-short", "c%d" % i, bytes(50) + record)
PY
for dir in "$work"/generated/*/; do
  kind=$(basename "$dir")
  find "$dir" -type f -print0 | sort -z >"$work/gen-$kind.list"
done

# ---- the rule over all of it -------------------------------------------------
banner "the presence rule over the corpus ($random_keys random keys)"
args=()
for list in "$work"/*.list; do args+=("$(basename "$list" .list)=$list"); done
"$judge" --random-keys "$random_keys" --key-classes --generated "$generated" --show "$show" "${args[@]}" |
  tee "$work/corpus.txt"

banner "the label table ($random_keys random keys)"
"$judge" --labels tests/vectors/labels.tsv --random-keys "$random_keys" --key-classes | tail -n 40

if ((tool_keys)); then
  banner "the built tool over this machine's files, ten fixed keys"
  keys=("" "Rev-B" "correct horse battery" "k3y" "0123456789ab" $'\xff\xfeLatin\xe9' \
        "Zq7!mW2@pL9x" "x" "The quick brown fox jumps over the lazy dog, twice" \
        $'\x81B\x92D\xa5FG\xf8\xffJK\x80')
  for i in "${!keys[@]}"; do
    if [ -n "${keys[$i]}" ]; then printf '%s\n' "${keys[$i]}" >"$work/key$i"; fi
  done
  chmod 600 "$work"/key* 2>/dev/null || true
  printf '%-16s %8s %9s %9s\n' kind files trials replaced
  for list in "${machine_lists[@]}"; do
    files=$(tr -cd '\0' <"$list" | wc -c)
    ((files > 0)) || continue
    replaced=0
    for i in "${!keys[@]}"; do
      key_option=()
      [ -z "${keys[$i]}" ] || key_option=(--key-file "$work/key$i")
      env -u QUILLMARK_KEY "$tool" set --dry-run --json --quiet "${key_option[@]}" \
        --short measure --files-from "$list" -0 >"$work/out" 2>/dev/null || true
      replaced=$((replaced + $(grep -c '"action":"would-replace"' "$work/out" || true)))
    done
    printf '%-16s %8d %9d %9d\n' "$(basename "$list" .list)" "$files" "$((files * ${#keys[@]}))" "$replaced"
  done
fi
