#!/usr/bin/env bash
# The scripts of scripts/ read their options before doing anything: each answers --help with
# its usage (exit 0) and refuses a word it does not take (exit 2); scripts/run without a display,
# or with one named that cannot be opened, stops with exit 1 and names scripts/build. They run with a PATH of a few shell tools only, so
# a script that went on to install or build would fail at once rather than do it.
# Usage: options.sh PROJECT-ROOT
set -u
root="$1"
tools="$(mktemp -d)"
trap 'rm -rf "$tools"' EXIT
for t in bash sed basename dirname cat; do ln -s "$(command -v "$t")" "$tools/$t"; done

failed=0
# expect WANTED-EXIT WANTED-TEXT SCRIPT ARGS...: the script's exit and a text its output holds,
# run with no display variables but those of the array run_env (NAME=VALUE words).
run_env=()
expect() {
  local want_rc="$1" want_text="$2" out rc
  shift 2
  out="$(env -u DISPLAY -u WAYLAND_DISPLAY PATH="$tools" "${run_env[@]}" "$root/scripts/$1" "${@:2}" 2>&1)"
  rc=$?
  if [ "$rc" -ne "$want_rc" ] || [[ "$out" != *"$want_text"* ]]; then
    echo "FAILED: scripts/$* gave exit $rc (wanted $want_rc, with \"$want_text\"):"
    echo "$out" | sed 's/^/  | /'
    failed=1
  fi
}

for s in build run test setup fuzz-smoke; do
  expect 0 "Usage: scripts/$s" "$s" --help
  expect 0 "Usage: scripts/$s" "$s" -h
  expect 2 "unknown option or argument: --bogus" "$s" --bogus
done
expect 2 "unknown option or argument: all" build all
expect 2 "unknown option or argument: -DNAME" build -DNAME
expect 2 "unknown option or argument: -D" build -D
expect 2 "unknown option or argument: 0" fuzz-smoke 0
expect 2 "unknown option or argument: 2" fuzz-smoke 1 2
expect 0 "from 1 to 999999" fuzz-smoke --help
expect 2 "unknown option or argument: 1000000" fuzz-smoke 1000000
expect 2 "unknown option or argument: --no-build" test --no-build
expect 1 "BUILD_TARGETS=palvin_audit scripts/build" run
expect 1 "no display" run -- --sync
# A display no server listens on (the first number from 7351 without a socket), named in the
# environment or on the command line.
free=7351
while [ -S "/tmp/.X11-unix/X$free" ] || [[ "$(< /proc/net/unix)"$'\n' == *"/tmp/.X11-unix/X$free"$'\n'* ]]; do
  free=$((free + 1))
done
run_env=("DISPLAY=:$free")
expect 1 "the display cannot be opened (DISPLAY=:$free)" run
run_env=(WAYLAND_DISPLAY=palvin-no-such-socket)
expect 1 "the display cannot be opened (WAYLAND_DISPLAY=palvin-no-such-socket)" run
run_env=()
expect 1 "the display cannot be opened (--display=:$free)" run -- --display=:$free
expect 1 "the display cannot be opened (--display=:$free)" run -- --display :$free
[ "$failed" -eq 0 ] && echo "every script read its options as documented"
exit "$failed"
