#!/usr/bin/env bash
# The scripts of scripts/ read their options before doing anything: each answers --help with
# its usage (exit 0) and refuses a word it does not take (exit 2); scripts/run without a display,
# or with one named that cannot be opened, stops with exit 1 and names scripts/build; scripts/setup
# waits for a package lock held by another package run. They run with a PATH of a few shell tools
# only (and, for scripts/setup, stand-ins of the package tools), so a script that went on to
# install or build would fail at once rather than do it.
# Usage: options.sh PROJECT-ROOT
set -u
root="$1"
tools="$(mktemp -d)"
trap 'rm -rf "$tools"' EXIT
for t in bash sed basename dirname cat; do ln -s "$(command -v "$t")" "$tools/$t"; done

failed=0
# expect WANTED-EXIT WANTED-TEXTS SCRIPT ARGS...: the script's exit and the texts its output
# holds, one a line (a line "!TEXT": a text it does not hold), run with no display variables
# but those of the array run_env (NAME=VALUE words, PATH among them to put tools before it).
run_env=()
expect() {
  local want_rc="$1" want_texts="$2" out rc text ok=1
  shift 2
  out="$(env -u DISPLAY -u WAYLAND_DISPLAY PATH="$tools" "${run_env[@]}" "$root/scripts/$1" "${@:2}" 2>&1)"
  rc=$?
  [ "$rc" -eq "$want_rc" ] || ok=0
  while IFS= read -r text; do
    if [[ "$text" == '!'* ]]; then
      [[ "$out" != *"${text#!}"* ]] || ok=0
    else
      [[ "$out" == *"$text"* ]] || ok=0
    fi
  done <<< "$want_texts"
  if [ "$ok" -eq 0 ]; then
    echo "FAILED: scripts/$* gave exit $rc (wanted $want_rc, with \"$want_texts\"):"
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

# scripts/setup waits for the package lock that another package run holds. The tools it calls
# are stand-ins (scripts of sh, which starts faster than bash): the user is root (no sudo), no
# package is installed (dpkg-query knows none), sleep returns at once, and apt-get prints how it
# was called. Its update fails while the package lists' lock is held (its first
# FAKE_LISTS_HELD calls) or with FAKE_UPDATE_ERROR; its install always fails with exit 100,
# which ends scripts/setup there.
fakes="$tools/fakes"
mkdir "$fakes"
fake() {
  printf '#!%s\n%s\n' "$(type -P sh)" "$2" > "$fakes/$1"
  chmod +x "$fakes/$1"
}
fake id 'echo 0'
fake dpkg-query 'exit 1'
ln -s "$(type -P true)" "$fakes/sleep"
fake apt-get '
echo "apt-get $*"
case " $* " in
  *" update "*)
    read -r calls < "$0.updates"
    calls=$((calls + 1))
    echo "$calls" > "$0.updates"
    if [ "$calls" -le "$FAKE_LISTS_HELD" ]; then
      echo "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 4242 (apt-get)" >&2
      exit 100
    fi
    if [ -n "$FAKE_UPDATE_ERROR" ]; then echo "E: $FAKE_UPDATE_ERROR" >&2; exit 100; fi
    exit 0 ;;
esac
echo "E: nothing is installed here" >&2
exit 100'
# setup_with_fakes LISTS-HELD UPDATE-ERROR: run_env for a run of scripts/setup with the stand-ins.
setup_with_fakes() {
  echo 0 > "$fakes/apt-get.updates"
  run_env=(PATH="$fakes:$tools" FAKE_LISTS_HELD="$1" FAKE_UPDATE_ERROR="$2")
}
install_call="apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends"
setup_with_fakes 0 ""
expect 100 "waiting up to 10 minutes for the package lock if another package run holds it
apt-get -o DPkg::Lock::Timeout=600 update
$install_call
!trying again" setup --no-build --no-browser-tests
setup_with_fakes 2 ""
expect 100 "It is held by process 4242
another package run is updating the package lists: trying again in 10 s
$install_call" setup --no-build
setup_with_fakes 1000 ""
expect 100 "held the package lists' lock for 10 minutes
!$install_call" setup --no-build
setup_with_fakes 0 "Failed to fetch http://deb.debian.org/debian/dists/bookworm/InRelease"
expect 100 "E: Failed to fetch
!trying again
!$install_call" setup --no-build
run_env=()
[ "$failed" -eq 0 ] && echo "every script read its options as documented"
exit "$failed"
