#!/usr/bin/env bash
# The listing on the benchmark's 1,000,000-record menus (100,000 submenus),
# in name order and in random order, against a baseline revision.
# Not a test: nothing in the test suite or in CI runs it.
#
#   bash bench/list.sh [--baseline REV] [--runs N]
#
# It builds the project in Release mode into bench/scratch/build, as
# bench/run.sh does, and REV's vantrel (default HEAD~1) from REV's own
# bench/CMakeLists.txt into bench/scratch/baseline/REV/ (its sources taken
# with git archive), and generates the menus it lacks into
# bench/scratch/menus/100000-ORDER/ with seed 1. Then, for each order:
#
# - checks that both programs' -l print the same bytes, and stops if not;
# - times -l and -r of this revision, taking turns run by run, each -r on a
#   fresh copy of the menu flushed to the disk before the clock starts, and
#   prints the medians;
# - counts the system calls of one -l (strace -c -f) per listed submenu;
# - gives the peak resident memory (/usr/bin/time %M, KiB) of -l and of -d
#   of the submenu in the middle of the listing, for both programs.
set -euo pipefail
cd "$(dirname "$0")"
bench=$PWD
repo=$(dirname "$bench")
work=$bench/scratch
baseline=HEAD~1
runs=7
while [ $# -gt 0 ]; do
  case $1 in
    --baseline) baseline=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    *) echo "usage: bash bench/list.sh [--baseline REV] [--runs N]" >&2; exit 2 ;;
  esac
done
for tool in cmake strace /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "list: please install $tool" >&2; exit 1; }
done

cmake -S "$bench" -B "$work/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/build" -j"$(nproc)" --target vantrel vantrel-bench-gen >/dev/null
new=$work/build/vantrel/vantrel

commit=$(git -C "$repo" rev-parse --short "$baseline^{commit}")
home=$work/baseline/$commit
if [ ! -f "$home/src/bench/CMakeLists.txt" ]; then
  rm -rf "$home/src"
  mkdir -p "$home/src"
  git -C "$repo" archive "$commit" | tar -x -C "$home/src"
fi
cmake -S "$home/src/bench" -B "$home/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$home/build" -j"$(nproc)" --target vantrel >/dev/null
old=$home/build/vantrel/vantrel

median() { sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
seconds() { # the wall time of one run of the command, output thrown away
  local TIMEFORMAT=%3R
  { time "$@" </dev/null >/dev/null 2>&1; } 2>&1
}
peak() { /usr/bin/time -f %M "$@" </dev/null 2>&1 >/dev/null | tail -1; }

run=$work/run/list
for order in name random; do
  menus=$work/menus/100000-$order
  if [ ! -s "$menus/MENU.NDX" ] || [ "$work/build/vantrel-bench-gen" -nt "$menus/MENU.NDX" ]; then
    rm -rf "$menus"
    mkdir -p "$menus"
    echo "list: generating 100000 submenus in $order order"
    "$work/build/vantrel-bench-gen" "$menus" 100000 "$order" 1
  fi
  rm -rf "$run"
  mkdir -p "$run/fixed" "$run/pack"
  cp "$menus/MENU.DBF" "$menus/MENU.NDX" "$run/fixed/"
  cd "$run/fixed"
  "$new" -l >"$run/new.out"
  "$old" -l >"$run/old.out"
  if ! cmp -s "$run/new.out" "$run/old.out"; then
    echo "list: -l of $commit and of this revision differ in $order order" >&2
    exit 1
  fi
  listed=$(($(wc -l <"$run/new.out") - 2))
  middle=$(sed -n "$((2 + (listed + 1) / 2))p" "$run/new.out" | tr -d '\r' | cut -f2)

  : >"$run/l.times"
  : >"$run/r.times"
  for ((i = 0; i <= runs; i++)); do
    cp "$menus/MENU.DBF" "$menus/MENU.NDX" "$run/pack/"
    sync
    if ((i % 2 == 0)); then
      l=$(seconds "$new" -l)
      r=$(cd "$run/pack" && seconds "$new" -r)
    else
      r=$(cd "$run/pack" && seconds "$new" -r)
      l=$(seconds "$new" -l)
    fi
    if ((i > 0)); then # the first turn warms the caches and is not counted
      echo "$l" >>"$run/l.times"
      echo "$r" >>"$run/r.times"
    fi
  done
  strace -c -f -o "$run/strace" "$new" -l >/dev/null
  calls=$(awk '$NF == "total" {print $4}' "$run/strace")

  echo "$order order, $listed submenus listed, medians of $runs runs:"
  echo "  -l $(median <"$run/l.times") s, -r $(median <"$run/r.times") s"
  awk -v c="$calls" -v n="$listed" 'BEGIN {printf "  -l system calls: %d, %.2f per listed submenu\n", c, c / n}'
  echo "  peak KiB, $commit against this revision: -l $(peak "$old" -l) and $(peak "$new" -l)," \
    "-d $middle $(peak "$old" -d "$middle") and $(peak "$new" -d "$middle")"
  cd "$bench"
done
rm -rf "$run"
