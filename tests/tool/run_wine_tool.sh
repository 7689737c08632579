#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs quillmark.exe of one MinGW build under Wine through the main jobs and
# compares its records with those of the Linux tool.
#
#   run_wine_tool.sh <32|64> <quillmark.exe> <Linux quillmark> <expected version>
#
# Wine runs as an unprivileged user in a prefix of its own (wine_session.sh).
set -euo pipefail

width=${1:?width 32 or 64}
exe=$(realpath "${2:?path of quillmark.exe}")
linux_tool=$(realpath "${3:?path of the Linux quillmark}")
version=${4:?expected version}

# shellcheck source=tests/wine_session.sh
source "$(dirname "$0")/../wine_session.sh"
wine_session "$width" wine-tool
wine_require "$exe" "$linux_tool"

mkdir -p "$work/files" "$work/linux"
cp "$exe" "$work/quillmark.exe"
wine_hand_over
wine_boot

# Runs the tool in $work/files with relative names; sets out, err and rc.
# Windows writes "\r\n"; the checks compare lines without the "\r".
wine_tool() {
  local extra_env=()
  while [[ ${1:-} == *=* ]]; do extra_env+=("$1"); shift; done
  rc=0
  (cd "$work/files" && timeout 300 "${as_user[@]}" "${wine_env[@]}" "${extra_env[@]}" \
     "$loader" "$work/quillmark.exe" "$@" >"$work/out" 2>"$work/err") || rc=$?
  out=$(tr -d '\r' <"$work/out")
  err=$(tr -d '\r' <"$work/err")
}
# The same with the Linux tool in $work/linux. It keeps no memory of its
# stamps, as the Windows tool keeps none under Wine (whose volumes report
# no named streams), so both decide by the presence rule alone.
linux_tool() {
  (cd "$work/linux" && env -u QUILLMARK_KEY QUILLMARK_MEMORY=off "$@" >/dev/null)
}

