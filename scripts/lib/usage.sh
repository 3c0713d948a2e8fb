# Sourced by the scripts in scripts/ (from the project's root): the options every script reads
# the same way. usage prints the script's opening comment, which is its usage; refuse_option
# names a word the script does not take and exits 2, before the script has done anything.
PALVIN_SCRIPT="scripts/$(basename "$0")"

usage() {
  sed -n '2,/^\([^#]\|$\)/s/^# \{0,1\}//p' "$PALVIN_SCRIPT"
}

refuse_option() {
  echo "$PALVIN_SCRIPT: unknown option or argument: $1 (see $PALVIN_SCRIPT --help)" >&2
  exit 2
}
