#!/usr/bin/env bash
# The scripts of scripts/ read their options before doing anything: each answers --help with
# its usage (exit 0) and refuses a word it does not take (exit 2); scripts/run without a display,
# or with one named that cannot be opened, stops with exit 1 and names scripts/build; scripts/setup
# waits for a package lock held by another package run, and for nothing else, and says to run it
# again when the wait runs out. They run with a PATH of a few shell tools only (and, for
# scripts/setup, stand-ins of the package tools), so a script that went on to install or build
# would fail at once rather than do it.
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

# scripts/setup waits for the package locks that another package run holds, and for nothing else.
# The tools it calls are stand-ins (scripts of sh, which starts faster than bash): the user is
# root (no sudo), node and npm are there, sleep returns at once, and dpkg-query lists every
# package asked for as installed but FAKE_MISSING (when that is empty, none). apt-get prints how
# it was called; its update fails its first FAKE_UPDATE_FAILS calls with FAKE_UPDATE_ERROR as
# its standard error, and its install always fails with FAKE_INSTALL_ERROR and exit 100, which
# ends scripts/setup there.
fakes="$tools/fakes"
mkdir "$fakes"
fake() {
  printf '#!%s\n%s\n' "$(type -P sh)" "$2" > "$fakes/$1"
  chmod +x "$fakes/$1"
}
fake id 'echo 0'
fake node 'echo v22.12.0'
fake npm 'echo 10.9.4'
fake dpkg-query '
[ -n "$FAKE_MISSING" ] || exit 1
shift 2
for p; do [ "$p" = "$FAKE_MISSING" ] || echo "$p install ok installed"; done'
ln -s "$(type -P true)" "$fakes/sleep"
fake apt-get '
echo "apt-get $*"
case " $* " in
  *" update "*)
    read -r calls < "$0.updates"
    calls=$((calls + 1))
    echo "$calls" > "$0.updates"
    if [ "$calls" -le "$FAKE_UPDATE_FAILS" ]; then printf "%s\n" "$FAKE_UPDATE_ERROR" >&2; exit 100; fi
    exit 0 ;;
esac
printf "%s\n" "$FAKE_INSTALL_ERROR" >&2
exit 100'
# setup_with_fakes NAME=VALUE...: run_env for a run of scripts/setup with the stand-ins, the
# words given overriding the defaults (an update that succeeds, an install that fails).
setup_with_fakes() {
  echo 0 > "$fakes/apt-get.updates"
  setup_words=("$@")
  run_env=(PATH="$fakes:$tools" FAKE_MISSING= FAKE_UPDATE_FAILS=0 FAKE_UPDATE_ERROR=
    FAKE_INSTALL_ERROR="E: nothing is installed here" "$@")
}
# expect_updates N: the last run of scripts/setup tried the update N times.
expect_updates() {
  local calls
  calls="$(< "$fakes/apt-get.updates")"
  if [ "$calls" -ne "$1" ]; then
    echo "FAILED: scripts/setup tried the update $calls times (wanted $1) with ${setup_words[*]}"
    failed=1
  fi
}
install_call="apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends"
again="run scripts/setup again once it is done"

setup_with_fakes
expect 100 "packages with apt-get, waiting up to 10 minutes for the package lock if another package run holds it
apt-get -o DPkg::Lock::Timeout=600 update
$install_call
E: nothing is installed here
!trying again
!$again" setup --no-build --no-browser-tests
expect_updates 1
setup_with_fakes FAKE_MISSING=xauth
expect 100 "installing 1 package with apt-get
$install_call xauth" setup --no-build

# What apt says while another process holds the package lists' lock: with the holder's name,
# without it, and when the holder let go just before apt asked who it was. The update is tried
# again after each.
lists_lock_held=(
  "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 4242 (apt-get)
E: Unable to lock directory /var/lib/apt/lists/"
  "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 4242"
  "E: Could not get lock /var/lib/apt/lists/lock - fcntl (11: Resource temporarily unavailable)
E: Unable to lock directory /var/lib/apt/lists/"
)
for error in "${lists_lock_held[@]}"; do
  setup_with_fakes FAKE_UPDATE_FAILS=2 FAKE_UPDATE_ERROR="$error"
  expect 100 "${error%%$'\n'*}
another package run is updating the package lists: trying again in 10 s
$install_call" setup --no-build
  expect_updates 3
done
setup_with_fakes FAKE_UPDATE_FAILS=1000 FAKE_UPDATE_ERROR="${lists_lock_held[0]}"
expect 100 "It is held by process 4242
held the package lists' lock for 10 minutes; $again
!$install_call" setup --no-build
expect_updates 61

# Failures of the update that no other process causes end scripts/setup at the first, with
# apt's message: the lists' lock file that cannot be opened among them.
update_errors=(
  "E: Could not open lock file /var/lib/apt/lists/lock - open (30: Read-only file system)
E: Unable to lock directory /var/lib/apt/lists/"
  "E: Could not open lock file /var/lib/apt/lists/lock - open (13: Permission denied)
E: Unable to lock directory /var/lib/apt/lists/"
  "E: Failed to fetch http://deb.debian.org/debian/dists/bookworm/InRelease  Could not resolve 'deb.debian.org'"
)
for error in "${update_errors[@]}"; do
  setup_with_fakes FAKE_UPDATE_FAILS=1000 FAKE_UPDATE_ERROR="$error"
  expect 100 "$error
!trying again
!$again
!$install_call" setup --no-build
  expect_updates 1
done

# An install that gave up waiting for dpkg's locks (apt waits for them itself) says to run
# scripts/setup again; one whose lock file could not be opened, or that failed otherwise, does not.
while IFS='|' read -r says_again error; do
  setup_with_fakes FAKE_INSTALL_ERROR="$error"
  if [ "$says_again" = yes ]; then
    expect 100 "$error
another package run held the package lock for 10 minutes; $again" setup --no-build
  else
    expect 100 "$error
!$again" setup --no-build
  fi
done <<'CASES'
yes|E: Unable to acquire the dpkg frontend lock (/var/lib/dpkg/lock-frontend), is another process using it?
yes|E: Unable to lock the administration directory (/var/lib/dpkg/), is another process using it?
no|E: Could not open lock file /var/lib/dpkg/lock-frontend - open (30: Read-only file system)
no|E: Unable to acquire the dpkg frontend lock (/var/lib/dpkg/lock-frontend), are you root?
no|E: Unable to locate package xauth
CASES
run_env=()
[ "$failed" -eq 0 ] && echo "every script read its options as documented"
exit "$failed"
