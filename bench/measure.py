"""Runs the benchmark: makes the areas, times every command with hyperfine
in rounds that rotate the order of the commands (so the machine's drift
cancels), and prints medians, spreads, ratios and peak memory. Then the
read-ahead against reading one file after the other: with the area's pages
dropped before each run, and on a slow share mounted with bench/slowfs."""

import json
import os
import re
import shlex
import shutil
import signal
import statistics
import subprocess
import sys

build, work = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
quick = "--quick" in sys.argv[3:]
rounds = 1 if quick else int(os.environ.get("KLANGIX_BENCH_ROUNDS", "4"))
runs = 2 if quick else int(os.environ.get("KLANGIX_BENCH_RUNS", "10"))
# A run on the share takes seconds: fewer of them.
share_rounds = 1 if quick else int(os.environ.get("KLANGIX_BENCH_SHARE_ROUNDS", "3"))
share_runs = 2 if quick else int(os.environ.get("KLANGIX_BENCH_SHARE_RUNS", "2"))
share_delay_ms = os.environ.get("KLANGIX_BENCH_SHARE_DELAY_MS", "1")
klangix, floor, in_pty = (os.path.join(build, p) for p in ("klangix", "floor", "in_pty"))
make_area, evict, slowfs = (os.path.join(build, p) for p in ("klangix_make_area", "evict", "slowfs"))


def mounts_under(path):
    with open("/proc/mounts") as f:
        # The kernel writes a space, tab, newline or backslash of a path as \ooo.
        points = [re.sub(r"\\([0-7]{3})", lambda m: chr(int(m.group(1), 8)), line.split()[1]) for line in f]
    return [p for p in points if p == path or p.startswith(path + "/")]


def unmount(path):
    # A run killed on the share may still hold it: then it goes lazily.
    for command in (["fusermount3", "-u", path], ["fusermount3", "-u", "-z", path], ["umount", "-l", path]):
        if path not in mounts_under(path):
            return
        subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if path in mounts_under(path):
        print(f"could not unmount {path}", file=sys.stderr)


def stop(signum, frame):
    # An exception, so that the share is unmounted on the way out.
    raise SystemExit(128 + signum)


for s in (signal.SIGTERM, signal.SIGHUP):
    signal.signal(s, stop)

# Left mounted by a run that was killed hard: removing the work folder
# through it would reach into the backing area.
for point in reversed(mounts_under(work)):
    unmount(point)
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)


def make(name, *options):
    path = os.path.join(work, name)
    subprocess.run([make_area, path, *options], check=True)
    return path


def commands(area, mask="", prefix="", with_file=True):
    # Quoted: the shell would make a mask such as S*.* into thousands of
    # names, and klangix takes every one of them for a part of the path.
    target = shlex.quote(f"{area}/{mask}")
    cmds = {
        "klangix": f"{klangix} {target} </dev/null >/dev/null",
        "klangix-pty": f"{in_pty} {klangix} {target}",
        "floor": f"{floor} --prefix '{prefix}' {area} >/dev/null",
        "floor-console-pty": f"{in_pty} {floor} --console --prefix '{prefix}' {area}",
    }
    if with_file:
        cmds["file"] = f"file -b {area}/* >/dev/null"
    return cmds


def measure(label, area, cmds, prepare="", warmup=None, round_count=None, run_count=None):
    times = {name: [] for name in cmds}
    names = list(cmds)
    if warmup is None:
        warmup = 0 if quick else 2
    for r in range(round_count or rounds):
        order = names[r % len(names):] + names[:r % len(names)]
        out = os.path.join(work, f"{label}.{r}.json")
        args = ["hyperfine", "--shell=sh", "--style", "none",
                "--runs", str(run_count or runs), "--warmup", str(warmup),
                "--prepare", f"rm -f {area}/FILES.BBS{prepare}", "--export-json", out]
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


