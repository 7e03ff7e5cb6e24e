#!/usr/bin/env bash
# Formats the tree in place: C++ with clang-format (.clang-format), TypeScript and the back
# office's scripts with Prettier when the repository has a Prettier configuration.
# With --check nothing is written; the exit status says whether everything is formatted.
set -euo pipefail
cd "$(dirname "$0")/.."

check=0
if [[ "${1:-}" == "--check" ]]; then
  check=1
fi

mapfile -t cxx < <(git ls-files -- 'src/*.cpp' 'src/*.hpp' 'tests/*.cpp' 'tests/*.hpp' \
  'bench/*.cpp' 'bench/*.hpp' 'tools/*.cpp' 'tools/*.hpp')
if ((check)); then
  clang-format --dry-run -Werror "${cxx[@]}"
else
  clang-format -i "${cxx[@]}"
fi

if compgen -G '.prettierrc*' >/dev/null || compgen -G 'prettier.config.*' >/dev/null ||
  grep -q '"prettier"[[:space:]]*:' package.json 2>/dev/null; then
  if ((check)); then
    npx prettier --check ui tools/backoffice tests/e2e
  else
    npx prettier --write ui tools/backoffice tests/e2e
  fi
else
  echo "format.sh: no Prettier configuration in the repository; TypeScript left as it is" >&2
fi
