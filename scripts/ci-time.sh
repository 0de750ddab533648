#!/usr/bin/env bash
# Times CI as a fresh machine with few cores runs it: `.ci/run` in a fresh clone of this checkout's
# HEAD, with an empty compiler cache, limited to the given processors (two by default), then the
# wall time of each stage from its "== stage:" marker to the next, and the total.
# Usage: scripts/ci-time.sh [CPU-LIST]      e.g. scripts/ci-time.sh 0,1
# The clone lies in a fresh folder beside the checkout's shared/ (tests find the corpus there); the
# whole output of the run is kept in that folder as ci.log.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cpus=${1:-0,1}
work=$(mktemp -d "$(dirname "$root")/ci-time.XXXXXX")
git clone -q "$root" "$work/checkout"
[[ -d "$(dirname "$root")/shared" ]] && ln -s "$(dirname "$root")/shared" "$work/shared"
export CCACHE_DIR="$work/ccache"
echo "ci-time: $work/checkout at $(git -C "$root" rev-parse --short HEAD) on processors $cpus ($(taskset -c "$cpus" nproc) cores)"

# Each output line with the second it appeared; the run's status is kept.
status=0
(cd "$work/checkout" && taskset -c "$cpus" bash .ci/run 2>&1) |
  while IFS= read -r line; do printf '%(%s)T %s\n' -1 "$line"; done >"$work/ci.log" || status=$?

awk -v status="$status" '
  NR == 1 { start = $1; since = $1; stage = "" }
  { last = $1 }
  $2 == "==" && $3 == "stage:" {
    if (stage != "" || $1 > since) printf "%-20s %7.1f min\n", (stage == "" ? "(start)" : stage), ($1 - since) / 60
    stage = $4; for (i = 5; i <= NF; ++i) stage = stage " " $i
    since = $1
  }
  END {
    printf "%-20s %7.1f min\n", stage, (last - since) / 60
    printf "%-20s %7.1f min (exit status %s)\n", "total", (last - start) / 60, status
  }' "$work/ci.log"
exit "$status"
