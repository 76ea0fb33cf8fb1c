#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Fails when a C++ file of ours differs from what .clang-format makes of it, or when a source
# file does not name its licence in its first lines.
#   scripts/check-format.sh          check
#   scripts/check-format.sh --fix    rewrite the C++ files in place
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [ "${1:-}" = --fix ]; then
  clang-format -i "${files[@]}"
  exit 0
fi
clang-format --dry-run -Werror "${files[@]}"

# Code, scripts, build files, the manual page and the desktop entry, tracked or about to be.
mapfile -t sources < <(git ls-files --cached --others --exclude-standard -- \
  '*.cpp' '*.h' '*.sh' '*.cmake' '*CMakeLists.txt' '*.1' '*.desktop' '*.supp' run test .ci/run)
missing=()
for f in "${sources[@]}"; do
  [ -f "$f" ] || continue
  head -n 3 "$f" | grep -q 'SPDX-License-Identifier: GPL-3.0-or-later' || missing+=("$f")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "These files lack the line 'SPDX-License-Identifier: GPL-3.0-or-later' at their top:" >&2
  printf '  %s\n' "${missing[@]}" >&2
  exit 1
fi