failures=0
check() {  # check DESCRIPTION ACTUAL EXPECTED
  if [ "$2" == "$3" ]; then
    echo "ok: $1"
  else
    echo "FAILED: $1"
    echo "  expected: $(printf '%q' "$3")"
    echo "  actual:   $(printf '%q' "$2")"
    failures=$((failures + 1))
  fi
}
same_files() { cmp -s "$work/files/$1" "$work/linux/$1" && echo same || echo different; }
as_owner() { [ ${#as_user[@]} -eq 0 ] || chown "$wine_uid:$wine_uid" "$@"; }

# Fixtures: a file that carries no record, and one the Linux tool stamped.
for dir in files linux; do
  head -c 1000 /dev/urandom >"$work/$dir/plain.bin"
  printf '\0' | dd of="$work/$dir/plain.bin" bs=1 seek=976 conv=notrunc status=none
done
cp "$work/files/plain.bin" "$work/linux/plain.bin"
cp "$work/files/plain.bin" "$work/files/original.bin"
printf 'Other-Key-77\r\n' >"$work/files/key"
cp "$work/files/key" "$work/linux/key"
as_owner -R "$work/files"

wine_tool --version
check "--version" "$rc:$out" "0:quillmark $version"

wine_tool set --short INV-0042 --long "Acme Ltd" plain.bin
linux_tool "$linux_tool" set --short INV-0042 --long "Acme Ltd" plain.bin
check "set adds a record" "$rc:$out" "0:added plain.bin"
check "set writes the bytes the Linux tool writes" "$(same_files plain.bin)" same

wine_tool set --short-hex c3a9ff --long "second texts" plain.bin
linux_tool "$linux_tool" set --short-hex c3a9ff --long "second texts" plain.bin
check "set replaces the record" "$rc:$out" "0:replaced plain.bin"
check "replaced bytes match" "$(same_files plain.bin)" same

# "é" and a stray 0xff are no label: the record is read with --force only.
wine_tool get plain.bin
check "get: a record whose texts are not labels shows none" "$rc:$out" "0:$(printf 'plain.bin\t\t')"
wine_tool get --force plain.bin
check "get --force" "$rc:$out" "0:$(printf 'plain.bin\té\\xff\tsecond texts')"
wine_tool get --json --force plain.bin
check "get --json --force" "$rc:$out" \
  '0:{"path":"plain.bin","record":false,"evidence":"none","short":"é�","short_hex":"c3a9ff","long":"second texts","length":1024}'

# With no memory of it, no flag takes such a tail for a record: it may as
# well be the file's own bytes. The writer who knows it is there takes it
# off by hand.
cp "$work/files/plain.bin" "$work/files/binary.bin"
wine_tool strip --force plain.bin
check "strip --force leaves a record whose texts are not labels" \
  "$rc:$out:$(cmp -s "$work/files/plain.bin" "$work/files/binary.bin" && echo same)" \
  "0:no-record plain.bin:same"
truncate -s -24 "$work/files/plain.bin" "$work/linux/plain.bin"
check "cut by hand, the original bytes" \
  "$(cmp -s "$work/files/plain.bin" "$work/files/original.bin" && echo same)" same

wine_tool set --key-file key --short keyed --long "by file" plain.bin
linux_tool "$linux_tool" set --key-file key --short keyed --long "by file" plain.bin
check "a key file gives the same record" "$(same_files plain.bin)" same
wine_tool QUILLMARK_KEY=Other-Key-77 get plain.bin
check "QUILLMARK_KEY deciphers it" "$rc:$out" "0:$(printf 'plain.bin\tkeyed\tby file')"

# QUILLMARK_KEY is text: set in UTF-8 on the Linux side and handed over by
# Wine as UTF-16, it is the same key to both tools, which write the same
# record, also for characters no ANSI code page has.
for key in "Schlüssel" "ключ"; do
  cp "$work/files/original.bin" "$work/files/key-text.bin"
  cp "$work/files/original.bin" "$work/linux/key-text.bin"
  as_owner "$work/files/key-text.bin"
  wine_tool QUILLMARK_KEY="$key" set --short utf8 --long "key text" key-text.bin
  (cd "$work/linux" && env QUILLMARK_KEY="$key" "$linux_tool" set --short utf8 --long "key text" \
     key-text.bin >/dev/null)
  check "QUILLMARK_KEY=$key stamps the Linux tool's record" "$rc:$(same_files key-text.bin)" "0:same"
done

wine_tool strip plain.bin
check "strip without the record's key finds none" "$rc:$out" "0:no-record plain.bin"
wine_tool strip --key-file key plain.bin
check "strip" "$rc:$out" "0:stripped plain.bin"
check "strip gives back the original bytes" \
  "$(cmp -s "$work/files/plain.bin" "$work/files/original.bin" && echo same)" same

# Stamped twice under Wine, which keeps no memory of a stamp: a label the
# presence rule finds is replaced and stripped; a short one stacks, and
# strip leaves it unless forced (a label of 4 letters or digits or more),
# as on Linux where no memory is kept.
for label in "Rev-B:Approved 2026-12:replaced:stripped" "Anna::added:weak-record"; do
  IFS=: read -r short long second stripped <<<"$label"
  cp "$work/files/original.bin" "$work/files/twice.bin"
  as_owner "$work/files/twice.bin"
  wine_tool set --short "$short" --long "$long" twice.bin
  wine_tool set --short "$short" --long "$long" twice.bin
  check "$short stamped twice" "$rc:$out" "0:$second twice.bin"
  wine_tool strip twice.bin
  check "$short stripped" "$rc:$out" "0:$stripped twice.bin"
  [ "$stripped" == stripped ] || wine_tool strip --force twice.bin
  [ "$stripped" == stripped ] || wine_tool strip --force twice.bin
  check "$short: the original bytes again" \
    "$(cmp -s "$work/files/twice.bin" "$work/files/original.bin" && echo same)" same
  check "$short: no file beside it" "$(ls "$work/files" | grep -c '^twice.bin.')" 0
done

wine_tool get missing.bin plain.bin
check "a missing file fails, the others are done" "$rc:$err" "1:quillmark: missing.bin: no such file"
wine_tool strip --json missing.bin plain.bin
check "--json gives failures an object" "$rc:$out:$err" \
  "$(printf '1:{"path":"missing.bin","error":"no such file","errno":2}\n{"path":"plain.bin","action":"no-record"}:')"

printf 'This is a note of forty-nine bytes in a text fil\n' >"$work/files/note.txt"
cp "$work/files/note.txt" "$work/files/note.orig"
as_owner "$work/files/note.txt"
wine_tool strip note.txt
wine_tool strip note.txt
check "strip leaves a text file alone, run after run" \
  "$rc:$out:$(cmp -s "$work/files/note.txt" "$work/files/note.orig" && echo same)" "0:no-record note.txt:same"
wine_tool inspect note.txt plain.bin
check "inspect takes several files" "$rc:$(grep -c '^file:' <<<"$out")" "0:2"

mkdir "$work/files/keys"
as_owner "$work/files/keys"
wine_tool get --key-file keys plain.bin
check "a key file that is a directory is refused" "$rc:$err" \
  "2:quillmark: cannot use the key file keys: not a regular file"

# One file under four names, as Windows spells them: stamped once, under the
# first, with -j too; the others say so.
printf 'plain.bin\n.\\plain.bin\n./plain.bin\nPLAIN.BIN\n' >"$work/files/names"
as_owner "$work/files/names"
wine_tool set -j 4 --short batch001 --files-from names
check "names of one file stamp it once" "$rc:$out:$err" \
  "$(printf '0:added plain.bin\nsame-file .\\\\plain.bin\nsame-file ./plain.bin\nsame-file PLAIN.BIN:')"
wine_tool strip plain.bin

# A list read without -0 can hold a zero byte: that name fails, nothing else.
printf 'plain.bin\0x\noriginal.bin\n' >"$work/files/zero-list"
cp "$work/files/plain.bin" "$work/plain.before"
as_owner "$work/files/zero-list"
wine_tool set --short batch001 --files-from zero-list
check "a name with a zero byte is an invalid path" "$rc:$out:$err" \
  "1:added original.bin:quillmark: plain.bin\\x00x: invalid path"
check "the name before the zero byte was not touched" \
  "$(cmp -s "$work/files/plain.bin" "$work/plain.before" && echo same)" same
wine_tool strip original.bin

cp "$work/files/original.bin" "$work/files/readonly.bin"
chmod 444 "$work/files/readonly.bin"
as_owner "$work/files/readonly.bin"
wine_tool set --short x readonly.bin
check "a read-only file fails and stays as it was" \
  "$rc:$(cmp -s "$work/files/readonly.bin" "$work/files/original.bin" && echo same)" "1:same"
wine_tool get readonly.bin
check "get reads a read-only file" "$rc:$out" "$(printf '0:readonly.bin\t\t')"
wine_tool set -n --short batch001 readonly.bin
check "a dry run of a change foresees that a read-only file cannot be changed" \
  "$rc:$out:$err" "1::quillmark: readonly.bin: read-only"

wine_tool set --short-hex 4100 plain.bin
check "a usage error exits with 2" "$rc" 2

for i in $(seq 1 40); do cp "$work/files/original.bin" "$work/files/f$i.bin"; echo "f$i.bin"; done \
  >"$work/files/list"
as_owner -R "$work/files"
wine_tool set -j 4 --short many --files-from list
check "-j 4 prints in input order" "$rc:$out" "0:$(sed 's/^/added /' "$work/files/list")"

# More files than the workers may run ahead of the printing (1024): they
# wait for it and are woken as it goes on, on the tool's own Win32 threads.
mkdir "$work/files/lead"
for i in $(seq 1 1500); do printf 'file %s\n' "$i" >"$work/files/lead/m$i.txt"; echo "lead/m$i.txt"; done \
  >"$work/files/lead-list"
as_owner -R "$work/files"
wine_tool set -j 3 --short lead0001 --files-from lead-list
check "-j 3 past the workers' lead prints every name in input order" \
  "$rc:$(echo "$out" | md5sum):$err" "0:$(sed 's/^/added /' "$work/files/lead-list" | md5sum):"
wine_tool get -j 3 --files-from lead-list
check "and each file carries its record" "$rc:$(echo "$out" | cut -f2 | sort -u)" "0:lead0001"

# -r: a tree walked in sorted order, patterns matched on names with ASCII
# case folded, a directory pruned; a directory without -r gets the hint.
# Paths come back as "tree/sub\\c.dat"; `slashes` shows them as "tree/sub/c.dat".
slashes() { printf '%s' "${1//\\\\//}"; }
for dir in files linux; do
  mkdir -p "$work/$dir/tree/sub/deeper" "$work/$dir/tree/skip"
  for f in b.dat A.DAT sub/c.dat sub/deeper/d.dat sub/notes.txt skip/e.dat; do
    cp "$work/files/original.bin" "$work/$dir/tree/$f"
  done
done
as_owner -R "$work/files/tree"
wine_tool strip -n -r --include '*.dat' --exclude-dir skip tree/
check "-r walks in sorted order; patterns fold case and prune" "$rc:$(slashes "$out")" \
  "$(printf '0:no-record tree/A.DAT\nno-record tree/b.dat\nno-record tree/sub/c.dat\nno-record tree/sub/deeper/d.dat')"
wine_tool get tree
check "a directory without -r fails with a hint" "$rc:$err" \
  "1:quillmark: tree: not a regular file (a directory: -r works on the files below it)"

# Names no ANSI code page spells (Cyrillic, Japanese) are taken from the
# wide command line and the wide listing, opened, and shown as the user
# wrote them, in text and in JSON, on the command line and in a walk
# (sorted by their UTF-8 bytes).
mkdir -p "$work/files/wide"
for name in "отчёт.bin" "日本.bin"; do cp "$work/files/original.bin" "$work/files/wide/$name"; done
as_owner -R "$work/files/wide"
wine_tool set --short wide0001 --long "named in UTF-8" "wide/отчёт.bin"
check "a name the code page cannot spell is stamped and shown" "$rc:$(slashes "$out"):$err" \
  "0:added wide/отчёт.bin:"
wine_tool get --json -r wide
check "and walked, shown in JSON as it is" "$rc:$(slashes "$out"):$err" \
  "$(printf '0:{"path":"wide/отчёт.bin","record":true,"evidence":"strong","short":"wide0001","long":"named in UTF-8","length":1024}\n{"path":"wide/日本.bin","record":false,"evidence":"none","short":"","long":"","length":1000}:')"

# rekey -r: every record of the tree moves to the new key, with the bytes
# the Linux tool writes; a file stamped with a third key is left as it was.
printf 'New-Key-2027\n' >"$work/files/new-key"
cp "$work/files/new-key" "$work/linux/new-key"
as_owner "$work/files/new-key"
wine_tool set -r --key-file key --short walked --long "old key" tree/
linux_tool "$linux_tool" set -r --key-file key --short walked --long "old key" tree/
wine_tool set --short third tree/sub/notes.txt
linux_tool "$linux_tool" set --short third tree/sub/notes.txt
cp "$work/files/tree/sub/notes.txt" "$work/notes.before"
wine_tool rekey -r -j 2 --from-key-file key --key-file new-key tree/
linux_tool "$linux_tool" rekey -r -j 2 --from-key-file key --key-file new-key tree/ 2>/dev/null || true
check "rekey -r rekeys the tree in order; the third key's file fails" "$rc:$(slashes "$out"):$(slashes "$err")" \
  "$(printf '1:rekeyed tree/A.DAT\nrekeyed tree/b.dat\nrekeyed tree/skip/e.dat\nrekeyed tree/sub/c.dat\nrekeyed tree/sub/deeper/d.dat:quillmark: tree/sub/notes.txt: no record under the old key')"
check "the file under a third key keeps its bytes" \
  "$(cmp -s "$work/files/tree/sub/notes.txt" "$work/notes.before" && echo same)" same
check "rekeyed bytes match the Linux tool's" \
  "$(diff -r "$work/files/tree" "$work/linux/tree" >/dev/null && echo same)" same
wine_tool QUILLMARK_KEY=New-Key-2027 get -r --exclude notes.txt tree/sub
check "the new key reads the records back" "$rc:$(slashes "$out")" \
  "$(printf '0:tree/sub/c.dat\twalked\told key\ntree/sub/deeper/d.dat\twalked\told key')"

# Ctrl-C in the middle of a batch (Wine turns SIGINT into a console
# Ctrl-C): no file is started after it, every file done is reported, and
# the status is 130. The files are 1000 bytes; a stamped one is 1024.
mkdir "$work/files/many"
python3 - "$work/files/many" "$work/files/original.bin" <<'PY'
import sys
folder, original = sys.argv[1], open(sys.argv[2], "rb").read()
with open(folder + "/list", "w") as names:
    for i in range(20000):
        open("%s/f%05d.bin" % (folder, i), "wb").write(original)
        names.write("f%05d.bin\n" % i)
PY
as_owner -R "$work/files/many"
(cd "$work/files/many" && exec timeout 300 "${as_user[@]}" "${wine_env[@]}" "$loader" \
   "$work/quillmark.exe" set -j 4 --short batch001 --files-from list >"$work/out" 2>"$work/err") &
batch=$!
for _ in $(seq 1 600); do [ -s "$work/out" ] && break; sleep 0.05; done
kill -INT "$batch"
rc=0
wait "$batch" || rc=$?
verdict=$(python3 - "$work/files/many" "$work/out" "$work/err" <<'PY'
import os, re, sys
folder, out, err = sys.argv[1:]
lines = open(out).read().replace("\r", "").splitlines()
reported = [l[len("added "):] for l in lines if l.startswith("added ")]
changed = sorted(n for n in os.listdir(folder)
                 if n.endswith(".bin") and os.path.getsize(os.path.join(folder, n)) != 1000)
m = re.fullmatch(r"quillmark: stopped by SIGINT: (\d+) of 20000 files not started\n",
                 open(err).read().replace("\r", ""))
ok = (m is not None and len(lines) == len(reported) and reported == sorted(reported)
      and reported == changed and len(reported) + int(m.group(1)) == 20000 and len(reported) < 20000)
print("consistent" if ok else "lines %d, changed %d, err %r" % (len(lines), len(changed), open(err).read()))
PY
)
check "Ctrl-C stops the batch and every file done is reported" "$rc:$verdict" "130:consistent"

# Standard output that fails: the reason in the system's own words for the
# system's code (Wine's words: "Disk full" for ERROR_DISK_FULL, where
# errno's ENOSPC read as a system code said "Out of paper"), and a reader
# that went away ends the tool as SIGPIPE would, 141.
failed_output() {  # failed_output REDIRECTION: sets rc and err
  rc=0
  case $1 in
    pipe)
      (set +e; cd "$work/files/many" && timeout 300 "${as_user[@]}" "${wine_env[@]}" "$loader" \
         "$work/quillmark.exe" get --files-from list 2>"$work/err"; echo $? >"$work/rc") | head -1 >/dev/null
      rc=$(cat "$work/rc") ;;
    full)
      (cd "$work/files/many" && exec timeout 300 "${as_user[@]}" "${wine_env[@]}" "$loader" \
         "$work/quillmark.exe" get --files-from list >/dev/full 2>"$work/err") || rc=$? ;;
    closed)
      (cd "$work/files/many" && exec timeout 300 "${as_user[@]}" "${wine_env[@]}" "$loader" \
         "$work/quillmark.exe" get --files-from list >&- 2>"$work/err") || rc=$? ;;
  esac
  err=$(tr -d '\r' <"$work/err" | sed -E 's/: [0-9]+ of 20000 files not started$//')
}
failed_output pipe
check "a reader gone away: 141, in the system's words" "$rc:$err" \
  "141:quillmark: standard output: write error (Pipe not connected)"
