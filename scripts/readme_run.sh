#!/usr/bin/env bash
# Runs the commands of the README's "Using it" section as they stand (its indented blocks, in
# order, stopping at the first that fails), against the build folder given: from a folder of its
# own whose build/ is that folder, as a reader who followed the README would. The domain it made
# is stopped whatever happens.
set -euo pipefail
build=$(cd "${1:?usage: readme_run.sh BUILD_DIR}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
ln -s "$build" "$work/build"
script=$work/using_it.sh
{
  echo 'set -euo pipefail'
  echo 'trap '"'"'[ -n "${d:-}" ] && zqdomain stop "$d" >/dev/null 2>&1; true'"'"' EXIT'
  echo 'set -x'
  awk '/^## Using it/ {on=1; next} /^## / {on=0} on && /^    / {print substr($0, 5)}' "$root/README.md"
} > "$script"
cd "$work"
status=0
bash "$script" || status=$?
rm -rf "$work"
exit "$status"
