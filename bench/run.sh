#!/usr/bin/env bash
# The benchmark of vantrel's pack and list against the xbase64 tools, a
# plain copy, a copy flushed to the disk and the floor: a program of the
# benchmark's own that makes the same pack as vantrel -r, byte for byte, as
# fast as the machine allows (bench/floor.cpp), timed once held to about
# 7 MiB and once all in memory.
# Not a test: nothing in the test suite or in CI runs it.
#
#   bash bench/run.sh [--runs N] [--sizes 1000,10000,100000]
#
# Everything it makes goes in bench/scratch/ (ignored by git): the Release build
# of the project, of the menu generator and of the floor (build/), the
# generated menus (menus/SUBMENUS-ORDER/), the menus as vantrel -r leaves them
# (packed/), the peer's programs unpacked from their Debian package (peer/)
# and the run folders (run/). It writes bench/RESULTS.md (its measured
# section) and bench/results.png.
#
# Run as root it installs what it needs with apt-get, the peer included:
# Debian's libxbase64 3.1.2 (its amd64 build is broken, so the i386 one,
# with the tools of libxbase64-bin unpacked beside the benchmark). Run as
# another user it says what to install.
set -euo pipefail
cd "$(dirname "$0")"
bench=$PWD
work=$bench/scratch
mkdir -p "$work"

need=()
for pkg in cmake make g++ time strace gnuplot-nox linux-perf; do
  dpkg -s "$pkg" >/dev/null 2>&1 || need+=("$pkg")
done
peer_lib=libxbase64-1:i386
dpkg -s "$peer_lib" >/dev/null 2>&1 || need+=("$peer_lib")
if [ "${#need[@]}" -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "bench: please install (as root): ${need[*]}" >&2
    echo "bench: the i386 one needs: dpkg --add-architecture i386; apt-get update" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${need[@]}"
fi

# The peer's tools, unpacked from their package without installing it.
peer=$work/peer
if [ ! -x "$peer/root/usr/bin/reindex" ]; then
  mkdir -p "$peer"
  (cd "$peer" && apt-get download libxbase64-bin:i386)
  dpkg -x "$peer"/libxbase64-bin_*_i386.deb "$peer/root"
fi

# The project, the generator and the floor, built for speed.
cmake -S "$bench" -B "$work/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/build" -j"$(nproc)" >/dev/null

sizes=1000,10000,100000
args=("$@")
for ((i = 0; i < ${#args[@]}; i++)); do
  [ "${args[$i]}" = "--sizes" ] && sizes=${args[$((i + 1))]}
done

# The menus, once for each size and order; the same seed gives the same files.
IFS=, read -ra counts <<<"$sizes"
for n in "${counts[@]}"; do
  for order in name random; do
    dir=$work/menus/$n-$order
    if [ ! -s "$dir/MENU.NDX" ] || [ "$work/build/vantrel-bench-gen" -nt "$dir/MENU.NDX" ]; then
      rm -rf "$dir" "$work/packed/$n-$order"
      mkdir -p "$dir"
      echo "bench: generating $n submenus in $order order"
      "$work/build/vantrel-bench-gen" "$dir" "$n" "$order" 1
    fi
  done
done

exec /usr/bin/python3 "$bench/measure.py" "$@"