failed_output full
check "a full disk: 1, in the system's words" "$rc:$err" \
  "1:quillmark: standard output: write error (Disk full)"
failed_output closed
check "a closed standard output: 1, in the system's words" "$rc:$err" \
  "1:quillmark: standard output: write error (Invalid handle)"

# A walk opens each name as its directory lists it: "report." and "keep "
# keep the dot and the space that a name given loses by CreateFile's
# rules, so each is stamped and stripped as itself and not as the file
# without them beside it.
mkdir "$work/files/n3"
for name in report report. keep "keep "; do cp "$work/files/original.bin" "$work/files/n3/$name"; done
as_owner -R "$work/files/n3"
sizes() { (cd "$work/files/$1" && stat -c %s -- "${@:2}" | tr '\n' ' '); }
wine_tool set -r --short exact001 n3
check "set -r stamps names that end in a dot or a space as themselves" \
  "$rc:$(slashes "$out"):$(sizes n3 keep "keep " report report.)" \
  "$(printf '0:added n3/keep\nadded n3/keep \nadded n3/report\nadded n3/report.:1024 1024 1024 1024 ')"
wine_tool strip -r --exclude report --exclude keep n3
check "strip -r strips those names and not the ones it leaves out" \
  "$rc:$(slashes "$out"):$err:$(sizes n3 keep "keep " report report.)" \
  "$(printf '0:stripped n3/keep \nstripped n3/report.::1024 1000 1024 1000 ')"
