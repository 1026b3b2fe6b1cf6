#!/bin/sh
# Runs a benchmark program once (set-up, no timed runs, its ratio lines) with
# a temporary folder of its own, and fails when the program fails or leaves
# anything in that folder.
# Usage: leaves_no_files.sh PROGRAM
set -u
dir=$(mktemp -d "${TMPDIR:-/tmp}/bench-leftovers.XXXXXX") || exit 1
TMPDIR=$dir "$1" --benchmark_filter='^$' >/dev/null
status=$?
left=$(ls -A "$dir")
rm -rf "$dir"
if [ "$status" -ne 0 ]; then
  echo "$1 exited with status $status" >&2
  exit 1
fi
if [ -n "$left" ]; then
  echo "$1 left behind in its temporary folder: $left" >&2
  exit 1
fi
