#!/usr/bin/env bash
# package_test.sh SOURCE_DIR BUILD_DIR VERSION
#
# Makes the Debian package of BUILD_DIR (a Release tree) with scripts/package and checks it
# as an operator would meet it: its name, fields and dependencies, the files it lists,
# lintian, and the programs run from a throwaway root that the package is unpacked into
# (they link system libraries only). Also checks that a plain `cmake --install` leaves
# the "testing" component out.
set -uo pipefail

source_dir=${1:?usage: package_test.sh SOURCE_DIR BUILD_DIR VERSION}
build_dir=${2:?usage: package_test.sh SOURCE_DIR BUILD_DIR VERSION}
version=${3:?usage: package_test.sh SOURCE_DIR BUILD_DIR VERSION}

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Each step with the seconds the test has taken so far.
step() { echo "[${SECONDS}s] $*"; }

step "scripts/package $build_dir"
deb=$(bash "$source_dir/scripts/package" "$build_dir" 2>"$work/package.log" | tail -n 1)
if [ ! -f "$deb" ]; then
  cat "$work/package.log" >&2
  echo "FAIL: scripts/package made no package" >&2
  exit 1
fi
echo "package: $deb"

step "the package's name, fields and files"
# The name and the control fields.
arch=$(dpkg --print-architecture)
[ "$(basename "$deb")" = "gatewright_${version}_${arch}.deb" ] || fail "package file named $(basename "$deb")"
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = gatewright ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Description)" ] || fail "no Description"
[ -n "$(field Section)" ] || fail "no Section"
depends=$(field Depends)
echo "Depends: $depends"
# The package names in Depends, one a line (versions and alternatives taken apart).
depends_names=$(sed -e 's/([^)]*)//g' -e 's/[,|]/\n/g' <<<"$depends" | tr -d ' ' | sed '/^$/d')

# The files: what an operator uses is there, the simulator and the test scripts are not.
listing=$(dpkg-deb -c "$deb" | awk '{ print $NF }' | sed 's|^\./|/|')
for path in \
  /usr/bin/gatewright /usr/bin/gatewright-cli \
  /usr/share/applications/gatewright.desktop \
  /usr/share/icons/hicolor/scalable/apps/gatewright.svg \
  /usr/share/man/man1/gatewright.1.gz /usr/share/man/man1/gatewright-cli.1.gz \
  /usr/share/bash-completion/completions/gatewright-cli \
  /usr/share/doc/gatewright/copyright /usr/share/doc/gatewright/changelog.gz \
  /usr/share/doc/gatewright/config.example.toml; do
  grep -qxF "$path" <<<"$listing" || fail "the package lacks $path"
done
if grep -E 'gatewright-sim|test-directory|make-certs|fixtures' <<<"$listing"; then
  fail "the package holds the testing component"
fi