check "the stripped ones have their own bytes back" \
  "$(cmp -s "$work/files/n3/report." "$work/files/original.bin" &&
     cmp -s "$work/files/n3/keep " "$work/files/original.bin" && echo same)" same

# Unix links in a tree, to a file and to a directory outside it: Wine lists
# the first as the file it leads to and the second as a reparse point. The
# walk passes over both, with one job and with eight, and what they lead
# to keeps its record.
mkdir -p "$work/files/linked" "$work/files/beyond/dir"
cp "$work/files/original.bin" "$work/files/linked/own.bin"
for target in beyond/secret.bin beyond/dir/inner.bin; do
  cp "$work/files/original.bin" "$work/files/$target"
  (cd "$work/linux" && mkdir -p "$(dirname "$target")" && cp "$work/files/original.bin" "$target" &&
     env -u QUILLMARK_KEY QUILLMARK_MEMORY=off "$linux_tool" set --short beyond01 "$target" >/dev/null)
  cp "$work/linux/$target" "$work/files/$target"
done
ln -s ../beyond/secret.bin "$work/files/linked/file-link"
ln -s ../beyond/dir "$work/files/linked/dir-link"
as_owner -R "$work/files/linked" "$work/files/beyond"
beyond_kept() {
  cmp -s "$work/files/beyond/secret.bin" "$work/linux/beyond/secret.bin" &&
    cmp -s "$work/files/beyond/dir/inner.bin" "$work/linux/beyond/dir/inner.bin" && echo kept
}
for jobs in 1 8; do
  wine_tool set -r -j "$jobs" --short linked01 linked
  check "set -r -j $jobs passes over links out of the tree" "$rc:$(slashes "$out"):$err:$(beyond_kept)" \
    "0:added linked/own.bin::kept"
  wine_tool strip -r -j "$jobs" linked
  check "strip -r -j $jobs passes over them too" "$rc:$(slashes "$out"):$err:$(beyond_kept)" \
    "0:stripped linked/own.bin::kept"
