#!/usr/bin/env bash
# Installs what is missing, builds every configuration and runs every test:
# the unit and integration tests in the release and the sanitizer builds, then
# each fuzz target for a short bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
jobs="$(nproc)"

# Includes between folders follow the layer table of README.md.
echo "== layers"
python3 scripts/check-layers.py

# PostgreSQL for the ODBC data-source tests: a throwaway cluster, stopped
# whatever way the run ends. Its exports (ZARVO_TEST_PG_*, ODBCSYSINI,
# ODBCINI) reach every test below.
pg_env="$(scripts/pg-test-cluster.sh start)"
eval "$pg_env"
trap 'scripts/pg-test-cluster.sh stop "$ZARVO_TEST_PG_DIR"' EXIT

for config in release asan; do
  scripts/build.sh "$config"
  echo "== tests: $config"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "build/$config" --output-on-failure -j "$jobs" --timeout 300
done

# ThreadSanitizer runs without suppressions; any report fails the run. The
# test program runs once as a whole: a process per test costs minutes here.
# A run past its bound prints where its threads wait before it is killed.
scripts/build.sh tsan
echo "== tests: tsan"
ZARVO_TEST_SOURCE_DIR="$PWD" TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  scripts/run-bounded.sh 1200 build/tsan/tests/zarvo_tests --gtest_brief=1

if [ -n "$(ls fuzz/*.cpp 2>/dev/null)" ]; then
  scripts/build.sh fuzz
  for target in build/fuzz/fuzz/fuzz_*; do
    [ -x "$target" ] || continue
    name="$(basename "$target")"
    corpus="fuzz/corpus/${name#fuzz_}"
    echo "== fuzz: $name"
    mkdir -p "build/fuzz/work/$name"
    args=("build/fuzz/work/$name")
    [ -d "$corpus" ] && args+=("$corpus")
    log="build/fuzz/work/$name.log"
    if ! "$target" -max_total_time="${ZARVO_FUZZ_SECONDS:-30}" -timeout=10 -rss_limit_mb=2048 \
         "${args[@]}" >"$log" 2>&1; then
      tail -n 60 "$log"
      echo "fuzz target $name failed" >&2
      exit 1
    fi
    grep -E '^Done [0-9]+ runs' "$log" || true
  done
fi
echo "all configurations passed"
