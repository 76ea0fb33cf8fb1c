#!/usr/bin/env bash
# Installs the Debian packages Orvalis needs, by purpose. Does nothing when all are present.
#   scripts/install-deps.sh build run          # what ./run needs
#   scripts/install-deps.sh build run test     # what ./test needs
set -euo pipefail

# dpkg-dev (dpkg-shlibdeps, dpkg-buildflags) and file are what CPack's DEB generator uses to
# work out the package's library dependencies; gzip packs the manual page.
build=(cmake ninja-build g++ pkg-config qt6-base-dev libpulse-dev libsodium-dev
       libxcb1-dev dpkg-dev file gzip)
run=(qt6-qpa-plugins fonts-liberation2 libqt6widgets6 libpulse0 libsodium23)
# Test servers and tools: a private X server, two window managers, session bus and sound
# servers (PulseAudio; PipeWire with WirePlumber and its PulseAudio service), tone makers and
# players, X inspection and screenshots, GoogleTest, Google Benchmark and clang for the
# sanitizer and fuzzing builds, lintian and the manual-page tools for the package check. Of PipeWire only these three: pipewire-audio-client-libraries
# would bring pipewire-alsa, which removes the pulseaudio package the other tests need.
test=(clang-format googletest libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev
      xvfb openbox icewm dbus pulseaudio pulseaudio-utils pipewire pipewire-pulse wireplumber
      sox xdotool x11-utils imagemagick appstream desktop-file-utils lintian groff-base man-db)

wanted=()
for group in "$@"; do
  case "$group" in
    build) wanted+=("${build[@]}") ;;
    run) wanted+=("${run[@]}") ;;
    test) wanted+=("${test[@]}") ;;
    *) echo "install-deps: unknown group '$group' (build, run, test)" >&2; exit 2 ;;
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
