#!/usr/bin/env bash
# The main job: sets up the machine, builds, and runs the demonstration.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh"
demo="$root/scripts/demo_run.sh"
if [ -x "$demo" ]; then
  exec "$demo" "$root/build"
fi
echo "Built programs:"
find "$root/build" -maxdepth 3 -type f -perm -u+x \
  \( -name recoveryd -o -name eventpubd -o -name globalresd -o -name testresd -o -name deckenc -o -name deckdec \
     -o -name zqdomain -o -name zqdomaind -o -name zqrmc \) -print
