#!/usr/bin/env bash
# completion_test.sh PROGRAM COMPLETION
#
# Drives the bash completion of gatewright-cli the way bash does (COMP_WORDS split at the
# word-break characters, COMP_LINE, COMP_POINT) against the real program, with bash-completion's
# own helpers, and compares what it offers with a table of cases.
set -uo pipefail

program=${1:?usage: completion_test.sh PROGRAM COMPLETION}
completion=${2:?usage: completion_test.sh PROGRAM COMPLETION}
[ -r /usr/share/bash-completion/bash_completion ] || { echo "bash-completion is not installed" >&2; exit 1; }

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
# Environments de-1 and de-2 (sources), de-5 (destination) in the file, de-43 (destination)
# from its variable. The password manager's address answers nothing: a completion that
# asked it, or tried a login, would offer no environment at all.
cat >"$dir/config.toml" <<'TOML'
[password_manager]
url = "https://127.0.0.1:1/"
[environments.de-2]
url = "https://vcd-2.example.test"
[environments.de-1]
url = "https://vcd-1.example.test"
[environments.de-5]
url = "https://vcd-5.example.test"
TOML
touch "$dir/config.d"
export GATEWRIGHT_ENV_DE_43_URL=https://vcd-43.example.test
unset GATEWRIGHT_CONFIG GATEWRIGHT_USERNAME GATEWRIGHT_PASSWORD
export XDG_CONFIG_HOME="$dir/nowhere" LOGLEVEL=DEBUG

# shellcheck source=/dev/null
source /usr/share/bash-completion/bash_completion
# shellcheck source=/dev/null
source "$completion"

# What the completion offers for LINE (the cursor at its end), sorted, one blank between.
offers() {
  local line=$1
  COMP_LINE=$line
  COMP_POINT=${#line}
  # Readline's split: blanks separate words; "=" (a word-break character) is a word of its own.
  local spaced=${line//=/ = }
  read -ra COMP_WORDS <<<"$spaced"
  [[ $line == *' ' || $line == *= ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _gatewright_cli gatewright-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" </dev/null
  printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort | paste -sd' '
}

P=$program
C="--config $dir/config.toml"
# LINE | OFFERS
cases=(
  "$P |batch edges environments migrate orgs plan public-ips undo vdcs"
  "$P mi|migrate"
  "$P p|plan public-ips"
  "$P pu|public-ips"
  "$P --|--config --help --version"
  "$P --config $dir/config.t|$dir/config.toml"
  "$P --config=$dir/config.t|$dir/config.toml"
  "$P $C |batch edges environments migrate orgs plan public-ips undo vdcs"
  "$P $C orgs |de-1 de-2 de-43 de-5"
  "$P $C orgs de-4|de-43"
  "$P --config=$dir/config.toml vdcs |de-1 de-2 de-43 de-5"
  "$P $C vdcs de-1 |"
  "$P $C public-ips de-1 acme vdc |"
  "$P $C environments --|--config --destination --help --source --version"
  "$P $C migrate --source |de-1/ de-2/"
  "$P $C migrate --destination d|de-43/ de-5/"
  "$P $C migrate --source=de|de-1/ de-2/"
  "$P $C migrate --source de-1/acme|"
  "$P $C migrate --source de-1/acme --dest|--destination"
  "$P $C migrate --n|--nat"
  "$P $C migrate --replace |"
  "$P $C migrate --firewall --|--config --destination --enable-nat-rules --firewall --help --nat --replace --report --report-csv --source --version"
  "$P $C migrate --source de-1/a/b/c --e|--enable-nat-rules"
  "$P $C undo --|--config --force --help --version"
  "$P $C batch --p|--parallel --plan"
  "$P $C batch --|--config --help --keep-going --parallel --plan --report --version"
  "$P $C plan --f|--firewall --format"
  "$P --config $dir/missing.toml orgs |"
  "$P orgs |"
)

failures=0
for entry in "${cases[@]}"; do
  line=${entry%|*}
  want=${entry##*|}
  got=$(offers "$line")
  if [ "$got" != "$want" ]; then
    echo "FAIL: '${line#"$P"}'" >&2
    echo "  want: '$want'" >&2
    echo "  got:  '$got'" >&2
    failures=$((failures + 1))
  fi
done

# The settings named by GATEWRIGHT_CONFIG count as well.
export GATEWRIGHT_CONFIG=$dir/config.toml
got=$(offers "$P edges ")
[ "$got" = "de-1 de-2 de-43 de-5" ] || { echo "FAIL: GATEWRIGHT_CONFIG not used: '$got'" >&2; failures=$((failures + 1)); }

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "completion: every case offers what it should"
