#!/bin/sh
# A short, repeatable run of one fuzz target:
#   smoke.sh TARGET RUNS WORK_DIR CORPUS_DIR...
# Every input of the corpus folders is run first, then RUNS mutated ones.
# New inputs go to WORK_DIR (emptied first), never to the seeds or to the
# regression inputs kept in the repository. Missing corpus folders are
# passed over.
set -eu
target=$1
runs=$2
work=$3
shift 3
rm -rf "$work"
mkdir -p "$work"
for d in "$@"; do
  shift
  if [ -d "$d" ]; then set -- "$@" "$d"; fi
done
exec "$target" -runs="$runs" -seed=1 -timeout=120 -print_final_stats=1 -artifact_prefix="$work/" "$work" "$@"
