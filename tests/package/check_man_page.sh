#!/usr/bin/env bash
# check_man_page.sh PROGRAM PAGE
#
# Holds a manual page (roff, as scdoc writes it) to the program's own help:
# - every option that `PROGRAM --help` lists, and every option of every command's
#   `PROGRAM COMMAND --help`, appears in the page; every option the page names is one of those;
# - every command that `PROGRAM --help` lists under "Commands:" is an entry of the page's
#   COMMANDS section, written as the help's usage line writes it, and the section has no
#   other entry.
# Prints each difference and fails when there is one.
set -euo pipefail

program=${1:?usage: check_man_page.sh PROGRAM PAGE}
page=${2:?usage: check_man_page.sh PROGRAM PAGE}
failures=0
fail() {
  echo "$(basename "$page"): $*" >&2
  failures=$((failures + 1))
}

# The page as text: font changes, zero-width marks and escaped minus signs removed.
text=$(sed -e 's/\\f[BIRP]//g' -e 's/\\&//g' -e 's/\\-/-/g' -e 's/\\(aq/'"'"'/g' "$page")

# Options: every "--name" in a text that does not stand inside a longer word.
options_of() { grep -oE '(^|[^[:alnum:]-])--[a-z][a-z0-9-]*' | sed 's/^[^-]*//' | sort -u; }

help=$("$program" --help)
commands=$(sed -n '/^Commands:$/,/^$/s/^  \([a-z][a-z0-9-]*\).*/\1/p' <<<"$help")
# "  environments [--source | --destination]": each command's usage line, as the help has it.
synopses=$(sed -n '/^Commands:$/,/^$/s/^  \([a-z]\)/\1/p' <<<"$help")

help_options=$(options_of <<<"$help")
for command in $commands; do
  command_help=$("$program" "$command" --help) || fail "\"$(basename "$program") $command --help\" failed"
  help_options=$(printf '%s\n%s\n' "$help_options" "$(options_of <<<"$command_help")")
done
help_options=$(sort -u <<<"$help_options")
[ -n "$help_options" ] || fail "no option found in the help of $program"

page_options=$(options_of <<<"$text")
while read -r option; do
  grep -qxF -- "$option" <<<"$page_options" || fail "the help lists $option, the page does not"
done <<<"$help_options"
while read -r option; do
  [ -z "$option" ] || grep -qxF -- "$option" <<<"$help_options" || fail "the page names $option, the help does not"
done <<<"$page_options"

# The COMMANDS section's entries: the terms at the section's own indentation that an
# indented description follows (roff: a text line right before an .RS outside every
# .RS/.RE block).
entries=$(awk '
  /^\.SH / { inside = ($2 == "COMMANDS"); depth = 0; last = ""; next }
  !inside { next }
  /^\.RS/ { if (depth == 0 && last != "") print last; depth++; last = ""; next }
  /^\.RE/ { depth--; last = ""; next }
  /^\./ { last = ""; next }
  { last = $0 }
' "$page" | sed -e 's/\\f[BIRP]//g' -e 's/\\&//g' -e 's/\\-/-/g')
if [ -n "$commands" ]; then
  while read -r synopsis; do
    grep -qxF -- "$synopsis" <<<"$entries" || fail "no COMMANDS entry \"$synopsis\" as in --help"
  done <<<"$synopses"
  while read -r entry; do
    [ -z "$entry" ] || grep -qxF -- "$entry" <<<"$synopses" || fail "COMMANDS entry \"$entry\" is not a command of --help"
  done <<<"$entries"
elif [ -n "$entries" ]; then
  fail "a COMMANDS section, but the help lists no command"
fi

if [ "$failures" -gt 0 ]; then
  echo "$(basename "$page"): $failures difference(s) from the help of $(basename "$program")" >&2
  exit 1
fi
echo "$(basename "$page"): true to the help ($(wc -l <<<"$help_options") options, $(wc -w <<<"$commands") commands)"
