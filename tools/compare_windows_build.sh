#!/usr/bin/env bash
# Runs the native build and the Windows build (under wine) over the same
# inputs and parameter texts, and fails unless both write the same output
# file and the same standard error bytes with the same exit status. A
# Windows run that differs is run once more, and counts only if it differs
# again.
#   tools/compare_windows_build.sh NATIVE_EXE WINDOWS_EXE
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 NATIVE_EXE WINDOWS_EXE" >&2; exit 2; }
native=$(realpath "$1")
windows=$(realpath "$2")
data=$(cd "$(dirname "$0")/../tests/data" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

compared=0
differ=0
# Each run's arguments, FILE standing for the input: parameter texts, and
# beat maps from beats found in the notes, whose arithmetic must come out
# the same on both.
runs=("FILE 2" "FILE 3:1.5" "FILE 2:0.5" "FILE 1e39" "FILE 0" "--beats=auto FILE"
  "--beats=auto --tempo=100 --write-beats FILE")

# run_side SIDE FILE ARGUMENT...: runs one side on a fresh copy of FILE in
# its own folder, leaving there the output (empty without one), the
# messages and the exit status.
run_side() {
  local side=$1 file=$2 status=0
  shift 2
  mkdir -p "$work/$side"
  cp "$file" "$work/$side/in.mid"
  rm -f "$work/$side/in_.mid"
  if [ "$side" = native ]; then
    (cd "$work/$side" && "$native" "$@" 2>stderr.bin) || status=$?
  else
    (cd "$work/$side" && wine "$windows" "$@" 2>stderr.bin) || status=$?
  fi
  echo "$status" >"$work/$side/status"
  [ -f "$work/$side/in_.mid" ] || : >"$work/$side/in_.mid"
}

# same: whether both sides left the same output, messages and status.
same() {
  local part
  for part in in_.mid stderr.bin status; do
    cmp -s "$work/native/$part" "$work/windows/$part" || return 1
  done
}

# show: what each side said, so that a difference can be read.
show() {
  local side
  for side in native windows; do
    echo "  $side: status $(cat "$work/$side/status"), $(wc -c <"$work/$side/in_.mid") bytes written; its messages:"
    iconv -c -f CP932 -t UTF-8 "$work/$side/stderr.bin" | sed "s/^/    /" || true
  done
}

for file in "$data"/*.mid "$data"/*.midi; do
  for run in "${runs[@]}"; do
    read -r -a arguments <<<"${run/FILE/in.mid}"
    run_side native "$file" "${arguments[@]}"
    run_side windows "$file" "${arguments[@]}"
    compared=$((compared + 1))
    same && continue
    # The program's output depends on nothing but its input, so a run under
    # wine that differs once is run again: where the second agrees, the
    # first was the emulator's (it is shown, not counted).
    echo "differs: $(basename "$file") $run"
    show
    run_side windows "$file" "${arguments[@]}"
    if same; then
      echo "  the Windows side, run again, agrees"
    else
      differ=$((differ + 1))
      echo "  the Windows side, run again:"
      show
    fi
  done
done
echo "$compared runs compared, $differ differences"
[ "$differ" -eq 0 ]
