#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# cmake --install of a built tree into a fresh prefix: the program, the desktop entry, the icon
# and the AppStream metadata land where desktops look for them, and the entry and metadata
# pass their validators (when those are installed).
#   install_test.sh BUILD_DIR
set -u
build=$1
prefix=$(mktemp -d "${TMPDIR:-/tmp}/orvalis-install.XXXXXX")
trap 'rm -rf "$prefix"' EXIT
fail=0
check() { if ! "$@"; then echo "FAILED: $*" >&2; fail=1; fi; }

cmake --install "$build" --prefix "$prefix" >"$prefix.log" 2>&1 || { cat "$prefix.log" >&2; rm -f "$prefix.log"; exit 1; }
rm -f "$prefix.log"

check test -x "$prefix/bin/orvalis"
check test -f "$prefix/share/applications/orvalis.desktop"
check test -f "$prefix/share/icons/hicolor/scalable/apps/orvalis.svg"
# Each PNG in the folder of its size, that size: the width and height of its header.
for size in 16 32 48 64 128 256; do
  icon="$prefix/share/icons/hicolor/${size}x${size}/apps/orvalis.png"
  check test -f "$icon"
  check test "$(od -An -j16 -N8 -tx1 "$icon" | tr -d ' \n')" = "$(printf '%08x%08x' "$size" "$size")"
done
check test -f "$prefix/share/metainfo/orvalis.metainfo.xml"
# The entry starts the installed program by name and shows the installed icon.
check grep -qx 'Exec=orvalis' "$prefix/share/applications/orvalis.desktop"
check grep -qx 'Icon=orvalis' "$prefix/share/applications/orvalis.desktop"
check grep -qx 'StartupNotify=true' "$prefix/share/applications/orvalis.desktop"
# Each action starts the installed program with options it takes (--version ends the parse).
entry="$prefix/share/applications/orvalis.desktop"
check grep -qx 'Exec=orvalis --source @DEFAULT_MONITOR@' "$entry"
check grep -qx 'Exec=orvalis --update-rate 13' "$entry"
while read -r args; do
  check env -u DISPLAY -u WAYLAND_DISPLAY "$prefix/bin/orvalis" $args --version >/dev/null
done < <(sed -n 's/^Exec=orvalis \(.\)/\1/p' "$entry")
# No path of the build tree is left in the installed program.
if command -v readelf >/dev/null; then
  check bash -c "! readelf -d '$prefix/bin/orvalis' | grep -qE 'R(UN)?PATH'"
fi

if command -v desktop-file-validate >/dev/null; then
  check desktop-file-validate "$prefix/share/applications/orvalis.desktop"
else
  echo "note: desktop-file-validate not installed, entry not validated"
fi
if command -v appstreamcli >/dev/null; then
  # As packaging/check-package.sh: errors and warnings fail, but for the id's form (it is not
  # reverse-DNS until the project has a domain), which is shown as a note.
  check appstreamcli validate --no-net --no-color --override=cid-desktopapp-is-not-rdns=info \
    "$prefix/share/metainfo/orvalis.metainfo.xml"
else
  echo "note: appstreamcli not installed, metadata not validated"
fi

[ $fail = 0 ] && echo "installed and valid"
exit $fail
