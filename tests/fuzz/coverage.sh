#!/usr/bin/env bash
# Lines and branches of src/ reached by the fuzz targets' corpora, beside the unit tests' own, both
# measured the same way: clang 19's source-based coverage (llvm-cov-19), over the program's
# sources only.   Usage: tests/fuzz/coverage.sh [CORPUS_ROOT]   (default: tests/fuzz/corpus)
# The fuzz targets replay CORPUS_ROOT/<target> and tests/fuzz/seeds/<target>, once each input.
# Trees: build/fuzz-coverage, build/unit-coverage; reports: build/coverage/*.txt, and each
# target's lines and branches as lcov (build/coverage/fuzz-<target>.lcov), which
# tests/fuzz/coverage_compare.py compares with an earlier measurement.
set -euo pipefail
cd "$(dirname "$0")/../.."
corpus=${1:-tests/fuzz/corpus}
out=build/coverage
mkdir -p "$out"
rm -f "$out"/*.profraw
flags="-fprofile-instr-generate -fcoverage-mapping"

cmake -S . -B build/fuzz-coverage -DCMAKE_CXX_COMPILER=clang++-19 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DFLASH_FUZZ=ON -DFLASH_FUZZ_COVERAGE=ON >/dev/null
cmake --build build/fuzz-coverage -j2 --target fuzz_dialog fuzz_spooler fuzz_network
objects=()
for t in dialog spooler network; do
  dirs=(tests/fuzz/seeds/$t)
  [ -d "$corpus/$t" ] && dirs+=("$corpus/$t")
  LLVM_PROFILE_FILE="$out/fuzz-$t-%p.profraw" build/fuzz-coverage/tests/fuzz/fuzz_$t -runs=0 "${dirs[@]}" \
    >"$out/replay-$t.log" 2>&1
  objects+=(-object build/fuzz-coverage/tests/fuzz/fuzz_$t)
done
llvm-profdata-19 merge -sparse "$out"/fuzz-*.profraw -o "$out/fuzz.profdata"

cmake -S . -B build/unit-coverage -DCMAKE_CXX_COMPILER=clang++-19 -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
cmake --build build/unit-coverage -j2 --target unit_tests
LLVM_PROFILE_FILE="$out/unit-%p.profraw" build/unit-coverage/tests/unit_tests >"$out/unit.log" 2>&1
llvm-profdata-19 merge -sparse "$out"/unit-*.profraw -o "$out/unit.profdata"

sources=(src/*.cpp)
# The sources the unit tests link (FLASH_SOURCES and entry.cpp), which the fuzz targets link too.
linked=(src/dialog.cpp src/dllsearch.cpp src/messages.cpp src/spooler.cpp src/network.cpp
        src/progressbar.cpp src/settlewait.cpp src/entry.cpp src/sysrandom.cpp)
llvm-cov-19 report -instr-profile "$out/fuzz.profdata" "${objects[@]:1}" "${linked[@]}" >"$out/fuzz.txt"
# Each target's own, for tests/fuzz/coverage_compare.py: what a regenerated corpus still reaches.
for t in dialog spooler network; do
  llvm-profdata-19 merge -sparse "$out"/fuzz-$t-*.profraw -o "$out/fuzz-$t.profdata"
  llvm-cov-19 export -format=lcov -instr-profile "$out/fuzz-$t.profdata" build/fuzz-coverage/tests/fuzz/fuzz_$t \
    "${linked[@]}" >"$out/fuzz-$t.lcov"
done
llvm-cov-19 report -instr-profile "$out/unit.profdata" build/unit-coverage/tests/unit_tests "${linked[@]}" \
  >"$out/unit.txt"
llvm-cov-19 show -instr-profile "$out/fuzz.profdata" "${objects[@]:1}" "${linked[@]}" \
  -show-branches=count -format=text >"$out/fuzz-lines.txt"
llvm-cov-19 show -instr-profile "$out/unit.profdata" build/unit-coverage/tests/unit_tests "${linked[@]}" \
  -show-branches=count -format=text >"$out/unit-lines.txt"
echo "== fuzz targets ($corpus and the seeds)"
cat "$out/fuzz.txt"
echo "== unit tests"
cat "$out/unit.txt"
