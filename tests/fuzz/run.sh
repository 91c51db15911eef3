#!/usr/bin/env bash
# Builds every libFuzzer target (tests/fuzz/fuzz_<lib>_<what>.cpp) with clang under ASan and UBSan and runs
# each for a bounded time from its seed corpus (tests/fuzz/corpus/<target>/, read only; new inputs go to the
# build folder) and from the seeds the target makes itself at its reader's limits (see seeds.h). Any crash,
# leak, hang or sanitizer report fails the run; its input is kept in build-fuzz/artifacts/.
#
# ZV_FUZZ_SECONDS is the time of all runs together (default 200, so that the fuzzing of a CI run stays within
# about four minutes with the build); every target gets an equal share of it, at least 5 seconds.
# tests/fuzz/<target>.options holds a target's own libFuzzer flags, one a line (for example its -max_len,
# which should let inputs reach the reader's size limit); without one a target gets -max_len=16384.
set -uo pipefail
cd "$(dirname "$0")/../.."

build=build-fuzz
budget=${ZV_FUZZ_SECONDS:-200}

mapfile -t targets < <(find tests/fuzz -maxdepth 1 -name 'fuzz_*.cpp' -printf '%f\n' | sed 's/\.cpp$//' | sort)
if [ ${#targets[@]} -eq 0 ]; then
  echo "no fuzz targets"
  exit 0
fi

cmake -S . -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 \
  -DZV_FUZZ=ON -DZV_SANITIZE=ON -DZV_PROFILE=test -DZV_BENCHMARKS=OFF >/dev/null || exit 1
cmake --build "$build" --target "${targets[@]}" || exit 1

seconds=$((budget / ${#targets[@]}))
[ "$seconds" -lt 5 ] && seconds=5
echo "fuzzing ${#targets[@]} targets for ${seconds}s each"

status=0
mkdir -p "$build/artifacts"
for t in "${targets[@]}"; do
  work="$build/corpus/$t"
  made="$build/seeds/$t"
  rm -rf "$made"
  mkdir -p "$work" "$made" "tests/fuzz/corpus/$t"
  if ! ZV_FUZZ_MAKE_SEEDS="$made" "$build/tests/fuzz/$t" -runs=0 >"$build/$t.seeds.log" 2>&1; then
    echo "FAILED: $t could not make its seeds (log: $build/$t.seeds.log)"
    status=1
    continue
  fi
  # A fixed seed by default, so that a run of the test command explores the same inputs each time; set
  # ZV_FUZZ_SEED to explore elsewhere (0 lets libFuzzer pick one).
  args=(-seed="${ZV_FUZZ_SEED:-1}" -max_total_time="$seconds" -timeout=10 -print_final_stats=1
        -artifact_prefix="$build/artifacts/$t-")
  options=()
  [ -f "tests/fuzz/$t.options" ] && mapfile -t options < <(grep -v -e '^#' -e '^[[:space:]]*$' "tests/fuzz/$t.options")
  printf '%s\n' "${options[@]}" | grep -q '^-max_len=' || args+=(-max_len=16384)
  [ -f "tests/fuzz/$t.dict" ] && args+=(-dict="tests/fuzz/$t.dict")
  echo "== $t"
  if ! "$build/tests/fuzz/$t" "${args[@]}" "${options[@]}" "$work" "tests/fuzz/corpus/$t" "$made" >"$build/$t.log" 2>&1; then
    echo "FAILED: $t (log: $build/$t.log)"
    tail -40 "$build/$t.log"
    status=1
  else
    grep -E '^stat::(number_of_executed_units|new_units_added)' "$build/$t.log" | tr '\n' ' '
    echo
  fi
done
exit $status
