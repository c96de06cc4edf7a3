#!/usr/bin/python3
"""How close the pack can come to cp + flush: vantrel -r against two
variants of itself that are not programs anyone should run, each of which
takes away one cost entirely:

- "no insertion": ndx_add answers at once, so the index is never filled
  and none of its pages are written. What is left is the copy, the swap,
  the reading of the packed table and the four flushes: the part of the
  pack that does not depend on how fast the index engine is.
- "whole index in memory": the index's page store grows to 131,072
  pages (64 MiB) instead of 12,288, so that a build never reads a page back
  from the file: the pack as it would be with memory unbounded.

Besides them it times cp + flush (as bench/measure.py does) and, on its
own, cp of the packed index and its flush: what writing the index's bytes
costs, whatever builds them.

The variants are built from the committed tree (git archive HEAD) with one
line changed each, in bench/scratch/bounds/. Run bench/run.sh first (it
builds vantrel and generates the menus); then

    /usr/bin/python3 bench/bounds.py [--runs N] [--submenus 100000]

Not a test, and nothing of it goes into RESULTS.md by itself.
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys

import measure

BOUNDS = os.path.join(measure.WORK, "bounds")
REPO = os.path.dirname(measure.BENCH)

# Each variant: the file, the text it changes and what it becomes.
VARIANTS = {
    "no insertion": ("index/ndx_insert.cpp",
                     "    if (recno <= 0) return dbc_fail(DBC_RANGE, NDX_ERR_RECNO);\n",
                     "    if (recno <= 0) return dbc_fail(DBC_RANGE, NDX_ERR_RECNO);\n    return DBC_OK;\n"),
    "whole index in memory": ("index/ndx_int.h",
                              "NDX_STORE_GROWN = 3 * NDX_STORE_PAGES;",
                              "NDX_STORE_GROWN = 32 * NDX_STORE_PAGES;"),
}


def build(name, path, old, new):
    """The variant's vantrel, built from HEAD with the one change."""
    src = os.path.join(BOUNDS, re.sub(r"\W+", "-", name))
    shutil.rmtree(src, ignore_errors=True)
    os.makedirs(src)
    archive = subprocess.run(["git", "-C", REPO, "archive", "HEAD"], check=True, stdout=subprocess.PIPE)
    subprocess.run(["tar", "-x", "-C", src], input=archive.stdout, check=True)
    target = os.path.join(src, path)
    text = open(target).read()
    if text.count(old) != 1:
        sys.exit("bounds: %s no longer holds the line the variant %r changes" % (path, name))
    open(target, "w").write(text.replace(old, new))
    out = os.path.join(src, "build")
    subprocess.run(["cmake", "-S", os.path.join(src, "bench"), "-B", out, "-DCMAKE_BUILD_TYPE=Release"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", out, "-j%d" % os.cpu_count(), "--target", "vantrel"], check=True,
                   stdout=subprocess.DEVNULL)
    return os.path.join(out, "vantrel", "vantrel")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=9)
    ap.add_argument("--submenus", type=int, default=100000)
    args = ap.parse_args()
    n = args.submenus
    menus = [os.path.join(measure.menu_dir(n, order), "MENU.NDX") for order in ("name", "random")]
    if not all(os.path.exists(f) for f in [measure.VANTREL] + menus):
        sys.exit("bounds: run bash bench/run.sh --sizes %d first" % n)
    programs = {"vantrel -r": measure.VANTREL}
    for name, change in VARIANTS.items():
        programs[name] = build(name, *change)
    for order in ("name", "random"):
        measure.prepare_packed(n, order)
        index = os.path.join(measure.WORK, "packed", "%d-%s" % (n, order), "MENU.NDX")
        tools = {name: [[path, "-r"]] for name, path in programs.items()}
        tools["cp + flush"] = measure.steps("cp + flush", index)
        tools["cp + flush, index only"] = [["cp", index, "COPY.NDX"], ["sync", "COPY.NDX"]]
        times = {t: [] for t in tools}
        for _ in range(args.runs):
            for tool, cmds in tools.items():
                d = measure.fresh_copy(measure.menu_dir(n, order), "bounds")
                seconds, statuses = measure.run_steps(cmds, d)
                if any(s != 0 for s in statuses):
                    sys.exit("bounds: %s failed: %s" % (tool, statuses))
                times[tool].append(seconds)
        floor = statistics.median(times["cp + flush"])
        print("%d records, %s order, medians of %d interleaved runs:" % (measure.records_of(n), order,
                                                                        args.runs))
        for tool in tools:
            m = statistics.median(times[tool])
            extra = ""
            if tool in programs:
                d = measure.fresh_copy(measure.menu_dir(n, order), "bounds")
                rss, user, system = measure.rusage_of(tools[tool], d)
                extra = ", %.0f ms user, %.0f ms system, peak %.2f MiB" % (user * 1000, system * 1000,
                                                                           rss / 1024.0)
            print("  %-24s %8.1f ms  %.2fx cp + flush%s" % (tool, m * 1000, m / floor, extra))


if __name__ == "__main__":
    main()
