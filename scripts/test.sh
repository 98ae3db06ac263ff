#!/usr/bin/env bash
# Every test: the normal build with all C++ and C# host tests, an ASan+UBSan build of the core
# with its unit tests, a TSan build of the concurrency tests, and each fuzz target for a short
# while. Exits non-zero on any failure, with one closing line "summary: N passed, N failed".
# FUZZ_SECONDS (default 10) sets each fuzz target's run; SKIP_SANITIZERS=1 skips both sanitizers.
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

if [ "${SKIP_SANITIZERS:-0}" != 1 ] && build_stage "asan+ubsan" asan asan; then
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest_stage "asan+ubsan" build-asan
fi

# Thread sanitizer over the test programs labelled "tsan" in tests/CMakeLists.txt.
if [ "${SKIP_SANITIZERS:-0}" != 1 ]; then
  echo "=== tsan: build"
  if cmake --preset tsan >/dev/null && cmake --build build-tsan -j2 --target vlt_tsan_tests; then
    TSAN_OPTIONS=halt_on_error=1 ctest_stage tsan build-tsan -L tsan
  else
    echo "=== tsan: build FAILED"
    failed=$((failed + 1))
  fi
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
    echo "=== fuzz: $name for ${seconds}s"
    if "$target" -max_total_time="$seconds" -print_final_stats=0 "$corpus" "fuzz/corpus/$name" \
      >"$log" 2>&1; then
      passed=$((passed + 1))
    else
      tail -40 "$log"
      echo "=== fuzz: $name FAILED"
      failed=$((failed + 1))
    fi
    rm -rf "$corpus"
  done
fi

rm -f "$log"
echo "summary: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