step "the programs, unpacked into a throwaway root"
# Unpacked into a throwaway root, the programs run from there.
root="$work/root"
dpkg -x "$deb" "$root" || fail "dpkg -x failed"
for program in gatewright gatewright-cli; do
  binary="$root/usr/bin/$program"
  [ -x "$binary" ] || {
    fail "$program is not in the unpacked package"
    continue
  }
  # Every library it needs comes from a package that Depends names; no path into the
  # build tree is kept.
  if readelf -d "$binary" | grep -qE '\((RPATH|RUNPATH)\)'; then fail "$program keeps a run path"; fi
  declare -A path_of=()
  for library in $(readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    path_of[$library]=$(ldconfig -p | awk -v lib="$library" '$1 == lib { print $NF; exit }')
  done
  # One look-up for all: "package[:arch]: path" a line, for the path and for its target.
  owners=$(for path in "${path_of[@]}"; do [ -z "$path" ] || printf '%s\n%s\n' "$path" "$(readlink -f "$path")"; done |
    sort -u | xargs dpkg -S 2>/dev/null)
  for library in "${!path_of[@]}"; do
    path=${path_of[$library]}
    owner=""
    if [ -n "$path" ]; then
      owner=$(awk -v a="$path" -v b="$(readlink -f "$path")" -F': ' '$2 == a || $2 == b { sub(/:.*/, "", $1); print $1; exit }' <<<"$owners")
    fi
    if [ -z "$owner" ]; then
      fail "$program needs $library, which no installed package holds"
    elif ! grep -qxF "$owner" <<<"$depends_names"; then
      fail "$program needs $library of $owner, which Depends does not name"
    fi
  done
  unset path_of

  # --version and --help answer before any window system is touched.
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=no-such-platform "$binary" --version 2>&1)
  code=$?
  [ "$code" -eq 0 ] || fail "$program --version ended with $code: $out"
  if [[ $out =~ ^$program\ $version\ \((git\ ([0-9a-f]{7,})(-dirty)?|unknown)\)$ ]]; then
    if git -C "$source_dir" rev-parse --git-dir >/dev/null 2>&1; then
      head=$(git -C "$source_dir" rev-parse HEAD)
      [[ -n ${BASH_REMATCH[2]} && $head == "${BASH_REMATCH[2]}"* ]] || fail "$program --version names ${BASH_REMATCH[1]}, the sources are at $head"
    fi
  else
    fail "$program --version printed '$out'"
  fi
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=no-such-platform "$binary" --help 2>&1)
  code=$?
  [ "$code" -eq 0 ] || fail "$program --help ended with $code"
  [[ $out == "usage: $program "* ]] || fail "$program --help printed '${out%%$'\n'*}'"

  # Its manual page, as packaged, against its help as packaged.
  zcat "$root/usr/share/man/man1/$program.1.gz" >"$work/$program.1" || fail "$program.1.gz is not gzip"
  bash "$source_dir/tests/package/check_man_page.sh" "$binary" "$work/$program.1" || fail "$program.1 differs from --help"
done

bash -n "$root/usr/share/bash-completion/completions/gatewright-cli" || fail "the completion is not valid bash"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$root/usr/share/applications/gatewright.desktop" || fail "the desktop entry is not valid"
fi
changelog_version=$(zcat "$root/usr/share/doc/gatewright/changelog.gz" | sed -n '1s/^gatewright (\([^)]*\)).*/\1/p')
[ "$changelog_version" = "$version" ] || fail "the changelog's last entry is for '$changelog_version', not $version"

step "lintian"
# lintian: no errors (warnings are shown).
if command -v lintian >/dev/null; then
  lintian --tag-display-limit 0 "$deb" >"$work/lintian.out" 2>&1
  cat "$work/lintian.out"
  if grep -q '^E: ' "$work/lintian.out"; then fail "lintian reports errors"; fi
else
  fail "lintian is not installed (scripts/bootstrap installs it)"
fi

step "cmake --install, with and without the testing component"
# A plain install leaves the testing component out; asked for, it installs it.
cmake --install "$build_dir" --prefix "$work/plain" >/dev/null || fail "cmake --install failed"
[ -x "$work/plain/bin/gatewright-cli" ] || fail "a plain install has no bin/gatewright-cli"
if find "$work/plain" -name 'gatewright-sim*' -o -name test-directory | grep .; then
  fail "a plain install holds the testing component"
fi
cmake --build "$build_dir" --target gatewright-sim >/dev/null || fail "gatewright-sim does not build"
cmake --install "$build_dir" --prefix "$work/testing" --component testing >/dev/null || fail "cmake --install --component testing failed"
for path in libexec/gatewright/gatewright-sim libexec/gatewright/gatewright-sim-fleet libexec/gatewright/test-directory \
  libexec/gatewright/make-certs; do
  [ -x "$work/testing/$path" ] || fail "the testing component lacks $path"
done

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
step "package: every check passed"
