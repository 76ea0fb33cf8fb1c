#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# What of the git checkout differs from its last commit, outside the build trees: one line per
# path with its status and a hash of what is there now, ignored files included. ./test takes it
# before and after its run; a difference is a file the run left, changed or removed. Prints
# nothing outside a git checkout.
#   tests/env/tree-state.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
git rev-parse --is-inside-work-tree >/dev/null 2>&1 || exit 0

hash_of() {
  if [ -d "$1" ]; then
    (cd "$1" && find . -type f -print0 | sort -z | xargs -0r sha1sum) | sha1sum | cut -c1-40
  elif [ -e "$1" ] || [ -L "$1" ]; then
    sha1sum <"$1" 2>/dev/null | cut -c1-40 || echo unreadable
  else
    echo gone
  fi
}

git status --porcelain=v1 -z --no-renames --ignored=matching --untracked-files=all |
  while IFS= read -r -d '' entry; do
    path=${entry:3}
    case "$path" in
      build*/* | out/*) continue ;;
    esac
    printf '%s %s %s\n' "${entry:0:2}" "$(hash_of "$path")" "$path"
  done
