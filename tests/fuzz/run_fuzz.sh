#!/bin/sh
# One bounded libFuzzer run: run_fuzz.sh TARGET SECONDS CORPUS FINDINGS_PREFIX SEEDS [KEPT]
# New inputs go to CORPUS (emptied first); the run starts from SEEDS and KEPT, the committed
# corpora. An input that crashes, breaks a rule or runs longer than 10 s is written to
# FINDINGS_PREFIX<kind>-<hash> and fails the run.
set -eu
exe=$1 seconds=$2 corpus=$3 prefix=$4
shift 4
rm -rf "$corpus"
mkdir -p "$corpus" "$(dirname "$prefix")"
exec "$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$prefix" "$corpus" "$@"
