#!/usr/bin/python3
"""Times vantrel's pack and list against the xbase64 peer, a plain copy, a
copy flushed to the disk and the floor.

Run by bench/run.sh, which builds the programs, generates the menus and sets
up the peer; see that script for the layout of bench/scratch/. The floor
(bench/floor.cpp) makes the same pack as vantrel -r by the shortest way this
machine allows, and runs as two tools: "floor", whose memory is held to
FLOOR_PAGES index pages and a 1 MiB table buffer (about 7 MiB at 1,000,000
records), and "floor in memory", which holds the whole table and index.
Before anything is timed, the files and the console output of both are
compared byte for byte with those of vantrel -r at every size and order, and
a difference ends the run. Every timed run works on a fresh copy of the
generated menu, and the tools take turns run by run, so that a burst of other
load on the machine falls on all of them. Writes bench/RESULTS.md (the
measured section only; the text around it is kept) and bench/results.png.
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import time

BENCH = os.path.dirname(os.path.abspath(__file__))
WORK = os.path.join(BENCH, "scratch")
VANTREL = os.path.join(WORK, "build", "vantrel", "vantrel")
FLOOR = os.path.join(WORK, "build", "vantrel-bench-floor")
PEER_BIN = os.path.join(WORK, "peer", "root", "usr", "bin")
PACKDBF = os.path.join(PEER_BIN, "packdbf")
REINDEX = os.path.join(PEER_BIN, "reindex")
RESULTS = os.path.join(BENCH, "RESULTS.md")
PLOT = os.path.join(BENCH, "results.png")
BEGIN = "<!-- measured: written by bench/measure.py -->"
END = "<!-- end of measured -->"

# The index pages the memory-bounded floor holds: with them its peak resident
# memory at 1,000,000 records stays below FLOOR_MIB (measured with
# /usr/bin/time -v; about 2.9 MiB of it is the C and C++ libraries).
FLOOR_PAGES = 5600
FLOOR_MIB = 7.0
FLOORS = ("floor", "floor in memory")

# System call numbers for counting with perf's raw_syscalls tracepoint,
# which sees the peer's 32-bit calls under their own numbers.
CALLS = {
    "x86_64": {"read": [0, 17, 19, 295], "write": [1, 18, 20, 296], "seek": [8]},
    "i386": {"read": [3, 180, 145, 333], "write": [4, 181, 146, 334], "seek": [19, 140]},
}
STRACE_NAMES = {
    "read": {"read", "pread64", "readv", "preadv"},
    "write": {"write", "pwrite64", "writev", "pwritev"},
    "seek": {"lseek", "_llseek", "llseek"},
}


def records_of(submenus):
    return submenus * 10


def menu_dir(submenus, order):
    return os.path.join(WORK, "menus", "%d-%s" % (submenus, order))


def fresh_copy(src, name):
    """A copy of the menu pair in a run folder of its own."""
    dst = os.path.join(WORK, "run", name)
    shutil.rmtree(dst, ignore_errors=True)
    os.makedirs(dst)
    for f in ("MENU.DBF", "MENU.NDX"):
        shutil.copyfile(os.path.join(src, f), os.path.join(dst, f))
    # The copy's own bytes reach the disk first, so that a timed run does
    # not wait behind them in its flushes.
    os.sync()
    return dst


def steps(tool, packed_index):
    """The commands of one run of a tool, in order."""
    if tool == "vantrel -r":
        return [[VANTREL, "-r"]]
    if tool == "vantrel -l":
        return [[VANTREL, "-l"]]
    if tool == "floor":
        return [[FLOOR, "-r", "--pages", str(FLOOR_PAGES)]]
    if tool == "floor in memory":
        return [[FLOOR, "-r"]]
    if tool == "peer":
        return [[PACKDBF, "MENU.DBF"], [REINDEX, "MENU.DBF", "MENU.NDX"]]
    if tool == "cp":
        return [["cp", "MENU.DBF", "COPY.DBF"], ["cp", packed_index, "COPY.NDX"]]
    if tool == "cp + flush":
        # sync with file operands flushes each of them with fsync, as the
        # pack flushes its table and its index.
        return [["cp", "MENU.DBF", "COPY.DBF"], ["cp", packed_index, "COPY.NDX"],
                ["sync", "COPY.DBF", "COPY.NDX"]]
    raise ValueError(tool)


def prepared(n, order, tool, folder):
    """A fresh copy of the menu a tool runs on, and the tool's commands."""
    d = fresh_copy(source_for(tool, n, order), folder)
    packed_index = os.path.join(WORK, "packed", "%d-%s" % (n, order), "MENU.NDX")
    return d, steps(tool, packed_index)


