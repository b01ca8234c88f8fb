"""Runs the benchmark: makes the areas, times every command with hyperfine
in rounds that rotate the order of the commands (so the machine's drift
cancels), and prints medians, spreads, ratios and peak memory."""

import json
import os
import shutil
import statistics
import subprocess
import sys

build, work = os.path.abspath(sys.argv[1]), sys.argv[2]
quick = "--quick" in sys.argv[3:]
rounds = 1 if quick else int(os.environ.get("KLANGIX_BENCH_ROUNDS", "4"))
runs = 2 if quick else int(os.environ.get("KLANGIX_BENCH_RUNS", "10"))
klangix, floor, in_pty = (os.path.join(build, p) for p in ("klangix", "floor", "in_pty"))
make_area = os.path.join(build, "klangix_make_area")

shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)


def make(name, *options):
    path = os.path.join(work, name)
    subprocess.run([make_area, path, *options], check=True)
    return path


def commands(area, mask="", prefix="", with_file=True):
    target = f"{area}/{mask}"
    cmds = {
        "klangix": f"{klangix} {target} </dev/null >/dev/null",
        "klangix-pty": f"{in_pty} {klangix} {target}",
        "floor": f"{floor} --prefix '{prefix}' {area} >/dev/null",
        "floor-console-pty": f"{in_pty} {floor} --console --prefix '{prefix}' {area}",
    }
    if with_file:
        cmds["file"] = f"file -b {area}/* >/dev/null"
    return cmds


def measure(label, area, cmds):
    times = {name: [] for name in cmds}
    names = list(cmds)
    for r in range(rounds):
        order = names[r % len(names):] + names[:r % len(names)]
        out = os.path.join(work, f"{label}.{r}.json")
        args = ["hyperfine", "--shell=sh", "--style", "none",
                "--runs", str(runs), "--warmup", "0" if quick else "2",
                "--prepare", f"rm -f {area}/FILES.BBS", "--export-json", out]
        for name in order:
            args += ["-n", name, cmds[name]]
        subprocess.run(args, check=True, stdout=subprocess.DEVNULL)
        with open(out) as f:
            for result in json.load(f)["results"]:
                times[result["command"]] += result["times"]
    return times


def peak_kib(area, mask=""):
    if os.path.exists(f"{area}/FILES.BBS"):
        os.remove(f"{area}/FILES.BBS")
    r = subprocess.run(["/usr/bin/time", "-v", klangix, f"{area}/{mask}"], stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, check=True)
    for line in r.stderr.splitlines():
        if "Maximum resident set size" in line:
            return int(line.split(":")[1])
    return -1


def median(values):
    return statistics.median(values)


def show(label, times):
    print(f"\n{label}")
    print(f"  {'command':20} {'median ms':>10} {'q1..q3 ms':>18} {'runs':>5}")
    for name, values in times.items():
        q = statistics.quantiles(values, n=4) if len(values) > 1 else [values[0]] * 3
        print(f"  {name:20} {median(values) * 1000:10.2f} {q[0] * 1000:8.2f}..{q[2] * 1000:<8.2f} {len(values):5}")


def ratio(times, a, b):
    return median(times[a]) / median(times[b])


def system_calls(area, *options):
    """System call counts of one run, by name, from strace -c."""
    if os.path.exists(f"{area}/FILES.BBS"):
        os.remove(f"{area}/FILES.BBS")
    out = os.path.join(work, "strace.txt")
    subprocess.run(["strace", "-f", "-c", "-U", "name,calls", "-o", out, klangix, f"{area}/", *options],
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, check=True)
    counts = {}
    with open(out) as f:
        for line in f:
            parts = line.split()
            # How the allocator grows its heap is no work of the run's own.
            if len(parts) == 2 and parts[1].isdigit() and parts[0] not in ("total", "brk", "mmap", "munmap"):
                counts[parts[0]] = int(parts[1])
    return counts


results = {}
sizes = [20] if quick else [500, 5000]
for n in sizes:
    area = make(f"area{n}", "--count", str(n), "--names", "mixed")
    results[n] = measure(f"area{n}", area, commands(area))
    show(f"{n} files, mixed names", results[n])
    print(f"  peak memory: {peak_kib(area) / 1024:.1f} MiB")
    # The area holds the eight classic formats and other files only: the
    # further formats must not cost a single system call there.
    plain, more = system_calls(area), system_calls(area, "--more-formats")
    if plain != more:
        print(f"  system calls differ with --more-formats: {plain} against {more}")
        sys.exit(1)
    print(f"  system calls: {sum(plain.values())}, the same with --more-formats")

if not quick:
    big = make("big", "--count", "5000", "--names", "upper", "--extra-entries", "95000")
    big_times = measure("big", big, commands(big, "S*.*", "s", with_file=False))
    show("100,000 entries, 5000 of them matching S*.*", big_times)
    big_peak = peak_kib(big, "S*.*")
    print(f"  peak memory: {big_peak / 1024:.1f} MiB")
    small = make("small4k", "--count", "500", "--names", "upper", "--size", "4096", "--start", "9")
    large = make("large4m", "--count", "500", "--names", "upper", "--size", "4194304", "--start", "9")
    small_times = measure("small4k", small, {"klangix": commands(small)["klangix"]})
    large_times = measure("large4m", large, {"klangix": commands(large)["klangix"]})

    t5000, t500 = results[5000], results[500]
    print("\nTargets at 5000 files")
    rows = [
        ("klangix-pty / floor-console-pty", ratio(t5000, "klangix-pty", "floor-console-pty"), "<= 1.15"),
        ("klangix / floor", ratio(t5000, "klangix", "floor"), "<= 1.35"),
        ("klangix t(5000) / t(500)", median(t5000["klangix"]) / median(t500["klangix"]), "<= 11"),
        ("floor t(5000) / t(500)", median(t5000["floor"]) / median(t500["floor"]), "(about 8.4)"),
        ("file -b / klangix", ratio(t5000, "file", "klangix"), ">= 20"),
        ("100k entries: klangix / floor", ratio(big_times, "klangix", "floor"), "<= 1.35"),
        ("500 x 4 MiB / 500 x 4 KiB", median(large_times["klangix"]) / median(small_times["klangix"]), "about 1"),
    ]
    for label, value, target in rows:
        print(f"  {label:34} {value:8.2f}   {target}")
    print(f"  {'peak memory, 5000 files':34} {peak_kib(os.path.join(work, 'area5000')) / 1024:8.1f}   <= 6 MiB")
    print(f"  {'peak memory, 100k entries':34} {big_peak / 1024:8.1f}   <= 32 MiB")
