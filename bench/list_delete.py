#!/usr/bin/python3
"""Times vantrel -l and vantrel -d on the benchmark's menus, against the same
commands of an earlier revision.

    /usr/bin/python3 bench/list_delete.py --baseline REV [--runs N] [--submenus N] [--name NAME]

REV is any git revision of this repository (a commit, a tag). The script
builds the project in Release mode into bench/scratch/build, as bench/run.sh
does, and REV's vantrel from REV's own bench/CMakeLists.txt into
bench/scratch/baseline/REV/ (its sources taken with git archive, so the
repository's worktrees are left alone). It generates the menus it lacks into
bench/scratch/menus/SUBMENUS-ORDER/ (default 100,000 submenus: 1,000,000
records), in name order and in random order, with seed 1 as bench/run.sh
does, and then, on each order:

- checks that both programs list the menu alike, byte for byte, and picks
  NAME: the submenu in the middle of the listing, or the next one without a
  deletion mark (--name chooses another);
- times, after one run of each that is not counted:
  "-l", the listing, its output thrown away;
  "-d n", vantrel -d NAME with an empty standard input, which answers no:
  the search and the check of every record of the submenu, nothing changed;
  "-d Y", vantrel -d NAME answered Y, on a fresh copy of the menu for every
  run: the copy is made and flushed to the disk before the clock starts, so
  only vantrel's own run is timed;
  the two programs take turns, run by run, each run begun by the other one
  than the run before;
- checks that "-l" and "-d n" left their copy as it was, and that the last
  "-d Y" of both programs left the same table.

Each time is one process from its start to its end: the wall time read
around it, the user and system time from the kernel's accounting of the
finished process (wait4). The peak resident memory is that of the first run
of each, which is not timed, under /usr/bin/time. It prints a table of
medians in Markdown; bench/RESULTS.md keeps one such table by hand, under
"vantrel -l and -d against the revision before". Not a test: nothing in the
test suite or in CI runs it.
"""
import argparse
import filecmp
import os
import shutil
import statistics
import subprocess
import sys
import time

BENCH = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(BENCH)
WORK = os.path.join(BENCH, "scratch")
BUILD = os.path.join(WORK, "build")
VANTREL = os.path.join(BUILD, "vantrel", "vantrel")
GEN = os.path.join(BUILD, "vantrel-bench-gen")
MENU_FILES = ("MENU.DBF", "MENU.NDX")
COMMANDS = ("-l", "-d n", "-d Y")


def build(source, binary, target):
    subprocess.run(["cmake", "-S", source, "-B", binary, "-DCMAKE_BUILD_TYPE=Release"],
                   stdout=subprocess.DEVNULL, check=True)
    subprocess.run(["cmake", "--build", binary, "-j%d" % (os.cpu_count() or 1)] + target,
                   stdout=subprocess.DEVNULL, check=True)


def build_baseline(rev):
    """REV's vantrel, built from its own sources and benchmark build."""
    commit = subprocess.run(["git", "-C", REPO, "rev-parse", "--short", rev + "^{commit}"],
                            stdout=subprocess.PIPE, text=True, check=True).stdout.strip()
    home = os.path.join(WORK, "baseline", commit)
    src = os.path.join(home, "src")
    if not os.path.isfile(os.path.join(src, "bench", "CMakeLists.txt")):
        shutil.rmtree(src, ignore_errors=True)
        os.makedirs(src)
        archive = subprocess.Popen(["git", "-C", REPO, "archive", commit], stdout=subprocess.PIPE)
        subprocess.run(["tar", "-x", "-C", src], stdin=archive.stdout, check=True)
        if archive.wait() != 0:
            sys.exit("list_delete: git archive %s failed" % commit)
    build(os.path.join(src, "bench"), os.path.join(home, "build"), ["--target", "vantrel"])
    return commit, os.path.join(home, "build", "vantrel", "vantrel")


def menu_dir(submenus, order):
    """The generated menu, made when it is missing or older than the generator."""
    d = os.path.join(WORK, "menus", "%d-%s" % (submenus, order))
    ndx = os.path.join(d, "MENU.NDX")
    if not os.path.isfile(ndx) or os.path.getmtime(GEN) > os.path.getmtime(ndx):
        shutil.rmtree(d, ignore_errors=True)
        os.makedirs(d)
        print("list_delete: generating %d submenus in %s order" % (submenus, order), flush=True)
        subprocess.run([GEN, d, str(submenus), order, "1"], check=True)
    return d


def fresh_copy(src, dst):
    """A copy of the menu pair in a folder of its own, flushed to the disk, so
    that a timed run does not wait behind the copy's writes."""
    shutil.rmtree(dst, ignore_errors=True)
    os.makedirs(dst)
    for f in MENU_FILES:
        shutil.copyfile(os.path.join(src, f), os.path.join(dst, f))
    os.sync()
    return dst


def timed(cmd, folder, stdin_path, peak_file=None):
    """One run: (wall s, user s, system s). Ends the benchmark unless the
    command ends with status 0. With peak_file the run goes under
    /usr/bin/time, which writes the peak resident memory there in KiB: the
    kernel's count of a process started from this one would include this
    one's own memory."""
    if peak_file:
        cmd = ["/usr/bin/time", "-f", "%M", "-o", peak_file] + cmd
    with open(stdin_path, "rb") as given, open(os.devnull, "wb") as sink:
        start = time.perf_counter()
        p = subprocess.Popen(cmd, cwd=folder, stdin=given, stdout=sink, stderr=sink)
        _, status, usage = os.wait4(p.pid, 0)
        wall = time.perf_counter() - start
    p.returncode = code = os.waitstatus_to_exitcode(status)
    if code != 0:
        sys.exit("list_delete: %s in %s ended with status %d" % (" ".join(cmd), folder, code))
    return wall, usage.ru_utime, usage.ru_stime