done

# From here on the wineserver, the one process that opens files for every
# Wine process, runs with break_calls.c preloaded: it logs the opens that
# ask to write, or holds one open until the test says go.
shim=$work/break_calls.so
cc -shared -fPIC -O1 -o "$shim" "$(dirname "$0")/break_calls.c" -ldl
chmod 755 "$shim"
mkdir "$work/pause"
as_owner "$work/pause"

# A FIFO in a tree and by name: refused with a message by the type of the
# handle of a look at it, never opened to write and never read. (Wine lists
# it as a file, and its every open is a Unix one: the look opens it to read
# without waiting, which a writer blocked on it would notice.) A process
# holds it open with bytes in it, which a read would take. A Unix socket
# beside it, which Wine also lists as a file, is refused as well.
mkdir "$work/files/piped"
cp "$work/files/original.bin" "$work/files/piped/a.bin"
mkfifo "$work/files/piped/pipe"
python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "$work/files/piped/socket"
as_owner -R "$work/files/piped"
python3 - "$work/files/piped/pipe" "$work/pause/fed" "$work/pause/done" >"$work/fifo-left" <<'PY' &
import os, sys, time
fifo, fed, done = sys.argv[1:]
fd = os.open(fifo, os.O_RDWR | os.O_NONBLOCK)
os.write(fd, b"unread bytes")
open(fed, "w").close()
while not os.path.exists(done):
    time.sleep(0.02)
