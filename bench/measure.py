"""Runs the benchmark: makes the areas, times every command with hyperfine
in rounds that rotate the order of the commands (so the machine's drift
cancels), and prints medians, spreads, ratios and peak memory. Then the
read-ahead against reading one file after the other: over the --jobs
values, warm and with the area's pages dropped before each run, on all
cores and on two; and on a slow share mounted with bench/slowfs at several
delays. Then a file base: a tree of 4,000 small directories walked with
--tree, warm, cold and on the 1 ms share, against the floor's walk. Then
an area of 5,000 packed files, the forms --packed reads taken in turn:
klangix --packed against the packed floor (bench/packed_floor.c) and
xmp --load-only, warm and cold. Last, the goals, each with its measured
figure. With --tree-only the tree alone,
with --parent-only the big parent, with --packed-only the packed area.

With --quick every part runs once on tiny areas, to see that it all works;
the figures then mean nothing and no goal is judged."""

import json
from concurrent.futures import ThreadPoolExecutor
import os
import re
import shlex
import shutil
import signal
import statistics
import subprocess
import sys
import time

build, work = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
quick = "--quick" in sys.argv[3:]
tree_only = "--tree-only" in sys.argv[3:]
rounds = 1 if quick else int(os.environ.get("KLANGIX_BENCH_ROUNDS", "4"))
runs = 2 if quick else int(os.environ.get("KLANGIX_BENCH_RUNS", "10"))
# A cold run costs the reading of every header from the disk: fewer of them.
cold_runs = 1 if quick else int(os.environ.get("KLANGIX_BENCH_COLD_RUNS", "5"))
# A run on the share takes seconds, the floor's up to a minute at 5 ms: by
# default fewer of them the slower the share (rounds, runs per round).
share_rounds = os.environ.get("KLANGIX_BENCH_SHARE_ROUNDS")
share_runs = os.environ.get("KLANGIX_BENCH_SHARE_RUNS")
share_delays = os.environ.get("KLANGIX_BENCH_SHARE_DELAY_MS", "0.2,1,5").replace(",", " ").split()
share_count = 20 if quick else int(os.environ.get("KLANGIX_BENCH_SHARE_FILES", "2000"))
jobs_curve = [1, 4, 16, 64, 256]
# The file base: directories of five modules each, in groups of 100.
tree_dirs = 40 if quick else int(os.environ.get("KLANGIX_BENCH_TREE_DIRS", "4000"))
tree_share_delay = os.environ.get("KLANGIX_BENCH_TREE_SHARE_DELAY_MS", "1")
# How many times faster than the floor klangix is to be on the share, by delay.
share_goals = {0.2: 10, 1.0: 25, 5.0: 50}
# The packed area: this many packed files.
packed_count = 40 if quick else int(os.environ.get("KLANGIX_BENCH_PACKED_FILES", "5000"))
klangix, floor, in_pty = (os.path.join(build, p) for p in ("klangix", "floor", "in_pty"))
packed_floor = os.path.join(build, "packed_floor")
make_area, evict, slowfs = (os.path.join(build, p) for p in ("klangix_make_area", "evict", "slowfs"))
# With bench/run --against REV: the program built from REV, run beside this
# one in every klangix row ("[old]"), in the same rounds.
old = os.environ.get("KLANGIX_BENCH_OLD")
OLD = " [old]"
# And the old build a second time, as a control: its ratio to itself shows
# how far two runs of one program drift apart on this machine.
AGAIN = " [old again]"
against = []  # (part, row, this build's median / the old build's, the control's)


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

# The folder is this run's own (bench/run makes it and removes it after).
os.makedirs(work, exist_ok=True)


def make(name, *options):
    path = os.path.join(work, name)
    subprocess.run([make_area, path, *options], check=True)
    return path


def commands(area, mask="", prefix="", with_file=True, sequential=""):
    # Quoted: the shell would make a mask such as S*.* into thousands of
    # names, and klangix takes every one of them for a part of the path.
    target = shlex.quote(f"{area}/{mask}")
    cmds = {
        "klangix": f"{klangix} {target} </dev/null >/dev/null",
        "klangix-pty": f"{in_pty} {klangix} {target}",
        "floor": f"{floor} --prefix '{prefix}' {area} >/dev/null",
        "floor-console-pty": f"{in_pty} {floor} --console --prefix '{prefix}' {area}",
    }
    if sequential:
        cmds["klangix --jobs=1"] = f"{klangix} {sequential}{target} </dev/null >/dev/null"
    if with_file:
        cmds["file"] = f"file -b {area}/* >/dev/null"
    return cmds


