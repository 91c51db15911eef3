#!/usr/bin/env bash
# Builds every libFuzzer target (tests/fuzz/fuzz_<lib>_<what>.cpp) with clang under ASan and UBSan and runs
# each for a bounded time from its seed corpus (tests/fuzz/corpus/<target>/, read only; new inputs go to the
# build folder). Any crash, leak, hang or sanitizer report fails the run; its input is kept in
# build-fuzz/artifacts/. ZV_FUZZ_SECONDS sets the time budget of all runs together (default 180).
set -uo pipefail
cd "$(dirname "$0")/../.."

build=build-fuzz
budget=${ZV_FUZZ_SECONDS:-180}
manifest_seconds=60

mapfile -t targets < <(find tests/fuzz -maxdepth 1 -name 'fuzz_*.cpp' -printf '%f\n' | sed 's/\.cpp$//' | sort)
if [ ${#targets[@]} -eq 0 ]; then
  echo "no fuzz targets"
  exit 0
fi

cmake -S . -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 \
  -DZV_FUZZ=ON -DZV_SANITIZE=ON -DZV_PROFILE=test -DZV_BENCHMARKS=OFF >/dev/null || exit 1
cmake --build "$build" --target "${targets[@]}" || exit 1

# The manifest reader gets its full minute when the budget allows; the others share what is left.
others=0
for t in "${targets[@]}"; do [[ $t == fuzz_manifest_* ]] || others=$((others + 1)); done
manifest_count=$((${#targets[@]} - others))
if [ $((manifest_count * manifest_seconds)) -gt "$budget" ]; then
  manifest_seconds=$((budget / ${#targets[@]}))
fi
other_seconds=60
if [ "$others" -gt 0 ]; then
  other_seconds=$(((budget - manifest_count * manifest_seconds) / others))
  [ "$other_seconds" -gt 60 ] && other_seconds=60
  [ "$other_seconds" -lt 5 ] && other_seconds=5
fi

status=0
mkdir -p "$build/artifacts"
for t in "${targets[@]}"; do
  seconds=$other_seconds
  [[ $t == fuzz_manifest_* ]] && seconds=$manifest_seconds
  work="$build/corpus/$t"
  mkdir -p "$work" "tests/fuzz/corpus/$t"
  # A fixed seed by default, so that a run of the test command explores the same inputs each time; set
  # ZV_FUZZ_SEED to explore elsewhere (0 lets libFuzzer pick one).
  args=(-seed="${ZV_FUZZ_SEED:-1}" -max_total_time="$seconds" -timeout=10 -max_len=16384 -print_final_stats=1
        -artifact_prefix="$build/artifacts/$t-")
  [ -f "tests/fuzz/$t.dict" ] && args+=(-dict="tests/fuzz/$t.dict")
  echo "== $t for ${seconds}s"
  if ! "$build/tests/fuzz/$t" "${args[@]}" "$work" "tests/fuzz/corpus/$t" >"$build/$t.log" 2>&1; then
    echo "FAILED: $t (log: $build/$t.log)"
    tail -40 "$build/$t.log"
    status=1
  else
    grep -E '^stat::(number_of_executed_units|new_units_added)' "$build/$t.log" | tr '\n' ' '
    echo
  fi
done
exit $status