try:
    print(os.read(fd, 100).decode())
except BlockingIOError:
    print("(nothing)")
PY
holder=$!
for _ in $(seq 1 200); do [ -e "$work/pause/fed" ] && break; sleep 0.05; done
wine_restart_server LD_PRELOAD="$shim" QUILLMARK_TEST_LOG_OPENS="$work/pause/write-opens"
fifo_refused=$(printf 'quillmark: piped\\\\pipe: not a regular file\nquillmark: piped\\\\socket: not a regular file')
for command in get strip set; do
  extra=()
  [ "$command" != set ] || extra=(--short piped001)
  wine_tool "$command" -r "${extra[@]}" piped
  check "$command -r refuses the FIFO and the socket and does the file" \
    "$rc:$(grep -c 'piped\\\\a.bin' <<<"$out"):$err" "1:1:$fifo_refused"
  wine_tool "$command" "${extra[@]}" piped/pipe
  check "$command refuses the FIFO by name" "$rc:$out:$err" "1::quillmark: piped/pipe: not a regular file"
done
wine_tool get --key-file piped/pipe piped/a.bin
check "a key file that is a FIFO is refused" "$rc:$err" \
  "2:quillmark: cannot use the key file piped/pipe: not a regular file"
touch "$work/pause/done"
wait "$holder" || true
check "nothing read the FIFO's bytes" "$(cat "$work/fifo-left")" "unread bytes"
check "nothing opened the FIFO to write, as the file beside it was" \
  "$(grep -c '/piped/pipe$' "$work/pause/write-opens"):$(grep -c '/piped/a.bin$' "$work/pause/write-opens")" \
  "0:2"

