#!/bin/sh
# One bounded libFuzzer run: run_fuzz.sh TARGET SECONDS CORPUS FINDINGS_PREFIX SEEDS [KEPT]
# New inputs go to CORPUS (emptied first); the run starts from SEEDS and KEPT, the committed
# corpora. An input that crashes, breaks a rule or runs longer than 10 s is written to
# FINDINGS_PREFIX<kind>-<hash> and fails the run.
# Inputs may grow to 256 KiB (FLASH_FUZZ_MAX_LEN): room for the longest answer the fuzz layer
# gives (a system text of 70,000 bytes, a list of 64 queues with names of 1,024 bytes) beside
# the rest of a run. libFuzzer's own limit would be 4,096 bytes, or the largest seed.
set -eu
exe=$1 seconds=$2 corpus=$3 prefix=$4
shift 4
rm -rf "$corpus"
mkdir -p "$corpus" "$(dirname "$prefix")"
exec "$exe" -max_total_time="$seconds" -max_len="${FLASH_FUZZ_MAX_LEN:-262144}" -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$prefix" "$corpus" "$@"