def arch(tool):
    return "i386" if tool == "peer" else "x86_64"


def run_steps(cmds, d):
    """Runs the commands in d; answers (seconds, exit statuses)."""
    statuses = []
    start = time.perf_counter()
    for cmd in cmds:
        p = subprocess.run(cmd, cwd=d, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
        statuses.append(p.returncode)
        if p.returncode != 0:
            break
    return time.perf_counter() - start, statuses


def source_for(tool, submenus, order):
    """The menu a tool runs on: the list runs on the packed menu."""
    if tool == "vantrel -l":
        return os.path.join(WORK, "packed", "%d-%s" % (submenus, order))
    return menu_dir(submenus, order)


def prepare_packed(submenus, order):
    """The menu as vantrel -r leaves it, for the list and cp's index."""
    dst = os.path.join(WORK, "packed", "%d-%s" % (submenus, order))
    made = os.path.join(dst, "MENU.NDX")
    if os.path.exists(made) and os.path.getmtime(made) > os.path.getmtime(VANTREL):
        return dst
    d = fresh_copy(menu_dir(submenus, order), "pack")
    subprocess.run([VANTREL, "-r"], cwd=d, stdout=subprocess.DEVNULL, check=True)
    os.makedirs(dst, exist_ok=True)
    for f in ("MENU.DBF", "MENU.NDX"):
        shutil.copyfile(os.path.join(d, f), os.path.join(dst, f))
    return dst


def check_floor(submenus, order):
    """Runs vantrel -r and both floors on fresh copies of the menu, as the
    timed runs do but with standard output kept, and ends the benchmark unless
    all succeed and cmp finds each floor's files and output to be vantrel's."""
    made = {}
    for tool in ("vantrel -r",) + FLOORS:
        d, cmds = prepared(submenus, order, tool, "check-" + tool.replace(" ", "-"))
        with open(d + ".out", "wb") as out:
            p = subprocess.run(cmds[0], cwd=d, stdin=subprocess.DEVNULL, stdout=out,
                               stderr=subprocess.PIPE)
        if p.returncode != 0:
            sys.exit("floor check on %d-%s: %s ended with status %d: %s"
                     % (submenus, order, tool, p.returncode, p.stderr.decode(errors="replace").strip()))
        made[tool] = d
    v = made["vantrel -r"]
    for tool in FLOORS:
        f = made[tool]
        differ = []
        if sorted(os.listdir(v)) != sorted(os.listdir(f)):
            differ.append("the files left: %s against %s" % (sorted(os.listdir(v)), sorted(os.listdir(f))))
        pairs = [(os.path.join(v, name), os.path.join(f, name)) for name in ("MENU.DBF", "MENU.OLD", "MENU.NDX")]
        pairs.append((v + ".out", f + ".out"))
        for a, b in pairs:
            p = subprocess.run(["cmp", a, b], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            if p.returncode != 0:
                differ.append(p.stdout.strip())
        if differ:
            sys.exit("FLOOR CHECK FAILED on %d-%s: the pack of the %s is not vantrel -r's:\n  %s"
                     % (submenus, order, tool, "\n  ".join(differ)))
        print("floor check %d-%s, %s: MENU.DBF, MENU.OLD, MENU.NDX and standard output identical by cmp"
              % (submenus, order, tool), flush=True)


def rusage_of(cmds, d):
    """Peak resident memory (KiB) and user and system seconds of the steps,
    from /usr/bin/time -v: the largest peak of any step, summed times."""
    peak, user, system = 0, 0.0, 0.0
    out = os.path.join(WORK, "run", "time.txt")
    for cmd in cmds:
        subprocess.run(["/usr/bin/time", "-v", "-o", out] + cmd, cwd=d, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        text = open(out).read()
        peak = max(peak, int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", text).group(1)))
        user += float(re.search(r"User time \(seconds\): ([\d.]+)", text).group(1))
        system += float(re.search(r"System time \(seconds\): ([\d.]+)", text).group(1))
    return peak, user, system


def perf_counts(cmds, d, which):
    """Read, write and seek calls of the steps, from perf's tracepoint."""
    totals = {"read": 0, "write": 0, "seek": 0}
    out = os.path.join(WORK, "run", "perf.txt")
    for cmd in cmds:
        events = []
        for kind in ("read", "write", "seek"):
            flt = " || ".join("id == %d" % n for n in CALLS[which][kind])
            events += ["-e", "raw_syscalls:sys_enter", "--filter", flt]
        subprocess.run(["perf", "stat", "-x", ",", "-o", out] + events + ["--"] + cmd, cwd=d,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        values = [int(line.split(",")[0]) for line in open(out) if "raw_syscalls" in line]
        for kind, v in zip(("read", "write", "seek"), values):
            totals[kind] += v
    return totals


def strace_counts(cmds, d):
    """Read, write and seek calls of the steps, from strace -c -f."""
    totals = {"read": 0, "write": 0, "seek": 0}
    out = os.path.join(WORK, "run", "strace.txt")
    for cmd in cmds:
        subprocess.run(["strace", "-c", "-f", "-o", out] + cmd, cwd=d, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for line in open(out):
            parts = line.split()
            if len(parts) >= 5 and parts[-1] != "total" and parts[0][0].isdigit():
                calls = int(parts[3])
                for kind, names in STRACE_NAMES.items():
                    if parts[-1] in names:
                        totals[kind] += calls
    return totals


def perf_works():
    try:
        p = subprocess.run(["perf", "stat", "-e", "raw_syscalls:sys_enter", "--", "true"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return p.returncode == 0
    except FileNotFoundError:
        return False


def peer_crash(submenus):
    """What the peer's reindex does on the menu in random order."""
    d = fresh_copy(menu_dir(submenus, "random"), "crash")
    subprocess.run([PACKDBF, "MENU.DBF"], cwd=d, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    p = subprocess.run([REINDEX, "MENU.DBF", "MENU.NDX"], cwd=d, stdout=subprocess.PIPE,
                       stderr=subprocess.DEVNULL)
    seen = re.findall(rb"indexing record (\d+) of (\d+)", p.stdout)
    last = "%s of %s" % (seen[-1][0].decode(), seen[-1][1].decode()) if seen else "none"
    status = p.returncode
    what = "signal %d" % -status if status < 0 else "status %d" % status
    return what, last


def machine():
    info = {"cores": os.cpu_count()}
    try:
        for line in open("/proc/cpuinfo"):
            if line.startswith("model name"):
                info["cpu"] = line.split(":", 1)[1].strip()
                break
    except OSError:
        info["cpu"] = "unknown"
    info["kernel"] = os.uname().release
    fs = subprocess.run(["df", "-T", WORK], stdout=subprocess.PIPE, text=True).stdout.splitlines()
    info["fs"] = fs[-1].split()[1] if len(fs) > 1 else "unknown"
    return info


def load():
    return " ".join(open("/proc/loadavg").read().split()[:3])


def fmt_time(s):
    return "%.3f s" % s if s >= 0.1 else "%.1f ms" % (s * 1000)


def summary_rows(rows):
    """For every size and order: vantrel -r, both floors and vantrel's ratio to
    each, the peer and cp."""
    medians = {(r["submenus"], r["order"], r["tool"]): r["median"] for r in rows}
    out = []
    for r in rows:
        if r["tool"] != "vantrel -r":
            continue
        key = (r["submenus"], r["order"])
        floor = medians.get(key + ("floor",))
        whole = medians.get(key + ("floor in memory",))
        out.append({"submenus": r["submenus"], "order": r["order"], "vantrel": r["median"], "floor": floor,
                    "ratio": r["median"] / floor if floor else None, "floor_mem": whole,
                    "ratio_mem": r["median"] / whole if whole else None,
                    "peer": medians.get(key + ("peer",)), "cp": medians.get(key + ("cp",)),
                    "cp_flush": medians.get(key + ("cp + flush",)),
                    "ratio_cp_flush": r["median"] / medians[key + ("cp + flush",)]
                    if medians.get(key + ("cp + flush",)) else None})
    return out


def floor_peak(rows):
    """The largest size the bounded floor ran at, and its peak resident memory
    (MiB) there, the larger of the two orders; None without it."""
    peaks = [(r["submenus"], r["rss"] / 1024.0) for r in rows if r["tool"] == "floor"]
    return max(peaks) if peaks else None


def ratio_text(x):
    return "%.1fx" % x if x else ""


def write_results(rows, summary, crashes, cross, info, runs, loads, counter, began):
    lines = [BEGIN, ""]
    lines.append("Measured %s on %d cores (%s), Linux %s, %s file system; %d runs per figure, "
                 "interleaved. Load average (1, 5, 15 min) at the start: %s; at the end: %s. "
                 "Files stay in the page cache; standard output goes to /dev/null."
                 % (began, info["cores"], info["cpu"], info["kernel"], info["fs"], runs, loads[0], loads[1]))
    lines.append("")
    lines.append("`vantrel -r` against the floor, held to about %.0f MiB, and against the floor in memory "
                 "(medians of the interleaved runs):" % FLOOR_MIB)
    lines.append("")
    lines.append("| submenus | records | order | vantrel -r | floor | vantrel -r / floor | floor in memory "
                 "| vantrel -r / floor in memory | peer | cp | cp + flush | vantrel -r / cp + flush |")
    lines.append("|---:|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for s in summary:
        lines.append("| %d | %d | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |" % (
            s["submenus"], records_of(s["submenus"]), s["order"], fmt_time(s["vantrel"]),
            fmt_time(s["floor"]) if s["floor"] else "", ratio_text(s["ratio"]),
            fmt_time(s["floor_mem"]) if s["floor_mem"] else "", ratio_text(s["ratio_mem"]),
            fmt_time(s["peer"]) if s["peer"] else "", fmt_time(s["cp"]) if s["cp"] else "",
            fmt_time(s["cp_flush"]) if s["cp_flush"] else "", ratio_text(s["ratio_cp_flush"])))
    lines.append("")
    peak = floor_peak(rows)
    if peak:
        lines.append("The floor held at most %d index pages and a 1 MiB table buffer: %.2f MiB of peak "
                     "resident memory at %d records%s." % (
                         FLOOR_PAGES, peak[1], records_of(peak[0]),
                         "" if peak[1] <= FLOOR_MIB else ", more than the %.0f MiB it is meant to stay below "
                         "(on this machine FLOOR_PAGES in bench/measure.py should be lower)" % FLOOR_MIB))
        lines.append("")
    lines.append("Before the timed runs, at every size and in both orders, the MENU.DBF, MENU.OLD and "
                 "MENU.NDX and the standard output of each floor were found identical by `cmp` to those of "
                 "`vantrel -r` on another fresh copy of the same menu.")
    lines.append("")
    lines.append("| submenus | records | order | tool | wall (median) | min - max | vs peer | vs floor "
                 "| vs floor in memory | vs cp | vs cp + flush | user | system | peak RSS | reads | writes "
                 "| seeks |")
    lines.append("|---:|---:|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for r in rows:
        vs_peer = "%.1fx faster" % (r["peer"] / r["median"]) if r.get("peer") else ""
        vs_floor = "%.1fx" % (r["median"] / r["floor"]) if r.get("floor") else ""
        vs_mem = "%.1fx" % (r["median"] / r["floor_mem"]) if r.get("floor_mem") else ""
        vs_cp = "%.1fx" % (r["median"] / r["cp"]) if r.get("cp") else ""
        vs_cp_flush = "%.1fx" % (r["median"] / r["cp_flush"]) if r.get("cp_flush") else ""
        lines.append("| %d | %d | %s | %s | %s | %s - %s | %s | %s | %s | %s | %s | %.2f s | %.2f s "
                     "| %.2f MiB | %d | %d | %d |" % (
            r["submenus"], records_of(r["submenus"]), r["order"], r["tool"], fmt_time(r["median"]),
            fmt_time(r["min"]), fmt_time(r["max"]), vs_peer, vs_floor, vs_mem, vs_cp, vs_cp_flush,
            r["user"], r["system"],
            r["rss"] / 1024.0, r["calls"]["read"], r["calls"]["write"], r["calls"]["seek"]))
    lines.append("")
    lines.append("\"peer\" is xbase64 3.1.2's `packdbf` followed by its `reindex` (Debian's i386 build); "
                 "its times, memory and calls are those of the two runs together (peak: the larger). "
                 "The floors are `vantrel-bench-floor` (bench/floor.cpp): the same pack as `vantrel -r`, "
                 "byte for byte and flush for flush, written for speed alone. "
                 "\"floor\" is `vantrel-bench-floor -r --pages %d`: its memory does not grow with the "
                 "table; the table moves through a 1 MiB buffer, and the index is built in a store of %d "
                 "pages that writes the pages it has no room for into the new index file (in page order, "
                 "consecutive pages in one call) and reads them back when they are needed. "
                 "\"floor in memory\" is `vantrel-bench-floor -r`: the table mapped whole and the packed "
                 "one written in a few gathered writes, the whole index built in memory and written in one. "
                 "\"cp\" copies the unpacked table and the index vantrel built: the cost of moving the "
                 "bytes, without looking at a record. "
                 "\"cp + flush\" makes the same two copies and then flushes both to the disk "
                 "(`sync COPY.DBF COPY.NDX`, an `fsync` of each): the least a pack must do, moving "
                 "its bytes and making them durable. "
                 "\"vs peer\": the peer's median over vantrel's; \"vs floor\", \"vs floor in memory\", "
                 "\"vs cp\" and \"vs cp + flush\": vantrel's median over that of the tool on the same menu. "
                 % (FLOOR_PAGES, FLOOR_PAGES) +
                 "\"vantrel -l\" lists the packed menu. "
                 "Calls counted with %s; user and system time and peak resident memory from "
                 "`/usr/bin/time -v`." % counter)
    lines.append("")
    lines.append("The peer's `reindex` on the menus in random order:")
    lines.append("")
    for submenus, (what, last) in crashes:
        lines.append("- %d submenus (%d records): ended by %s after printing \"indexing record %s\"."
                     % (submenus, records_of(submenus), what, last))
    if cross:
        lines.append("")
        lines.append("Cross-check at %d submenus, name order: read, write and seek calls by `strace -c -f` "
                     "against the table above." % cross[0])
        lines.append("")
        lines.append("| tool | strace reads | strace writes | strace seeks |")
        lines.append("|---|---:|---:|---:|")
        for tool, c in cross[1]:
            lines.append("| %s | %d | %d | %d |" % (tool, c["read"], c["write"], c["seek"]))
    lines.append("")
    lines.append("![wall time against records, and vantrel -r over both floors](results.png)")
    lines.append("")
    lines.append(END)
    block = "\n".join(lines)
    if os.path.exists(RESULTS):
        text = open(RESULTS).read()
        if BEGIN in text and END in text:
            text = text[:text.index(BEGIN)] + block + text[text.index(END) + len(END):]
        else:
            text = text.rstrip("\n") + "\n\n" + block + "\n"
    else:
        text = "# Benchmark: pack and reindex\n\n" + block + "\n"
    with open(RESULTS, "w") as f:
        f.write(text)


def data_block(f, title, pts):
    """One block of points of a gnuplot data file, under a comment naming it;
    False, and nothing written, when there are no points."""
    if not pts:
        return False
    f.write("# %s\n" % title)
    for x, y in pts:
        f.write("%d %.6f\n" % (x, y))
    f.write("\n\n")
    return True


def plot(rows, summary):
    data = os.path.join(WORK, "plot.dat")
    series = []
    with open(data, "w") as f:
        for tool, order in (("vantrel -r", "name"), ("vantrel -r", "random"), ("floor", "name"),
                            ("floor", "random"), ("floor in memory", "name"), ("floor in memory", "random"),
                            ("peer", "name"), ("cp", "name"), ("cp + flush", "name"),
                            ("cp + flush", "random"), ("vantrel -l", "name")):
            pts = [(records_of(r["submenus"]), r["median"]) for r in rows
                   if r["tool"] == tool and r["order"] == order]
            if data_block(f, "%s, %s order" % (tool, order), pts):
                series.append("%s, %s order" % (tool, order))
    ratios = os.path.join(WORK, "ratio.dat")
    ratio_series = []
    with open(ratios, "w") as f:
        for key, over in (("ratio", "the floor"), ("ratio_mem", "the floor in memory")):
            for order in ("name", "random"):
                pts = [(records_of(s["submenus"]), s[key]) for s in summary
                       if s["order"] == order and s[key]]
                if data_block(f, "vantrel -r over %s, %s order" % (over, order), pts):
                    ratio_series.append("over %s, %s order" % (over, order))
    plots = ", ".join("'%s' index %d with linespoints lw 2 title '%s'" % (data, i, t)
                      for i, t in enumerate(series))
    ratio_plots = ", ".join("'%s' index %d with linespoints lw 2 title '%s'" % (ratios, i, t)
                            for i, t in enumerate(ratio_series))
    script = ("set terminal pngcairo size 900,1000\n"
              "set output '%s'\n"
              "set multiplot layout 2,1\n"
              "set logscale xy\n"
              "set xlabel 'records in the menu table'\n"
              "set ylabel 'wall time, seconds (median)'\n"
              "set key top left\n"
              "set grid\n"
              "set title 'vantrel -r and -l, both floors, xbase64 packdbf + reindex, and cp: "
              "wall time against table size'\n"
              "plot %s\n"
              "unset logscale y\n"
              "set yrange [0:*]\n"
              "set ylabel 'vantrel -r wall time over a floor''s (medians)'\n"
              "set title 'vantrel -r over each floor (%d pages, or in memory): how far the pack "
              "is from the fastest'\n"
              "plot %s\n"
              "unset multiplot\n" % (PLOT, plots, FLOOR_PAGES, ratio_plots))
    try:
        subprocess.run(["gnuplot"], input=script, text=True, check=True)
    except (OSError, subprocess.CalledProcessError):
        script = script.replace("pngcairo", "png")
        subprocess.run(["gnuplot"], input=script, text=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=5, help="timed runs per figure")
    ap.add_argument("--sizes", default="1000,10000,100000", help="submenu counts")
    args = ap.parse_args()
    sizes = [int(s) for s in args.sizes.split(",")]
    began = time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime())
    loads = [load()]
    info = machine()

    cases = []  # (submenus, order, tool)
    for n in sizes:
        for order in ("name", "random"):
            prepare_packed(n, order)
            check_floor(n, order)
            cases.append((n, order, "vantrel -r"))
            cases.append((n, order, "floor"))
            cases.append((n, order, "floor in memory"))
            cases.append((n, order, "vantrel -l"))
            cases.append((n, order, "cp"))
            cases.append((n, order, "cp + flush"))
        cases.append((n, "name", "peer"))

    times = {c: [] for c in cases}
    for rep in range(args.runs):
        for c in cases:
            n, order, tool = c
            d, cmds = prepared(n, order, tool, "timed")
            seconds, statuses = run_steps(cmds, d)
            if any(s != 0 for s in statuses):
                sys.exit("%s on %d-%s failed: %s" % (tool, n, order, statuses))
            times[c].append(seconds)
        print("run %d of %d done, load %s" % (rep + 1, args.runs, load()), flush=True)

    use_perf = perf_works()
    counter = ("perf stat on the raw_syscalls:sys_enter tracepoint (read, pread, readv; write, pwrite, "
               "writev; lseek, _llseek)" if use_perf else "strace -c -f")
    rows = []
    for c in cases:
        n, order, tool = c
        d, cmds = prepared(n, order, tool, "measured")
        rss, user, system = rusage_of(cmds, d)
        d, cmds = prepared(n, order, tool, "counted")
        calls = perf_counts(cmds, d, arch(tool)) if use_perf else strace_counts(cmds, d)
        ts = times[c]
        rows.append({"submenus": n, "order": order, "tool": tool, "median": statistics.median(ts),
                     "min": min(ts), "max": max(ts), "rss": rss, "user": user, "system": system,
                     "calls": calls})
    medians = {(r["submenus"], r["order"], r["tool"]): r["median"] for r in rows}
    for r in rows:
        if r["tool"] == "vantrel -r":
            if r["order"] == "name":
                r["peer"] = medians.get((r["submenus"], "name", "peer"))
            r["floor"] = medians.get((r["submenus"], r["order"], "floor"))
            r["floor_mem"] = medians.get((r["submenus"], r["order"], "floor in memory"))
            r["cp"] = medians.get((r["submenus"], r["order"], "cp"))
            r["cp_flush"] = medians.get((r["submenus"], r["order"], "cp + flush"))
    summary = summary_rows(rows)
    print("submenus  records  order   vantrel -r      floor   vantrel/floor  floor in memory  "
          "vantrel/in memory       peer         cp   cp+flush  vantrel/cp+flush")
    for s in summary:
        print("%8d %8d  %-6s %11s %10s %15s %16s %18s %10s %10s %10s %17s" % (
            s["submenus"], records_of(s["submenus"]), s["order"], fmt_time(s["vantrel"]),
            fmt_time(s["floor"]) if s["floor"] else "-", ratio_text(s["ratio"]) or "-",
            fmt_time(s["floor_mem"]) if s["floor_mem"] else "-", ratio_text(s["ratio_mem"]) or "-",
            fmt_time(s["peer"]) if s["peer"] else "-", fmt_time(s["cp"]) if s["cp"] else "-",
            fmt_time(s["cp_flush"]) if s["cp_flush"] else "-", ratio_text(s["ratio_cp_flush"]) or "-"))
    peak = floor_peak(rows)
    if peak:
        print("floor (%d pages): peak resident memory %.2f MiB at %d records%s" % (
            FLOOR_PAGES, peak[1], records_of(peak[0]),
            "" if peak[1] <= FLOOR_MIB else ", above %.0f MiB: lower FLOOR_PAGES" % FLOOR_MIB))

    crashes = [(n, peer_crash(n)) for n in sizes]
    cross = None
    if use_perf and shutil.which("strace"):
        n = sizes[0]
        found = []
        for tool in ("vantrel -r", "floor", "floor in memory", "vantrel -l", "peer", "cp", "cp + flush"):
            d, cmds = prepared(n, "name", tool, "strace")
            found.append((tool, strace_counts(cmds, d)))
        cross = (n, found)
    loads.append(load())
    write_results(rows, summary, crashes, cross, info, args.runs, loads, counter, began)
    plot(rows, summary)
    print("wrote %s and %s" % (RESULTS, PLOT))


if __name__ == "__main__":
    main()