# A directory of the walk swapped for a link to another directory (which
# holds a file of the same name), between the walk and the work: the
# wineserver holds an open of the batch and the test swaps the directory
# meanwhile. Held at the directory's own open again, that open finds the
# link; held at the file's look, once the directory is held (no rename of
# it by a Windows process could happen then; a Unix one can), the look
# goes through the link and finds another file. Either way the file behind
# the link keeps its record and the file moved away too, with one job and
# with eight; the files beside them are done.
#
# The held open is counted among the wineserver's opens of a path that has
# the name as one of its parts. "swapdir" is held by the walk to be listed
# (1), by the look-up of the walk's files (2), which then looks at its file
# (3) and lets it go for "tail", and by the work (4). "victim.bin" is
# looked at by the look-up (1) and by the work (2).
dir_changed='a directory on its path changed since the walk entered it (moved, removed, or a link or another file took its name); left alone'
file_changed='changed since the walk found it (a link or another file took its name); left alone'
swap_tree() {
  rm -rf "$work/files/swapped" "$work/files/elsewhere" "$work/linux/elsewhere"
  mkdir -p "$work/files/swapped/swapdir" "$work/files/swapped/tail" "$work/files/elsewhere" "$work/linux/elsewhere"
  cp "$work/files/original.bin" "$work/linux/elsewhere/victim.bin"
  (cd "$work/linux" && env -u QUILLMARK_KEY QUILLMARK_MEMORY=off "$linux_tool" set --short swapped1 \
     elsewhere/victim.bin >/dev/null)
  for f in a.bin swapdir/victim.bin tail/z.bin; do cp "$work/linux/elsewhere/victim.bin" "$work/files/swapped/$f"; done
  cp "$work/linux/elsewhere/victim.bin" "$work/files/elsewhere/victim.bin"
  as_owner -R "$work/files/swapped" "$work/files/elsewhere"
}
while read -r held count jobs command action reason; do
  swap_tree
  rm -f "$work/pause/paused" "$work/pause/go"
  wine_restart_server LD_PRELOAD="$shim" QUILLMARK_TEST_PAUSE_OPEN="$held $count $work/pause"
  extra=()
  [ "$command" != set ] || extra=(--short swapped2)
  (cd "$work/files" && exec timeout 300 "${as_user[@]}" "${wine_env[@]}" "$loader" "$work/quillmark.exe" \
     "$command" -r -j "$jobs" "${extra[@]}" swapped >"$work/out" 2>"$work/err") &
  batch=$!
  for _ in $(seq 1 600); do [ -e "$work/pause/paused" ] && break; sleep 0.05; done
  swapped_at=none
  if [ -e "$work/pause/paused" ]; then
    mv "$work/files/swapped/swapdir" "$work/files/swapped/moved"
    ln -s ../elsewhere "$work/files/swapped/swapdir"
    swapped_at=$held
  fi
  touch "$work/pause/go"
  rc=0
  wait "$batch" || rc=$?
  out=$(tr -d '\r' <"$work/out")
  err=$(tr -d '\r' <"$work/err")
  left=changed
  if cmp -s "$work/files/elsewhere/victim.bin" "$work/linux/elsewhere/victim.bin" &&
     cmp -s "$work/files/swapped/moved/victim.bin" "$work/linux/elsewhere/victim.bin"; then
    left=both
  fi
  check "$command -r -j $jobs, swapped at $held's open: nothing behind the link changed" \
    "$swapped_at:$rc:$(slashes "$out"):$(slashes "$err"):$left" \
    "$held:1:$(printf '%s swapped/a.bin\n%s swapped/tail/z.bin' "$action" "$action"):quillmark: swapped/swapdir/victim.bin: ${!reason}:both"
done <<'ROWS'
swapdir 4 1 set replaced dir_changed
swapdir 4 8 strip stripped dir_changed
victim.bin 2 1 strip stripped file_changed
victim.bin 2 8 set replaced file_changed
ROWS
wine_restart_server

if ((failures)); then
  echo "$failures check(s) of quillmark.exe ($winearch) failed" >&2
  exit 1
fi
echo "quillmark.exe ($winearch): all checks passed"
