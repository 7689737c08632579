# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Shared set-up of the test runs under Wine; sourced by the runners.
#
# Wine runs as `nobody` when we are root (as root it would let a write open
# of a read-only file through), with a prefix of its own made afresh in a
# temporary directory, and the wineserver is shut down on every way out.

# The user and group "nobody" on Debian, whom Wine runs as when we are root.
wine_uid=65534

# Fails loudly when any of the given files is missing.
wine_require() {
  local need
  for need in "$@"; do
    if [ -z "$need" ] || [ ! -e "$need" ]; then
      echo "missing: ${need:-the Wine loader}" >&2
      exit 1
    fi
  done
}

# wine_session WIDTH LABEL: picks the loader of that width, makes $work (with
# $work/home holding the prefix) and sets $wine_env and $as_user for run_wine.
wine_session() {
  local width=$1 label=$2
  case $width in
    32) loader=$(command -v wine || true); winearch=win32 ;;
    64) loader=/usr/lib/wine/wine64; winearch=win64 ;;
    *) echo "width must be 32 or 64, not $width" >&2; exit 2 ;;
  esac
  wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
  wine_require "$loader" "$wineserver"

  as_user=()
  if [ "$(id -u)" -eq 0 ]; then
    as_user=(setpriv --reuid="$wine_uid" --regid="$wine_uid" --init-groups)
  fi
  work=$(mktemp -d "${TMPDIR:-/tmp}/quillmark-$label$width.XXXXXX")
  chmod 755 "$work"
  mkdir -p "$work/home/prefix"
  wine_env=(env -i PATH=/usr/bin:/bin HOME="$work/home" WINEPREFIX="$work/home/prefix"
            WINEARCH="$winearch" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LANG=C.UTF-8)
  trap wine_cleanup EXIT
}

# Hands $work to the user Wine runs as; call once its files are in place.
wine_hand_over() {
  [ ${#as_user[@]} -eq 0 ] || chown -R "$wine_uid:$wine_uid" "$work"
}

# Runs a command as the Wine user, in the session's environment.
run_wine() { timeout 600 "${as_user[@]}" "${wine_env[@]}" "$@"; }

# The Windows spelling of a Linux path, on the Z: drive Wine maps to /.
windows_path() { local p=$1; printf 'Z:%s' "${p//\//\\}"; }

# Starts one wineserver for all the runs and creates the prefix. Creating
# a prefix has failed once in the package stage with nothing of Wine's
# use changed, and passed on the next run of the same tree, so a failed
# boot is tried once more on a fresh prefix and server; a second failure
# shows what wineboot said.
wine_boot() {
  local log=$work/wineboot.log attempt
  for attempt in 1 2; do
    run_wine "$wineserver" -p
    echo "creating the $winearch Wine prefix"
    if run_wine "$loader" wineboot -i >"$log" 2>&1; then
      return 0
    fi
    echo "wineboot failed for $winearch (attempt $attempt)" >&2
    run_wine "$wineserver" -k >/dev/null 2>&1 || true
    run_wine rm -rf "$work/home/prefix"
    run_wine mkdir -p "$work/home/prefix"
  done
  tail -n 20 "$log" >&2
  exit 1
}

# wine_restart_server [VAR=VALUE...]: the session's wineserver started
# again, with settings of its own (a test's LD_PRELOAD and what it reads).
# The server is the one process that opens files for every Wine process.
wine_restart_server() {
  run_wine "$wineserver" -k >/dev/null 2>&1 || true
  run_wine "$wineserver" -w
  run_wine env "$@" "$wineserver" -p
}

wine_cleanup() {
  "${as_user[@]}" "${wine_env[@]}" "$wineserver" -k >/dev/null 2>&1 || true
  rm -rf "$work"
}