def listing(program, folder):
    return subprocess.run([program, "-l"], cwd=folder, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          check=True).stdout


def middle_name(listed):
    """The submenu in the middle of a listing, or the next without a mark."""
    rows = [line.strip("\r\t") for line in listed.decode().split("\n")[2:] if line.strip()]
    for row in rows[(len(rows) - 1) // 2:]:
        if "\t" not in row:
            return row
    sys.exit("list_delete: no submenu without a deletion mark in the second half of the listing")


def measure(programs, src, name, runs, folder):
    """Times every command of every program; answers the timed runs,
    {(program, command): [(wall, user, system), ...]}, and the peak resident
    memory in KiB of the first run of each, which is not timed."""
    empty = os.devnull
    answer = os.path.join(folder, "answer-Y")
    with open(answer, "w") as f:
        f.write("Y")
    peak_file = os.path.join(folder, "peak.txt")
    fixed = {tag: fresh_copy(src, os.path.join(folder, tag)) for tag in programs}
    figures = {(tag, c): [] for tag in programs for c in COMMANDS}
    peaks = {}
    for run in range(runs + 1):
        turn = list(programs.items())
        for tag, program in turn if run % 2 == 0 else reversed(turn):
            d = fixed[tag]
            y = os.path.join(folder, tag + "-Y")
            for c, cmd in zip(COMMANDS, ([program, "-l"], [program, "-d", name], [program, "-d", name])):
                if c == "-d Y":
                    fresh_copy(src, y)
                got = timed(cmd, y if c == "-d Y" else d, answer if c == "-d Y" else empty,
                            peak_file if run == 0 else None)
                if run == 0:
                    peaks[(tag, c)] = int(open(peak_file).read().split()[-1])
                else:
                    figures[(tag, c)].append(got)
    for tag in programs:
        for f in MENU_FILES:
            if not filecmp.cmp(os.path.join(src, f), os.path.join(fixed[tag], f), shallow=False):
                sys.exit("list_delete: -l or -d answered no changed %s of %s" % (f, tag))
    tags = list(programs)
    a, b = (os.path.join(folder, t + "-Y", "MENU.DBF") for t in tags)
    if not filecmp.cmp(a, b, shallow=False) or filecmp.cmp(a, os.path.join(src, "MENU.DBF"), shallow=False):
        sys.exit("list_delete: -d %s answered Y left other tables under %s and %s" % (name, *tags))
    return figures, peaks


def fmt(s):
    return "%.1f ms" % (s * 1000) if s < 0.1 else "%.3f s" % s


def main():
    ap = argparse.ArgumentParser(description="vantrel -l and -d against an earlier revision")
    ap.add_argument("--baseline", required=True, help="the git revision to compare with")
    ap.add_argument("--runs", type=int, default=11)
    ap.add_argument("--submenus", type=int, default=100000)
    ap.add_argument("--name", help="the submenu -d looks for (default: the middle of the listing)")
    args = ap.parse_args()

    build(BENCH, BUILD, [])
    commit, old = build_baseline(args.baseline)
    programs = {"now": VANTREL, commit: old}
    began = time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime())
    cpu = next((line.split(":", 1)[1].strip() for line in open("/proc/cpuinfo")
                if line.startswith("model name")), "unknown")
    load_start = " ".join(open("/proc/loadavg").read().split()[:3])

    rows = []
    for order in ("name", "random"):
        src = menu_dir(args.submenus, order)
        folder = os.path.join(WORK, "run", "list-delete-%s" % order)
        os.makedirs(folder, exist_ok=True)
        check = fresh_copy(src, os.path.join(folder, "check"))
        listed = listing(VANTREL, check)
        if listed != listing(old, check):
            sys.exit("list_delete: the listings of %d-%s differ between this build and %s"
                     % (args.submenus, order, commit))
        name = args.name or middle_name(listed)
        print("list_delete: %s order, -d %s, %d runs each" % (order, name, args.runs), flush=True)
        figures, peaks = measure(programs, src, name, args.runs, folder)
        for c in COMMANDS:
            new, base = figures[("now", c)], figures[(commit, c)]
            med = [statistics.median(x[0] for x in s) for s in (new, base)]
            cpu_med = [statistics.median(x[1] + x[2] for x in s) for s in (new, base)]
            peak = [peaks[(tag, c)] / 1024 for tag in ("now", commit)]
            spread = ["%s - %s" % (fmt(min(x[0] for x in s)), fmt(max(x[0] for x in s))) for s in (new, base)]
            shown = c if c == "-l" else "-d %s, %s" % (name, "no" if c == "-d n" else "Y")
            rows.append("| %s | %s | %s | %s | %s | %s | %.2fx | %s | %s | %.2f MiB | %.2f MiB |"
                        % (order, shown, fmt(med[0]), spread[0],
                           fmt(med[1]), spread[1], med[0] / med[1], fmt(cpu_med[0]), fmt(cpu_med[1]),
                           peak[0], peak[1]))

    load_end = " ".join(open("/proc/loadavg").read().split()[:3])
    print()
    print("Measured %s on %d cores (%s), Linux %s; %d records; %d runs per figure, the two programs in turn. "
          "Load average (1, 5, 15 min) at the start: %s; at the end: %s."
          % (began, os.cpu_count(), cpu, os.uname().release, args.submenus * 10, args.runs, load_start, load_end))
    print()
    print("| order | command | now | min - max | %s | min - max | now / %s | now cpu | %s cpu "
          "| now peak | %s peak |" % (commit, commit, commit, commit))
    print("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for r in rows:
        print(r)


if __name__ == "__main__":
    main()