def measure(label, area, cmds, prepare="", warmup=None, round_count=None, run_count=None, listed_in=None):
    """Median-ready times of every command. Before each run the list is
    removed from listed_in (the area unless given), then `prepare` runs:
    a shell command joined with &&, or one that starts with a space and
    is appended as it is."""
    if old:
        cmds = dict(cmds)
        for name, command in list(cmds.items()):
            if klangix in command:
                cmds[name + OLD] = command.replace(klangix, old)
                cmds[name + AGAIN] = command.replace(klangix, old)
    times = {name: [] for name in cmds}
    names = list(cmds)
    if warmup is None:
        warmup = 0 if quick else 2
    before = f"rm -f {listed_in or area}/FILES.BBS"
    if prepare and not prepare.startswith(" "):
        prepare = " && " + prepare
    for r in range(round_count or rounds):
        order = names[r % len(names):] + names[:r % len(names)]
        out = os.path.join(work, f"{label}.{r}.json")
        args = ["hyperfine", "--shell=sh", "--style", "none",
                "--runs", str(run_count or runs), "--warmup", str(warmup),
                "--prepare", before + prepare, "--export-json", out]
        for name in order:
            args += ["-n", name, cmds[name]]
        # Its warnings (a run under 5 ms, outliers) are what the spread
        # printed below shows anyway; a failure is told in full.
        done = subprocess.run(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        if done.returncode != 0:
            print(done.stderr, file=sys.stderr)
            raise SystemExit(f"hyperfine failed on {label}")
        with open(out) as f:
            for result in json.load(f)["results"]:
                times[result["command"]] += result["times"]
    for name in names:
        if name + OLD in times:
            against.append((label, name, ratio(times, name, name + OLD), ratio(times, name + AGAIN, name + OLD)))
    return times


def peak_kib(area, mask="", options=()):
    if os.path.exists(f"{area}/FILES.BBS"):
        os.remove(f"{area}/FILES.BBS")
    r = subprocess.run(["/usr/bin/time", "-v", klangix, *options, f"{area}/{mask}"], stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, check=True)
    for line in r.stderr.splitlines():
        if "Maximum resident set size" in line:
            return int(line.split(":")[1])
    return -1


def median(values):
    return statistics.median(values)


def show(label, times):
    print(f"\n{label}")
    print(f"  {'command':36} {'median ms':>10} {'q1..q3 ms':>18} {'runs':>5}")
    for name, values in times.items():
        q = statistics.quantiles(values, n=4) if len(values) > 1 else [values[0]] * 3
        print(f"  {name:36} {median(values) * 1000:10.2f} {q[0] * 1000:8.2f}..{q[2] * 1000:<8.2f} {len(values):5}")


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
    print("\nThis klangix has no --jobs=1: its rows are left out.")
    return ""


def two_cores():
    """The taskset prefix that keeps a command on two cores (the first two
    this process may use: 0 and 1 on most machines), or None."""
    allowed = sorted(os.sched_getaffinity(0))
    if len(allowed) < 2 or shutil.which("taskset") is None:
        return None
    return f"taskset -c {allowed[0]},{allowed[1]} "


goals = []


def goal(label, value, limit, at_least=False, note=""):
    goals.append((label, value, limit, at_least, note))


def print_goals():
    if against:
        print("\nThis build against the old one, row by row (median / median of [old]; the control:"
              " [old again] / [old])")
        for part, name, value, control in against:
            print(f"  {part + ': ' + name:60} {value:8.2f} {control:8.2f}")
        part, name, value, control = max(against, key=lambda row: row[2])
        goal("slowest row against the old build", value, 1.05, note=f"{part}: {name}, control {control:.2f}")
    print("\nGoals" + (" (not judged: --quick runs tiny areas)" if quick else ""))
    print(f"  {'goal':46} {'measured':>9} {'limit':>9}   verdict")
    for label, value, limit, at_least, note in goals:
        met = value >= limit if at_least else value <= limit
        verdict = "-" if quick else "ok" if met else "MISSED"
        bound = f"{'>=' if at_least else '<='} {limit:g}"
        print(f"  {label:46} {value:9.2f} {bound:>9}   {verdict}{'  (' + note + ')' if note else ''}")


def listing(target, backing, *options):
    if os.path.exists(f"{backing}/FILES.BBS"):
        os.remove(f"{backing}/FILES.BBS")
    subprocess.run([klangix, f"{target}/", *options], stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, check=True)
    with open(f"{backing}/FILES.BBS", "rb") as f:
        return f.read()


def answered(point):
    """Requests the share has answered since it was mounted."""
    return int(os.getxattr(point, "user.slowfs.requests"))


def make_tree(name, directories):
    """`directories` directories of five modules and other files each (85 %
    modules, as in the areas), in groups of 100 below the root; their
    sizes are sparse 16 KiB, of which only the headers are data."""
    root = os.path.join(work, name)
    for i in range(directories):
        path = os.path.join(root, f"g{i // 100:02d}", f"d{i:04d}")
        os.makedirs(path)
        subprocess.run([make_area, path, "--count", "5", "--start", str(5 * i + 1), "--names", "mixed",
                        "--size", "16384"], check=True)
    os.sync()
    return root


def tree_commands(root):
    return {
        "klangix --tree": f"{klangix} --tree {root}/ </dev/null >/dev/null",
        "klangix --tree --jobs=1": f"{klangix} --tree --jobs=1 {root}/ </dev/null >/dev/null",
        "floor --tree": f"{floor} --tree {root} >/dev/null",
    }


def tree_peak_kib(root):
    subprocess.run(f"find {shlex.quote(root)} -name FILES.BBS -delete", shell=True, check=True)
    r = subprocess.run(["/usr/bin/time", "-v", klangix, "--tree", f"{root}/"], stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, check=True)
    for line in r.stderr.splitlines():
        if "Maximum resident set size" in line:
            return int(line.split(":")[1])
    return -1


def tree_lists(root):
    """Every list of the tree, by path, as bytes."""
    lists = {}
    for folder, _, files in os.walk(root):
        if "FILES.BBS" in files:
            with open(os.path.join(folder, "FILES.BBS"), "rb") as f:
                lists[os.path.relpath(folder, root)] = f.read()
    return lists


def mount_share(backing, point, what):
    """`backing` mounted with slowfs at `point` (made here) at the tree's
    delay; False, with a note saying why `what` is skipped, where it cannot
    be."""
    os.makedirs(point)
    if not os.path.exists(slowfs) or not os.path.exists("/dev/fuse"):
        print(f"\n{what} on the share: skipped, no slowfs or no /dev/fuse")
        return False
    mount = f"{slowfs} {shlex.quote(backing)} {shlex.quote(point)} --delay={tree_share_delay}"
    mounted = subprocess.run(mount, shell=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if mounted.returncode != 0 or point not in mounts_under(point):
        print(f"\n{what} on the share: skipped, mounting failed: {mounted.stderr.strip()}")
        return False
    return True


def measure_tree():
    """A file base of many small directories: klangix --tree against the
    floor walking the tree and doing the same reads one after another,
    warm, with every page of the tree dropped before each run, and on the
    share. Every list is removed before each run."""
    root = make_tree("tree", tree_dirs)
    clear = f"find {shlex.quote(root)} -name FILES.BBS -delete"
    label = f"{5 * tree_dirs:,} files in {tree_dirs:,} directories"
    warm = measure("tree-warm", root, tree_commands(root), prepare=clear, run_count=max(1, runs // 2))
    show(f"{label}, warm", warm)
    cold = measure("tree-cold", root, tree_commands(root), prepare=f"{clear} && {evict} {root}",
                   warmup=0 if quick else 1, run_count=cold_runs)
    show(f"{label}, every page of the tree dropped before each run", cold)
    peak = tree_peak_kib(root)
    print(f"  peak memory of klangix --tree: {peak / 1024:.1f} MiB")
    goal(f"tree warm: klangix / floor", ratio(warm, "klangix --tree", "floor --tree"), 0.90)
    goal(f"tree cold: klangix / floor", ratio(cold, "klangix --tree", "floor --tree"), 0.25)
    goal(f"tree: peak memory (MiB)", peak / 1024, 16)
    subprocess.run(clear, shell=True, check=True)
    subprocess.run([klangix, "--tree", "--jobs=1", f"{root}/"], stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, check=True)
    expected = tree_lists(root)
    point = os.path.join(work, "tree-mount")
    try:
        if not mount_share(root, point, "The tree"):
            return
        # Once, so that the timed runs meet names seen before whose entries
        # have expired, as the later runs on the share of one area do.
        subprocess.run(f"{klangix} --tree {point}/ </dev/null >/dev/null", shell=True, check=True)
        cmds = tree_commands(point)
        share = measure("tree-share", root, {"klangix --tree": cmds["klangix --tree"]}, prepare=clear,
                        warmup=0, round_count=1, run_count=1 if quick else 3)
        share.update(measure("tree-share-floor", root, {"floor --tree": cmds["floor --tree"]}, prepare=clear,
                             warmup=0, round_count=1, run_count=1))
        show(f"{label} on a share answering after {tree_share_delay} ms", share)
        print(f"  {'floor / klangix':34} {ratio(share, 'floor --tree', 'klangix --tree'):8.2f}")
        goal(f"tree on the {tree_share_delay} ms share: floor / klangix",
             ratio(share, "floor --tree", "klangix --tree"), 25, at_least=True)
        subprocess.run(clear, shell=True, check=True)
        subprocess.run(f"{klangix} --tree {point}/ </dev/null >/dev/null", shell=True, check=True)
        if tree_lists(root) != expected:
            print("  the lists written through the share differ from those written beside it")
            sys.exit(1)
        print("  the lists written through the share are those written on the tree itself")
    finally:
        unmount(point)
        shutil.rmtree(root, ignore_errors=True)


def measure_parent():
    """A run of one small area, typed as it is named, inside a parent of
    100,000 long names against the same area inside a small parent: warm,
    and on the 1 ms share, where every request it makes is counted. A
    scheduler running klangix area by area pays this for each area."""
    entries = 100 if quick else 100000
    big, little = os.path.join(work, "parent-big"), os.path.join(work, "parent-small")
    subprocess.run([make_area, big, "--count", "0", "--extra-entries", str(entries), "--extra-names", "long"],
                   check=True)
    os.makedirs(little)
    for parent in (big, little):
        subprocess.run([make_area, os.path.join(parent, "area"), "--count", "1", "--names", "mixed"], check=True)
    cmds = {
        f"klangix, parent of {entries:,}": f"{klangix} {big}/area/ </dev/null >/dev/null",
        "klangix, small parent": f"{klangix} {little}/area/ </dev/null >/dev/null",
    }
    times = measure("parent", os.path.join(big, "area"), cmds, prepare=f"rm -f {little}/area/FILES.BBS")
    show(f"one area of one file inside a parent of {entries:,} entries and inside a small one, warm", times)
    value = ratio(times, f"klangix, parent of {entries:,}", "klangix, small parent")
    print(f"  {'big parent / small parent':34} {value:8.2f}")
    goal(f"area in a parent of {entries:,}: / small parent", value, 1.5)
    point = os.path.join(work, "parent-mount")
    try:
        if not mount_share(big, point, "The parent"):
            return
        # Names seen once, their entries expired since, as for a scheduler's
        # runs one after the other.
        listing(point + "/area", big + "/area")
        before = answered(point)
        listing(point + "/area", big + "/area")
        requests = answered(point) - before
        print(f"  requests to the {tree_share_delay} ms share for one run inside the parent of {entries:,}: {requests}")
        goal(f"area in a parent of {entries:,}, {tree_share_delay} ms share: requests", requests, 20)
    finally:
        unmount(point)
        shutil.rmtree(big, ignore_errors=True)


# The endings of the eight formats, as the bench's modules have them.
MODULE_ENDINGS = (".mod", ".xm", ".s3m", ".stm", ".mtm", ".669", ".dmf", ".nst")


def packed_forms(corpus_rar):
    """Every form --packed reads: its name, the ending of the module it
    holds (None: any), and how it is made from the module's file name and
    the packed file's path without its ending, as the command and the file
    its output goes to (None: the command writes the file itself). RAR is
    the fuzz corpus's stored RAR, copied whatever the module (Debian has
    no tool that writes one); it holds a MOD."""
    return [
        ("gz", None, lambda member, out: (["gzip", "-c", member], f"{out}{ending(member)}.gz")),
        ("MGZ", ".mod", lambda member, out: (["gzip", "-n", "-c", member], f"{out}.MGZ")),
        ("xz", None, lambda member, out: (["xz", "-c", member], f"{out}{ending(member)}.xz")),
        ("bz2", None, lambda member, out: (["bzip2", "-c", member], f"{out}{ending(member)}.bz2")),
        ("zst", None, lambda member, out: (["zstd", "-q", "-c", member], f"{out}{ending(member)}.zst")),
        ("zip stored", None, lambda member, out: (["zip", "-q", "-0", f"{out}.ZIP", member], None)),
        ("zip deflate", None, lambda member, out: (["zip", "-q", f"{out}.ZIP", member], None)),
        ("zip bzip2", None, lambda member, out: (["zip", "-q", "-Z", "bzip2", f"{out}.ZIP", member], None)),
        ("MDZ", ".mod", lambda member, out: (["zip", "-q", f"{out}.MDZ", member], None)),
        ("XMZ", ".xm", lambda member, out: (["zip", "-q", f"{out}.XMZ", member], None)),
        ("S3Z", ".s3m", lambda member, out: (["zip", "-q", f"{out}.S3Z", member], None)),
        ("7z", None, lambda member, out: (["7z", "a", "-bd", f"{out}.7Z", member], None)),
        ("7z PPMd", None, lambda member, out: (["7z", "a", "-bd", "-m0=PPMd", f"{out}.7Z", member], None)),
        ("7z solid bzip2", None,
         lambda member, out: (["7z", "a", "-bd", "-m0=BZip2", "-ms=on", f"{out}.7Z", member], None)),
        ("lha", None, lambda member, out: (["lha", "-aq", f"{out}.LZH", member], None)),
        ("tar", None, lambda member, out: (["tar", "cf", f"{out}.TAR", member], None)),
        ("tgz", None, lambda member, out: (["tar", "czf", f"{out}.TGZ", member], None)),
        ("tar.xz", None, lambda member, out: (["tar", "cJf", f"{out}.tar.xz", member], None)),
        ("rar", None, lambda member, out: (["cat", corpus_rar], f"{out}.RAR")),
    ]


def ending(name):
    return os.path.splitext(name)[1]


def make_packed(name, count):
    """`count` packed files made from the bench's own modules, each holding
    one, the forms --packed reads taken in turn; the packing runs on every
    core. Returns the area and the form of each packed file by name."""
    # Enough of each format for the zipped forms in a tiny area too.
    source = make(name + "-modules", "--count", str(max(200, min(count, 5000))), "--names", "mixed")
    corpus = os.path.join(work, name + "-corpus")
    subprocess.run([make_area, corpus, "--fuzz-corpus"], stdout=subprocess.DEVNULL, check=True)
    corpus_rar = os.path.join(work, name + ".rar")
    with open(os.path.join(corpus, "packed", "input-1"), "rb") as f, open(corpus_rar, "wb") as out:
        out.write(f.read()[1:])  # without the fuzz target's selector byte
    shutil.rmtree(corpus)
    modules = sorted(n for n in os.listdir(source) if n.lower().endswith(MODULE_ENDINGS))
    by_ending = {e: [n for n in modules if n.lower().endswith(e)] for e in MODULE_ENDINGS}
    area = os.path.join(work, name)
    os.makedirs(area)
    forms = packed_forms(corpus_rar)
    jobs, form_of, taken = [], {}, {}
    for i in range(count):
        form, needs, how = forms[i % len(forms)]
        pool = by_ending[needs] if needs else modules
        member = pool[taken.get(needs, 0) % len(pool)]
        taken[needs] = taken.get(needs, 0) + 1
        # The module's own style of name (S00012, s00012, a rather long
        # ...), numbered by the packed file.
        stem = re.sub(r"\d{5}$", f"{i:05d}", os.path.splitext(member)[0])
        args, to = how(member, os.path.join(area, stem))
        jobs.append((args, to))
        holds_mod = form == "rar" or member.lower().endswith((".mod", ".nst"))
        form_of[os.path.basename(to or args[-2])] = (form, holds_mod)

    def pack(job):
        args, to = job
        with open(to, "wb") if to else open(os.devnull, "wb") as out:
            subprocess.run(args, cwd=source, stdout=out, stderr=subprocess.PIPE, check=True)

    with ThreadPoolExecutor(max_workers=len(os.sched_getaffinity(0))) as pool:
        list(pool.map(pack, jobs))
    shutil.rmtree(source)
    os.remove(corpus_rar)
    os.sync()
    return area, form_of


def xmp_loaded(area, form_of):
    """How many of the packed files xmp --load-only loads, by form. Of the
    bench's modules, which are headers and filler, it loads the MODs (and
    NSTs) alone: a form it reads shows as all of those loaded."""
    files = sorted(os.path.join(area, n) for n in form_of)
    r = subprocess.run(["xmp", "--load-only", *files], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, text=True, errors="replace")
    loaded, current = {}, None
    for line in r.stderr.splitlines():
        m = re.match(r"Loading (.*) \(\d+ of \d+\)$", line)
        if m:
            current = os.path.basename(m.group(1))
        elif current and line.startswith("Module name"):
            loaded[form_of[current][0]] = loaded.get(form_of[current][0], 0) + 1
            current = None
        elif current and line.startswith("xmp: "):
            current = None
    return loaded


def list_lines(area, command):
    if os.path.exists(f"{area}/FILES.BBS"):
        os.remove(f"{area}/FILES.BBS")
    subprocess.run(command, shell=True, check=True)
    with open(f"{area}/FILES.BBS", "rb") as f:
        return f.read().count(b"\r\n")


def measure_packed():
    """An area of packed files, one module in each, in every form --packed
    reads taken in turn: klangix --packed against the packed floor and
    against xmp loading the same files in one run, warm and with the
    area's pages dropped before each run."""
    began = time.monotonic()
    area, form_of = make_packed("packed", packed_count)
    print(f"\nThe packed area: {packed_count:,} files made in {time.monotonic() - began:.1f} s")
    cmds = {
        "klangix --packed": f"{klangix} --packed {area}/ </dev/null >/dev/null",
        "packed floor": f"{packed_floor} {area} </dev/null >/dev/null",
        # One run over all the files, as a player's list is loaded; the
        # prepare step has removed the list, so the names are the packed
        # files alone.
        "xmp --load-only": f"xmp --load-only {area}/* </dev/null >/dev/null 2>&1",
    }
    label = f"{packed_count:,} packed files, {len(packed_forms(''))} forms in turn"
    warm = measure("packed-warm", area, cmds, run_count=max(1, runs // 2))
    show(f"{label}, warm", warm)
    cold = measure("packed-cold", area, cmds, prepare=f"{evict} {area}", warmup=0 if quick else 1,
                   run_count=cold_runs)
    show(f"{label}, the area's pages dropped before each run", cold)
    for kind, times in (("warm", warm), ("cold", cold)):
        print(f"  {kind}: {'klangix --packed / packed floor':34} "
              f"{ratio(times, 'klangix --packed', 'packed floor'):8.2f}")
        print(f"  {kind}: {'xmp --load-only / klangix --packed':34} "
              f"{ratio(times, 'xmp --load-only', 'klangix --packed'):8.2f}")
    peak = peak_kib(area, options=("--packed",))
    print(f"  peak memory of klangix --packed: {peak / 1024:.1f} MiB")
    # Not fatal: the floor names a module by its name alone, the program
    # also by its bytes.
    listed = list_lines(area, cmds["klangix --packed"])
    found = list_lines(area, cmds["packed floor"])
    print(f"  lines: klangix --packed {listed}, packed floor {found} of {packed_count} packed files"
          + ("" if listed == found else "  -- THEY DIFFER"))
    loaded = xmp_loaded(area, form_of)
    holding = {}
    for form, holds_mod in form_of.values():
        holding[form] = holding.get(form, 0) + holds_mod
    print(f"  xmp --load-only loaded {sum(loaded.values())} of {packed_count}, {sum(holding.values())} of them"
          " holding a MOD (loaded/holding a MOD, by form): "
          + ", ".join(f"{form} {loaded.get(form, 0)}/{n}" for form, n in holding.items()))
    goal(f"packed {packed_count:,} warm: klangix / packed floor", ratio(warm, "klangix --packed", "packed floor"),
         0.5)
    goal(f"packed {packed_count:,} cold: klangix / packed floor", ratio(cold, "klangix --packed", "packed floor"),
         0.35)
    goal(f"packed {packed_count:,} warm: xmp --load-only / klangix", ratio(warm, "xmp --load-only",
                                                                          "klangix --packed"), 50, at_least=True)
    goal(f"packed {packed_count:,}: peak memory (MiB)", peak / 1024, 32)
    shutil.rmtree(area, ignore_errors=True)


if tree_only:
    measure_tree()
    print_goals()
    sys.exit(0)
if "--parent-only" in sys.argv[3:]:
    measure_parent()
    print_goals()
    sys.exit(0)
if "--packed-only" in sys.argv[3:]:
    measure_packed()
    print_goals()
    sys.exit(0)

# The three warm sizes: a few files, a middling area, the most a list takes.
few, some, many = (5, 10, 20) if quick else (100, 500, 5000)
results = {}
sequential = None
for n in (few, some, many):
    area = make(f"area{n}", "--count", str(n), "--names", "mixed")
    if sequential is None:
        sequential = sequential_option(area)
    results[n] = measure(f"area{n}", area, commands(area, sequential=sequential))
    show(f"{n} files, mixed names", results[n])
    print(f"  peak memory: {peak_kib(area) / 1024:.1f} MiB")
    # The area holds the eight classic formats and other files only: the
    # further formats must not cost a single system call there. Counted on
    # one thread: with the read-ahead the allocator's own calls change from
    # run to run with the number of threads it gets to serve.
    one = sequential.split()
    plain, more = system_calls(area, *one), system_calls(area, *one, "--more-formats")
    # The list goes record by record while a write costs no wait, else in
    # pieces: on a busy machine one of the first writes may wait (the
    # journal), and the writes and the timing of them (getrusage) then
    # differ from run to run either way (measured: 2 runs in 25).
    for counts in (plain, more):
        counts.pop("write", None)
        counts.pop("getrusage", None)
    if plain != more:
        print(f"  system calls differ with --more-formats: {plain} against {more}")
        sys.exit(1)
    print(f"  system calls{' with ' + one[0] if one else ''}: {sum(plain.values())}, the same with --more-formats")

many_area = os.path.join(work, f"area{many}")

# What the hardening of the release builds costs: the same program built
# with the flags it had before (no fortification, stack protector, stack
# clash protection, CET, nor binding at start), on the largest warm area.
previous = os.environ.get("KLANGIX_BENCH_PREVIOUS")
if previous:
    hardening = {
        "klangix": f"{klangix} {many_area}/ </dev/null >/dev/null",
        "klangix, previous flags": f"{previous} {many_area}/ </dev/null >/dev/null",
    }
    if sequential:
        hardening["klangix --jobs=1"] = f"{klangix} {sequential}{many_area}/ </dev/null >/dev/null"
        hardening["klangix --jobs=1, previous flags"] = f"{previous} {sequential}{many_area}/ </dev/null >/dev/null"
    times = measure(f"hardening{many}", many_area, hardening)
    show(f"{many} files warm: the hardened build against the previous flags", times)
    for name in [n for n in hardening
                 if not n.endswith(", previous flags") and not n.endswith(OLD) and not n.endswith(AGAIN)]:
        print(f"  {name + ' / previous flags':34} {ratio(times, name, name + ', previous flags'):8.2f}")
many_peak = peak_kib(many_area)
if sequential:
    goal(f"warm {many}: klangix --jobs=1 / floor", ratio(results[many], "klangix --jobs=1", "floor"), 1.10)
goal(f"warm {many}: klangix / floor", ratio(results[many], "klangix", "floor"), 0.75)
goal(f"warm {few}: klangix / floor", ratio(results[few], "klangix", "floor"), 1.25)

# Large directories: 5000 names match S*.*, all the others are there too.
# The floor without -a stops listing at its 5000th name; floor -a lists and
# keeps every name, as klangix must to name them in 8.3.
# The same again with long names that all share their first letters
# ("Song number 000000 of the long collection.dat", ...): one alias family
# of them all, which a search of S*.* must name.
large_sizes = {"100k": (20, 200), "500k": (20, 1000)} if quick else {"100k": (5000, 95000), "500k": (5000, 495000)}
large_sizes.update({key + " long": size for key, size in large_sizes.items()})
large_times, large_peaks, large_entries = {}, {}, {}
for key, (count, extra) in large_sizes.items():
    area = make(f"big{key.replace(' ', '-')}", "--count", str(count), "--names", "upper", "--extra-entries", str(extra),
                "--extra-names", "long" if key.endswith(" long") else "short")
    large_entries[key] = count + extra
    cmds = commands(area, "S*.*", "s", with_file=False)
    cmds["floor -a"] = f"{floor} -a --prefix s {area} >/dev/null"
    if key.startswith("500k"):
        # A run reads half a million entries: fewer runs, and no terminal.
        cmds = {name: cmds[name] for name in ("klangix", "floor", "floor -a")}
        large_times[key] = measure(f"big{key}", area, cmds, run_count=max(1, runs // 2))
    else:
        large_times[key] = measure(f"big{key}", area, cmds)
    show(f"{large_entries[key]:,} entries{', long names' if key.endswith(' long') else ''},"
         f" {count} of them matching S*.*", large_times[key])
    large_peaks[key] = peak_kib(area, "S*.*")
    print(f"  peak memory: {large_peaks[key] / 1024:.1f} MiB")
    print(f"  {'klangix / floor -a':34} {ratio(large_times[key], 'klangix', 'floor -a'):8.2f}")
    # The area is not needed again: half a million names would only slow
    # the removal of the work folder at the end.
    shutil.rmtree(area)
t100k, t500k = large_times["100k"], large_times["500k"]
n100k, n500k = large_entries["100k"], large_entries["500k"]
growth = median(t500k["klangix"]) / median(t100k["klangix"])
print(f"\n  klangix t({n500k:,}) / t({n100k:,}) entries: {growth:.2f}, "
      f"floor -a: {median(t500k['floor -a']) / median(t100k['floor -a']):.2f}")
goal(f"{n100k:,} entries: klangix / floor -a", ratio(t100k, "klangix", "floor -a"), 1.10)
goal(f"{n500k:,} entries: klangix / floor -a", ratio(t500k, "klangix", "floor -a"), 1.20)
goal(f"klangix t({n500k:,}) / t({n100k:,})", growth, 5.5)
goal(f"peak memory, {many} files (MiB)", many_peak / 1024, 4)
goal(f"peak memory, {n100k:,} entries (MiB)", large_peaks["100k"] / 1024, 8)
goal(f"peak memory, {n500k:,} entries (MiB)", large_peaks["500k"] / 1024, 40)
for key, limit, memory in (("100k long", 1.10, 8), ("500k long", 1.20, 40)):
    label = f"{large_entries[key]:,} entries, long names sharing their first letters"
    goal(f"{label}: klangix / floor -a", ratio(large_times[key], "klangix", "floor -a"), limit)
    goal(f"{label}: peak memory (MiB)", large_peaks[key] / 1024, memory)

small_count = 10 if quick else 500
small = make("small4k", "--count", str(small_count), "--names", "upper", "--size", "4096", "--start", "9")
large = make("large4m", "--count", str(small_count), "--names", "upper", "--size", "4194304", "--start", "9")
small_times = measure("small4k", small, {"klangix": commands(small)["klangix"]})
large_times_4m = measure("large4m", large, {"klangix": commands(large)["klangix"]})

t_many, t_some = results[many], results[some]
print(f"\nTargets at {many} files")
rows = [
    ("klangix-pty / floor-console-pty", ratio(t_many, "klangix-pty", "floor-console-pty"), "<= 1.15"),
    ("klangix / floor", ratio(t_many, "klangix", "floor"), "<= 1.35"),
    (f"klangix t({many}) / t({some})", median(t_many["klangix"]) / median(t_some["klangix"]), "<= 11"),
    (f"floor t({many}) / t({some})", median(t_many["floor"]) / median(t_some["floor"]), "(about 8.4)"),
    ("file -b / klangix", ratio(t_many, "file", "klangix"), ">= 20"),
    (f"{small_count} x 4 MiB / {small_count} x 4 KiB",
     median(large_times_4m["klangix"]) / median(small_times["klangix"]), "about 1"),
]
for label, value, target in rows:
    print(f"  {label:34} {value:8.2f}   {target}")


def curve_commands(area, pin=""):
    """klangix at each --jobs value and at its default, and the floor, all
    behind `pin`. Without --jobs only the default and the floor."""
    cmds = {}
    if sequential:
        for jobs in jobs_curve:
            cmds[f"klangix --jobs={jobs}"] = f"{pin}{klangix} --jobs={jobs} {area}/ </dev/null >/dev/null"
    cmds["klangix"] = f"{pin}{klangix} {area}/ </dev/null >/dev/null"
    cmds["floor"] = f"{pin}{floor} {area} </dev/null >/dev/null"
    return cmds


def show_curve(label, times):
    show(label, times)
    for name, a, b in (("klangix / floor", "klangix", "floor"),
                       ("klangix --jobs=1 / floor", "klangix --jobs=1", "floor"),
                       ("floor / klangix", "floor", "klangix")):
        if a in times and b in times:
            print(f"  {name:34} {ratio(times, a, b):8.2f}")
    if "klangix --jobs=1" in times:
        slowest = slowest_against_one(times)
        print(f"  {'slowest against --jobs=1':34} {slowest[1]:8.2f}   ({slowest[0]})")


def slowest_against_one(times):
    """The klangix row slowest against --jobs=1: its name and the ratio."""
    others = [name for name in times
              if name.startswith("klangix") and name != "klangix --jobs=1" and not name.endswith((OLD, AGAIN))]
    worst = max(others, key=lambda name: median(times[name]))
    return worst, ratio(times, worst, "klangix --jobs=1")


# What the making of the areas left unwritten could not be dropped.
os.sync()
pin = two_cores()
curves = {}
for cores, prefix in (("all cores", ""), ("2 cores", pin)):
    if prefix is None:
        print("\nThis machine lets this process use fewer than two cores: the 2-core rows are left out.")
        continue
    where = f"on {cores}" + (f" ({prefix.strip()})" if prefix else "")
    warm = measure(f"warm-{cores}", many_area, curve_commands(many_area, prefix))
    show_curve(f"{many} files, warm, {where}", warm)
    cold = measure(f"cold-{cores}", many_area, curve_commands(many_area, prefix),
                   prepare=f"{evict} {many_area}", warmup=0 if quick else 1, run_count=cold_runs)
    show_curve(f"{many} files, the area's pages dropped before each run, {where}", cold)
    curves[cores] = (warm, cold)
if "all cores" in curves:
    goal(f"cold {many}: klangix / floor", ratio(curves["all cores"][1], "klangix", "floor"), 0.20)
if "2 cores" in curves:
    warm, cold = curves["2 cores"]
    goal(f"2 cores, cold {many}: klangix / floor", ratio(cold, "klangix", "floor"), 0.30)
    if sequential:
        for kind, times in (("warm", warm), ("cold", cold)):
            worst, value = slowest_against_one(times)
            goal(f"2 cores, {kind}: slowest --jobs / --jobs=1", value, 1.10, note=worst)


def share_plan(delay):
    """Rounds and runs per round of the sequential readers at this delay."""
    ms = float(delay)
    plan = (1, 1) if quick else (3, 2) if ms <= 0.5 else (2, 2) if ms <= 2 else (2, 1)
    return int(share_rounds or plan[0]), int(share_runs or plan[1])


def measure_share(delay, backing, point):
    """The share at one delay. The kernel's FUSE client asks the server for
    the first look-up of each name one after the other within a directory,
    a network client does not: the first run after the mount is timed on
    its own, with a fresh mount before each run. The others run on a mount
    that has seen the names before, with their entries expired (slowfs has
    the kernel keep none): each look-up still goes to the server, but in
    parallel. slowfs counts what it answers, to show that none was taken
    from the kernel's cache."""
    mount = f"{slowfs} {shlex.quote(backing)} {shlex.quote(point)} --delay={delay}"
    mounted = subprocess.run(mount, shell=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if mounted.returncode != 0 or point not in mounts_under(point):
        return f"mounting failed: {mounted.stderr.strip() or mounted.returncode}"
    remount = f"fusermount3 -u {shlex.quote(point)} && {mount}"
    fast_runs = 2 if quick else 5
    plan_rounds, plan_runs = share_plan(delay)
    cmds = read_ahead_commands(point)
    first = measure(f"share{delay}-first", point, {"klangix": cmds["klangix"]}, prepare=remount,
                    warmup=0, round_count=1, run_count=1 if quick else 3, listed_in=backing)
    first_requests = answered(point)
    first.update(measure(f"share{delay}-floor-first", point, {"floor": cmds["floor"]}, prepare=remount,
                         warmup=0, round_count=1, run_count=1, listed_in=backing))
    floor_requests = answered(point)
    times = {f"{name} (first run after the mount)": values for name, values in first.items()}
    start = answered(point)
    fast = measure(f"share{delay}", point, {"klangix": cmds["klangix"]}, warmup=0,
                   round_count=plan_rounds, run_count=fast_runs, listed_in=backing)
    expired_requests = (answered(point) - start) / sum(len(values) for values in fast.values())
    slow = {name: cmds[name] for name in ("klangix --jobs=1", "floor") if name in cmds}
    times.update(fast)
    times.update(measure(f"share{delay}-sequential", point, slow, warmup=0,
                         round_count=plan_rounds, run_count=plan_runs, listed_in=backing))
    show(f"{share_count} files on a share answering after {delay} ms", times)
    first_name = "klangix (first run after the mount)"
    for name, a, b in (("floor / klangix", "floor", "klangix"),
                       ("floor / klangix, first run", "floor", first_name),
                       ("klangix --jobs=1 / floor", "klangix --jobs=1", "floor")):
        if a in times and b in times:
            print(f"  {name:34} {ratio(times, a, b):8.2f}")
    print(f"  requests answered per klangix run: {first_requests} the first after the mount, "
          f"{expired_requests:.0f} the later ones; per floor run: {floor_requests}")
    # Less than the first run asked for: the kernel answered from its cache.
    if expired_requests < first_requests * 0.99:
        print("  the later runs did not reach the share for every name: their entries were not expired")
    least = share_goals.get(float(delay))
    if least:
        goal(f"share at {delay} ms: floor / klangix", ratio(times, "floor", "klangix"), least, at_least=True)
    # The share must pass every byte: the list written through it is
    # the one written on the backing directory itself.
    if listing(point, backing) != listing(backing, backing, *sequential.split()):
        print("  the list written on the share differs from the one written beside it")
        sys.exit(1)
    print("  the list written on the share is the one written on its backing directory")
    unmount(point)
    return None


def read_ahead_commands(area):
    cmds = {
        "klangix": f"{klangix} {area}/ </dev/null >/dev/null",
        "floor": f"{floor} {area} </dev/null >/dev/null",
    }
    if sequential:
        cmds["klangix --jobs=1"] = f"{klangix} {sequential}{area}/ </dev/null >/dev/null"
    return cmds


backing = make("share", "--count", str(share_count), "--names", "mixed")
mount_point = os.path.join(work, "share-mount")
os.makedirs(mount_point)
try:
    skipped = None
    if not os.path.exists(slowfs):
        skipped = "bench/slowfs.c was not built (no libfuse3-dev)"
    elif not os.path.exists("/dev/fuse"):
        skipped = "this machine has no /dev/fuse"
    for delay in [] if skipped else share_delays:
        skipped = measure_share(delay, backing, mount_point)
        if skipped:
            break
    if skipped:
        print(f"\nThe share: skipped, {skipped}")
finally:
    unmount(mount_point)

measure_tree()
measure_parent()
measure_packed()
print_goals()