def sequential_option(area):
    """--jobs=1 where this klangix has it; a klangix from before the
    read-ahead takes it for a path it cannot find."""
    if os.path.exists(f"{area}/FILES.BBS"):
        os.remove(f"{area}/FILES.BBS")
    r = subprocess.run([klangix, "--jobs=1", f"{area}/"], stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if r.returncode == 0:
        return "--jobs=1 "
    print("\nThis klangix has no --jobs=1: its row is klangix without it.")
    return ""


results = {}
sizes = [20] if quick else [500, 5000]
sequential = None
for n in sizes:
    area = make(f"area{n}", "--count", str(n), "--names", "mixed")
    if sequential is None:
        sequential = sequential_option(area)
    results[n] = measure(f"area{n}", area, commands(area))
    show(f"{n} files, mixed names", results[n])
    print(f"  peak memory: {peak_kib(area) / 1024:.1f} MiB")
    # The area holds the eight classic formats and other files only: the
    # further formats must not cost a single system call there. Counted on
    # one thread: with the read-ahead the allocator's own calls change from
    # run to run with the number of threads it gets to serve.
    one = sequential.split()
    plain, more = system_calls(area, *one), system_calls(area, *one, "--more-formats")
    if plain != more:
        print(f"  system calls differ with --more-formats: {plain} against {more}")
        sys.exit(1)
    print(f"  system calls{' with ' + one[0] if one else ''}: {sum(plain.values())}, the same with --more-formats")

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


def read_ahead_commands(area, sequential):
    return {
        "klangix --jobs=1": f"{klangix} {sequential}{area}/ </dev/null >/dev/null",
        "klangix": f"{klangix} {area}/ </dev/null >/dev/null",
        "floor": f"{floor} {area} </dev/null >/dev/null",
    }


def show_read_ahead(label, times):
    show(label, times)
    for name, a, b in (("klangix / floor", "klangix", "floor"),
                       ("klangix --jobs=1 / floor", "klangix --jobs=1", "floor"),
                       ("floor / klangix", "floor", "klangix")):
        print(f"  {name:34} {ratio(times, a, b):8.2f}")


def listing(target, backing, *options):
    if os.path.exists(f"{backing}/FILES.BBS"):
        os.remove(f"{backing}/FILES.BBS")
    subprocess.run([klangix, f"{target}/", *options], stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, check=True)
    with open(f"{backing}/FILES.BBS", "rb") as f:
        return f.read()


cold_area = os.path.join(work, f"area{sizes[-1]}")
# What the making of the areas left unwritten could not be dropped.
os.sync()
cold_times = measure("cold", cold_area, read_ahead_commands(cold_area, sequential),
                     prepare=f" && {evict} {cold_area}", warmup=0 if quick else 1)
show_read_ahead(f"{sizes[-1]} files, the area's pages dropped before each run", cold_times)

share_count = 20 if quick else 2000
share_label = f"{share_count} files on a share answering after {share_delay_ms} ms"
backing = make("share", "--count", str(share_count), "--names", "mixed")
mount_point = os.path.join(work, "share-mount")
os.makedirs(mount_point)
try:
    skipped = None
    if not os.path.exists(slowfs):
        skipped = "bench/slowfs.c was not built (no libfuse3-dev)"
    elif not os.path.exists("/dev/fuse"):
        skipped = "this machine has no /dev/fuse"
    else:
        mounted = subprocess.run([slowfs, backing, mount_point, f"--delay={share_delay_ms}"],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        if mounted.returncode != 0 or mount_point not in mounts_under(mount_point):
            skipped = f"mounting failed: {mounted.stderr.strip() or mounted.returncode}"
    if skipped:
        print(f"\n{share_label}: skipped, {skipped}")
    else:
        share_times = measure("share", mount_point, read_ahead_commands(mount_point, sequential),
                              warmup=0, round_count=share_rounds, run_count=share_runs)
        show_read_ahead(share_label, share_times)
        # The share must pass every byte: the list written through it is
        # the one written on the backing directory itself.
        if listing(mount_point, backing) != listing(backing, backing, *sequential.split()):
            print("  the list written on the share differs from the one written beside it")
            sys.exit(1)
        print("  the list written on the share is the one written on its backing directory")
finally:
    unmount(mount_point)
