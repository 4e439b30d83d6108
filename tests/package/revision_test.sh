#!/usr/bin/env bash
# revision_test.sh SCRIPT
#
# The source revision that --version names, as cmake/GatewrightRevision.cmake (SCRIPT)
# writes it at every build, in a throwaway git checkout: the commit's short hash, "-dirty"
# while a tracked file differs, a new hash after a commit, the given text when the build
# names one, and "unknown" for sources outside a checkout of their own. An unchanged
# revision leaves the file untouched, so nothing is rebuilt.
set -uo pipefail

script=${1:?usage: revision_test.sh SCRIPT}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
# The revision written for sources in $1 (and REVISION=$2).
revision_of() {
  cmake -DSOURCE_DIR="$1" -DOUTPUT="$dir/revision.cpp" -DREVISION="${2-}" -P "$script" || fail "the script failed"
  sed -n 's/.*return "\(.*\)"; }$/\1/p' "$dir/revision.cpp"
}
git_() { git -C "$dir/src" -c user.name=test -c user.email=test@example.test "$@" >/dev/null; }

mkdir -p "$dir/src/sub"
git_ init -q
echo one >"$dir/src/file"
git_ add file
git_ commit -q -m one
first=$(git -C "$dir/src" rev-parse --short=7 HEAD)

[ "$(revision_of "$dir/src")" = "git $first" ] || fail "a clean checkout gives '$(revision_of "$dir/src")', not 'git $first'"

inode=$(stat -c %i:%y "$dir/revision.cpp")
sleep 1
revision_of "$dir/src" >/dev/null
[ "$(stat -c %i:%y "$dir/revision.cpp")" = "$inode" ] || fail "the same revision rewrote the file"

echo two >"$dir/src/file"
[ "$(revision_of "$dir/src")" = "git $first-dirty" ] || fail "a changed file gives '$(revision_of "$dir/src")'"
echo untracked >"$dir/src/new-file"
git_ commit -q -am two
second=$(git -C "$dir/src" rev-parse --short=7 HEAD)
[ "$second" != "$first" ] || fail "the test's two commits have one hash"
# An untracked file is not a change of the sources the build uses.
[ "$(revision_of "$dir/src")" = "git $second" ] || fail "after a commit: '$(revision_of "$dir/src")', not 'git $second'"

[ "$(revision_of "$dir/src" "release 0.1.0 \"final\"")" = 'release 0.1.0 \"final\"' ] || fail "a given revision gives '$(revision_of "$dir/src" "release 0.1.0 \"final\"")'"

# Sources unpacked inside another checkout (e.g. a tarball) are not that checkout's revision.
[ "$(revision_of "$dir/src/sub")" = unknown ] || fail "sources in a subdirectory give '$(revision_of "$dir/src/sub")'"
mkdir "$dir/plain"
[ "$(revision_of "$dir/plain")" = unknown ] || fail "sources outside git give '$(revision_of "$dir/plain")'"

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "revision: every check passed"
