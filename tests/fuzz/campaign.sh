#!/usr/bin/env bash
# A longer run of the fuzz targets, one after the other (one worker at a time, at the lowest
# priority): tests/fuzz/campaign.sh SECONDS_DIALOG SECONDS_SPOOLER SECONDS_NETWORK
# Works in build/campaign: the targets copied from build/fuzz (so that a rebuild does not change
# them under the run), corpus/<target> (grown from the seeds and the kept corpus), findings/,
# logs/<target>.log; then min/<target>, all of them minimised with libFuzzer's -merge=1: the
# corpus to keep in tests/fuzz/corpus/<target>. Inputs may grow to 256 KiB, as in run_fuzz.sh.
# A target given 0 seconds is left out (to regenerate one target's corpus alone).
set -euo pipefail
cd "$(dirname "$0")/../.."
work=build/campaign
mkdir -p "$work/bin" "$work/findings" "$work/logs"
i=0
for t in dialog spooler network; do
  i=$((i + 1))
  seconds=${!i}
  [ "$seconds" -gt 0 ] || continue
  cp build/fuzz/tests/fuzz/fuzz_$t "$work/bin/"
  mkdir -p "$work/corpus/$t"
  kept=()
  [ -d tests/fuzz/corpus/$t ] && kept=(tests/fuzz/corpus/$t)
  nice -n 19 "$work/bin/fuzz_$t" -max_total_time="$seconds" -max_len="${FLASH_FUZZ_MAX_LEN:-262144}" -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$work/findings/$t-" \
    "$work/corpus/$t" tests/fuzz/seeds/$t "${kept[@]}" >"$work/logs/$t.log" 2>&1 || true
  rm -rf "$work/min/$t"
  mkdir -p "$work/min/$t"
  nice -n 19 "$work/bin/fuzz_$t" -merge=1 -max_len="${FLASH_FUZZ_MAX_LEN:-262144}" "$work/min/$t" "$work/corpus/$t" \
    tests/fuzz/seeds/$t "${kept[@]}" >"$work/logs/$t-merge.log" 2>&1 || true
done
