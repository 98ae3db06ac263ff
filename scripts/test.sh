#!/usr/bin/env bash
# Every test: the normal build with all C++ (unit and end to end), C# host, client and install
# tests; an ASan+UBSan build of the core with its unit tests (CTest label "unit"); a TSan build of
# the concurrency test programs (labels ending in "_tsan"); each fuzz target for a short while.
# Exits non-zero on any failure, with one closing line "summary: N passed, N failed".
# FUZZ_SECONDS (default 10) sets each fuzz target's run; SKIP_SANITIZERS=1 skips both sanitizers;
# SANITIZE_ALL=1 builds and runs every C++ test program (end to end too) under both sanitizers,
# which takes about three times as long and is run outside CI. CLEAN_BUILDS=1 (set by CI) removes
# each stage's build folder once its tests ran, so the stages never hold more than one build's
# worth of disk at once.
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh || exit 1

passed=0
failed=0
log=$(mktemp)

# ctest_stage <name> <build dir> [ctest arguments]: runs ctest there and adds its counts to the
# totals.
ctest_stage() {
  local name=$1 dir=$2
  shift 2
  echo "=== $name: ctest"
  ctest --test-dir "$dir" --output-on-failure --no-tests=error -j2 "$@" 2>&1 | tee "$log"
  local line
  line=$(grep -E '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -1)
  if [ -z "$line" ]; then
    echo "=== $name: ctest did not finish"
    failed=$((failed + 1))
    return
  fi
  local bad total
  bad=$(echo "$line" | sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/')
  total=$(echo "$line" | sed -E 's/.* failed out of ([0-9]+).*/\1/')
  passed=$((passed + total - bad))
  failed=$((failed + bad))
}

# done_with <build dir>: removes it when CLEAN_BUILDS=1.
done_with() {
  [ "${CLEAN_BUILDS:-0}" = 1 ] && rm -rf "$1"
  return 0
}

# build_stage <name> <preset>: configures and builds; a failed build counts as a failure.
build_stage() {
  echo "=== $1: build"
  if cmake --preset "$2" >/dev/null && cmake --build "build${3:+-$3}" -j2; then
    return 0
  fi
  echo "=== $1: build FAILED"
  failed=$((failed + 1))
  return 1
}

if build_stage main default; then
  ctest_stage main build
fi
done_with build

# sanitizer_stage <name> <preset> <target> <label> [environment]: builds the target (every
# program with SANITIZE_ALL=1) and runs the tests with that label (every test).
sanitizer_stage() {
  local name=$1 preset=$2 target=$3 label=$4
  shift 4
  local build=(--target "$target") select=(-L "$label")
  if [ "${SANITIZE_ALL:-0}" = 1 ]; then
    build=()
    select=()
  fi
  # The environment assignments hold for this stage only.
  [ $# -gt 0 ] && local -x "$@"
  echo "=== $name: build"
  if cmake --preset "$preset" >/dev/null && cmake --build "build-$preset" -j2 "${build[@]}"; then
    ctest_stage "$name" "build-$preset" "${select[@]}"
  else
    echo "=== $name: build FAILED"
    failed=$((failed + 1))
  fi
  done_with "build-$preset"
}

if [ "${SKIP_SANITIZERS:-0}" != 1 ]; then
  sanitizer_stage "asan+ubsan" asan vlt_unit_tests unit \
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1
  sanitizer_stage tsan tsan vlt_tsan_tests tsan TSAN_OPTIONS=halt_on_error=1
fi

if build_stage fuzz fuzz fuzz; then
  seconds=${FUZZ_SECONDS:-10}
  for target in build-fuzz/fuzz/*_fuzz; do
    [ -x "$target" ] || continue
    name=$(basename "$target")
    # Every target starts from its committed seeds (fuzz/corpus/<target>); what it finds goes
    # to a scratch folder.
    if [ ! -d "fuzz/corpus/$name" ]; then
      echo "=== fuzz: $name has no seed corpus in fuzz/corpus/$name"
      failed=$((failed + 1))
      continue
    fi
    corpus=$(mktemp -d)
    dict=()
    [ -f "fuzz/dict/$name.dict" ] && dict=("-dict=fuzz/dict/$name.dict")
    echo "=== fuzz: $name for ${seconds}s"
    if "$target" -max_total_time="$seconds" -print_final_stats=0 "${dict[@]}" "$corpus" \
      "fuzz/corpus/$name" >"$log" 2>&1; then
      passed=$((passed + 1))
    else
      tail -40 "$log"
      echo "=== fuzz: $name FAILED"
      failed=$((failed + 1))
    fi
    rm -rf "$corpus"
  done
fi
done_with build-fuzz

rm -f "$log"
echo "summary: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
