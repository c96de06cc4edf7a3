#!/usr/bin/env bash
# Bounded fuzzing of every target: builds them with a clang whose libFuzzer
# runtime is installed, gives each a run of VANTREL_FUZZ_SECONDS (60) on a
# scratch copy of its seed corpus, at most VANTREL_FUZZ_JOBS (2) at a time,
# and prints one summary line per target. Fails when a target reports a
# crash, a leak, a timeout or running out of memory, or does not run.
#
# Run from anywhere; the build goes to build-fuzz-ci in the repository (or
# VANTREL_FUZZ_BUILD). The committed corpus is only read.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
seconds=${VANTREL_FUZZ_SECONDS:-60}
jobs=${VANTREL_FUZZ_JOBS:-2}
build=${VANTREL_FUZZ_BUILD:-$root/build-fuzz-ci}
targets=(table index run users program)

max_len() {
  case $1 in
    table | run) echo 4096 ;;
    index) echo 12288 ;;
    users) echo 2048 ;;
    program) echo 16384 ;;
  esac
}

# The first clang (plain name first, then versioned ones) that links a
# fuzz target with the sanitizers: a clang without its runtime package
# installed fails here instead of in the build.
probe_dir=$(mktemp -d)
trap 'rm -rf "$probe_dir"' EXIT
printf '%s\n' '#include <cstddef>' '#include <cstdint>' \
  'extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }' >"$probe_dir/probe.cpp"
cxx=
for candidate in clang++ clang++-14 clang++-15 clang++-16 clang++-17 clang++-18 clang++-19; do
  command -v "$candidate" >/dev/null 2>&1 || continue
  if "$candidate" -fsanitize=fuzzer,address,undefined "$probe_dir/probe.cpp" -o "$probe_dir/probe" \
       >"$probe_dir/probe.log" 2>&1; then
    cxx=$(command -v "$candidate")
    break
  fi
  echo "ci_fuzz: $candidate cannot link a fuzz target (is its libclang-rt package installed?):"
  sed 's/^/  /' "$probe_dir/probe.log" | head -5
done
if [ -z "$cxx" ]; then
  echo "ci_fuzz: no clang++ with the libFuzzer and sanitizer runtimes found" >&2
  exit 1
fi
echo "ci_fuzz: using $cxx ($("$cxx" --version | head -1))"

cmake --fresh -S "$root" -B "$build" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVANTREL_FUZZ=ON -DVANTREL_TESTS=OFF -DVANTREL_WERROR="${VANTREL_WERROR:-OFF}" >/dev/null
cmake --build "$build" -j "$jobs" --target "${targets[@]/%/_fuzz}"

# The targets' own work files go to a memory file system where there is
# one with room (a container's may be small): they rewrite files on every
# run, and a disk makes that the bottleneck. A full one would fail the
# targets' own writes, so it must hold every file they may make.
work=$build/fuzz-work
rm -rf "$work"
mkdir -p "$work"
scratch=$work
shm_free_kb=$(df -P -k /dev/shm 2>/dev/null | awk 'NR == 2 { print $4 }' || true)
if [ -d /dev/shm ] && [ -w /dev/shm ] && [ "${shm_free_kb:-0}" -ge 262144 ]; then
  scratch=$(mktemp -d /dev/shm/vantrel-fuzz.XXXXXX)
fi
echo "ci_fuzz: work files in $scratch"
trap 'rm -rf "$probe_dir"; [ "$scratch" = "$work" ] || rm -rf "$scratch"' EXIT

# Runs in the background; its status is the file rc, not its own.
run_target() {
  set +e
  local t=$1 dir=$work/$1
  mkdir -p "$dir/corpus" "$dir/artifacts"
  cp "$root/tests/fuzz/corpus/$t/"* "$dir/corpus/"
  # The outer limit only guards against a fuzzer that stops answering. The
  # log is written through a pipe: the targets limit the size of every file
  # they write, and their own output would count against that limit.
  TMPDIR=$scratch timeout -k 10 $((seconds + 120)) "$build/tests/fuzz/${t}_fuzz" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="$(max_len "$t")" \
    -handle_xfsz=0 -print_final_stats=1 -artifact_prefix="$dir/artifacts/" "$dir/corpus" \
    2>&1 | cat >"$dir/log"
  echo "${PIPESTATUS[0]}" >"$dir/rc"
}

# At most $jobs targets at a time.
running=0
for t in "${targets[@]}"; do
  run_target "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait

status=0
summary=()
for t in "${targets[@]}"; do
  dir=$work/$t
  rc=$(cat "$dir/rc" 2>/dev/null || echo missing)
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log" | tail -1)
  last=$(grep -a -E '^#[0-9]+.*cov: ' "$dir/log" | tail -1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  corp=$(sed -n 's/.* corp: \([0-9]*\/[0-9]*[a-zA-Z]*\).*/\1/p' <<<"$last")
  files=$(find "$dir/corpus" -type f | wc -l)
  # Slow units are reported by libFuzzer but are not findings; timeouts are.
  findings=$(find "$dir/artifacts" -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' \
    -o -name 'oom-*' \) | wc -l)
  summary+=("fuzz summary: $t: executions ${execs:-0}, corpus $files files (cov ${cov:-?} ft ${ft:-?} corp ${corp:-?}), findings $findings, exit $rc")
  if [ "$rc" != 0 ] || [ "$findings" -gt 0 ] || [ -z "$execs" ]; then
    status=1
    echo "==== $t failed (exit $rc, $findings findings); end of its log:"
    tail -60 "$dir/log"
    for a in "$dir/artifacts"/*; do
      [ -f "$a" ] || continue
      echo "---- $(basename "$a") ($(stat -c %s "$a") bytes), base64:"
      head -c 8192 "$a" | base64
    done
  fi
done
printf '%s\n' "${summary[@]}"
if [ "$status" -ne 0 ]; then
  echo "ci_fuzz: FAILED" >&2
else
  echo "ci_fuzz: all targets ran without findings"
fi
exit "$status"
