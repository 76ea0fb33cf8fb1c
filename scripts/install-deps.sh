#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian packages Orvalis needs, by purpose. Does nothing when all are present.
#   scripts/install-deps.sh build run          # what ./run needs
#   scripts/install-deps.sh build run demo     # what ./run --demo needs
#   scripts/install-deps.sh build run test     # what ./test needs
set -euo pipefail

# dpkg-dev (dpkg-shlibdeps, dpkg-buildflags) and file are what CPack's DEB generator uses to
# work out the package's library dependencies; gzip packs the manual page.
build=(cmake ninja-build g++ pkg-config qt6-base-dev libpulse-dev libsodium-dev libxcb1-dev
       dpkg-dev file gzip)
run=(qt6-qpa-plugins fonts-liberation2 libqt6widgets6 libpulse0 libsodium23)
# The demo's private desktop (tests/env/desktop-lib.sh) and its tone, player and screenshot:
# an X server, a window manager, a session bus, X inspection, PulseAudio with its tools, sox and
# ImageMagick's import.
demo=(xvfb openbox dbus x11-utils pulseaudio pulseaudio-utils sox imagemagick)
# The tests: the demo's desktop and tools, two more window managers (icewm; fluxbox, which maximises
# even a window of fixed size) with wmctrl to ask them for it, PipeWire with WirePlumber and its
# PulseAudio service, xdotool, xclip (to read the clipboard back), GoogleTest, Google Benchmark and
# clang for the sanitizer and fuzzing builds, the desktop-entry and AppStream validators, lintian
# and the manual-page tools for the package check, weston with Xwayland and Qt's Wayland platform
# for the weston tests, and libebur128, the reference the loudness tests and benchmark hold the
# meter's measures to. Of PipeWire only these three: pipewire-audio-client-libraries would bring
# pipewire-alsa, which removes the pulseaudio package the other tests need.
test=("${demo[@]}" clang-format googletest libgtest-dev libgmock-dev libbenchmark-dev clang
      libclang-rt-14-dev icewm fluxbox wmctrl pipewire pipewire-pulse wireplumber xdotool xclip
      appstream desktop-file-utils lintian groff-base man-db weston xwayland qt6-wayland libebur128-dev)

wanted=()
for group in "$@"; do
  case "$group" in
    build) wanted+=("${build[@]}") ;;
    run) wanted+=("${run[@]}") ;;
    demo) wanted+=("${demo[@]}") ;;
    test) wanted+=("${test[@]}") ;;
    *) echo "install-deps: unknown group '$group' (build, run, demo, test)" >&2; exit 2 ;;
  esac
done

missing=()
for pkg in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
