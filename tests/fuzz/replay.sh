#!/bin/sh
# The deterministic replay of a fuzz target: replay.sh TARGET DIR...
# Every file in the DIRs that exist (the committed seeds, the kept corpus, the past findings;
# README files aside) is run once, each as it is (libFuzzer's run of individual inputs: no
# mutation, no length limit), with the timed runs' time-out. The first input that crashes,
# breaks a rule or runs past the time-out fails the replay; the "Running:" line before the
# report names it, and FLASH_FUZZ_TRACE=1 TARGET FILE shows every answer it gave.
set -eu
exe=$1
shift
list=$(mktemp)
trap 'rm -f "$list"' EXIT
for dir in "$@"; do
  [ -d "$dir" ] || continue
  find "$dir" -type f ! -name 'README*' >>"$list"
done
count=$(wc -l <"$list")
if [ "$count" -eq 0 ]; then
  echo "replay.sh: no inputs in $*" >&2
  exit 1
fi
echo "replaying $count inputs"
# One process for all of them; xargs would split a long list over several.
# shellcheck disable=SC2046
exec "$exe" -runs=1 -timeout=10 -rss_limit_mb=2048 $(sort "$list")
