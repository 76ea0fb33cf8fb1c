#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian package (packaging/build-package.sh) and checks it: lintian reports no
# error; its AppStream metadata passes `appstreamcli validate` with no error and no warning
# but the one about the id's form (see the metainfo); the package holds exactly the files and
# depends on (recommends, suggests) exactly the packages listed below, which are the lists the README gives; its
# version is the project's, and the changelog's and the manual page's; the manual page formats
# without a warning and names every option --help shows; and the program, unpacked from the
# package, starts and tells its version.
#   packaging/check-package.sh [BUILD_DIR]       (default build-package)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-package}

expected_files=(
  /usr/bin/orvalis
  /usr/share/applications/orvalis.desktop
  /usr/share/doc/orvalis/changelog.gz
  /usr/share/doc/orvalis/copyright
  /usr/share/icons/hicolor/128x128/apps/orvalis.png
  /usr/share/icons/hicolor/16x16/apps/orvalis.png
  /usr/share/icons/hicolor/256x256/apps/orvalis.png
  /usr/share/icons/hicolor/32x32/apps/orvalis.png
  /usr/share/icons/hicolor/48x48/apps/orvalis.png
  /usr/share/icons/hicolor/64x64/apps/orvalis.png
  /usr/share/icons/hicolor/scalable/apps/orvalis.svg
  /usr/share/man/man1/orvalis.1.gz
  /usr/share/metainfo/orvalis.metainfo.xml
)
# The first nine from dpkg-shlibdeps, the last two named in packaging/CMakeLists.txt.
expected_depends=(libc6 libgcc-s1 libpulse0 libqt6core6 libqt6gui6 libqt6widgets6
                  libsodium23 libstdc++6 libxcb1 qt6-qpa-plugins fonts-liberation2)
expected_recommends="pulseaudio | pipewire-pulse"
expected_suggests="pavucontrol"

fail() {
  echo "check-package: $*" >&2
  exit 1
}

# Prints the differences between two lists, one item a line, and fails when there are any.
same_list() {
  local what=$1 expected=$2 found=$3
  if ! diff -u --label expected --label "in the package" <(sort <<<"$expected") \
       <(sort <<<"$found") >&2; then
    fail "the package's $what differ from the expected list (- expected, + found) above"
  fi
}

version=$(sed -n 's/^project(orvalis VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || fail "no project version in CMakeLists.txt"
expected_name="orvalis_${version}_$(dpkg --print-architecture).deb"
packaging/build-package.sh "$build"
deb="$build/$expected_name"
[ -f "$deb" ] || fail "cpack made no $expected_name in $build"

# lintian warns that it runs as root (as ./test may); it checks the same all the same.
echo "lintian:"
lintian --fail-on error --display-info "$deb" || fail "lintian reports errors (above)"

files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }')
same_list files "$(printf '%s\n' "${expected_files[@]}")" "$files"

depends=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/([^)]*)//; s/^ *//; s/ *$//')
same_list dependencies "$(printf '%s\n' "${expected_depends[@]}")" "$depends"
recommends=$(dpkg-deb -f "$deb" Recommends)
[ "$recommends" = "$expected_recommends" ] ||
  fail "Recommends: '$recommends', expected '$expected_recommends'"
suggests=$(dpkg-deb -f "$deb" Suggests)
[ "$suggests" = "$expected_suggests" ] || fail "Suggests: '$suggests', expected '$expected_suggests'"

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"

# The id `orvalis` is not reverse-DNS, and stays so until the project has a domain: that
# warning is shown as a note; any other warning or error fails.
echo "appstreamcli validate:"
command -v appstreamcli >/dev/null || fail "appstreamcli is missing: install the appstream package"
appstreamcli validate --no-net --no-color --override=cid-desktopapp-is-not-rdns=info \
  "$root/usr/share/metainfo/orvalis.metainfo.xml" ||
  fail "the AppStream metadata has errors or warnings (above)"

[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version is not $version"
changelog_version=$(zcat "$root/usr/share/doc/orvalis/changelog.gz" |
                    sed -n '1s/^orvalis (\([^)]*\)).*/\1/p')
[ "$changelog_version" = "$version" ] ||
  fail "packaging/changelog starts at version '$changelog_version': add an entry for $version"
metainfo_version=$(sed -n 's/.*<release version="\([^"]*\)".*/\1/p' \
                   "$root/usr/share/metainfo/orvalis.metainfo.xml" | head -n 1)
[ "$metainfo_version" = "$version" ] ||
  fail "the AppStream metadata's newest release is '$metainfo_version', not $version"
page="$root/usr/share/man/man1/orvalis.1.gz"
zcat "$page" | grep -q "^\.TH ORVALIS 1 .* \"Orvalis $version\"" ||
  fail "packaging/orvalis.1 names another version than $version in its .TH line"

# The manual page, checked as lintian and man-db read it, and as groff with every warning.
warnings=$( { LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" >/dev/null
              zcat "$page" | groff -man -Tutf8 -ww -z; } 2>&1)
[ -z "$warnings" ] || fail "the manual page gives warnings: $warnings"

program="$root/usr/bin/orvalis"
[ "$("$program" --version)" = "orvalis $version" ] || fail "the packaged program's --version"
for option in $("$program" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
  zcat "$page" | grep -qF -- "${option//-/\\-}" || fail "the manual page lacks $option"
done

echo "check-package: $expected_name: lintian has no error, the AppStream metadata no warning" \
     "but the id's; files, dependencies, version, manual page and program as expected"
