#!/usr/bin/env python3
"""bench.py -- times packing and extraction by zrvarn, its peers and the zlib floors.

Every tool runs once per corpus as a warm-up (its output checked against the
corpus), then --rounds times, all tools of an operation interleaved round by
round in a rotating order, so a slow minute of a noisy machine lands on every
tool alike. Each run is one child process, started by measure.cpp (a small
static helper that forks, execs and reports what wait4 saw): wall time, CPU
time and peak resident memory. Before each run its output is removed and dirty
pages are flushed, outside the timing.

The extraction input of a corpus is one archive for all extractors: the one
Info-ZIP's zip made in the warm-up. Each extractor (the floors and the
terminal rows aside) is also timed extracting over the tree it left itself
(operation "extract-over", on book, large and small): the tree is written
untimed by the same tool, flushed, then extracted over. The corpus
"archives" is a folder of real jars and wheels (archives.py), each
extracted by each tool in turn, a round's figures summed over them. The raw
figures go to raw.csv; report.py turns them into results.md and bench.png.

On small, zrvarn also extracts choosing entries (operation "choose": a
selection, -n, -p; see CHOOSING), and on book and small it tests the archive
at one thread and at 8 (operation "test").
"""

import argparse
import csv
import fnmatch
import hashlib
import os
import platform
import shlex
import shutil
import subprocess
import sys
import time
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import archives  # noqa: E402
import corpus  # noqa: E402
import report  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
MEASURE = None  # the measuring helper, set from --bin
FIELDS = ["size", "corpus", "kind", "operation", "tool", "round", "wall_s", "user_s", "sys_s", "cpu_s",
          "maxrss_kib", "output_bytes", "input_bytes", "entries"]


class Tool:
    """One way of packing or extracting: how to call it, and what it is."""

    def __init__(self, name, role, command):
        self.name = name
        self.role = role  # "ours", "scaling" (ours: packing book and small, extracting book, large and small), "peer" or "floor"
        # or "aes" (ours: extracting 7-Zip's AES-256 archive of book, aes_archive_of the reference)
        self.command = command  # (input, output) -> (argv, cwd)


def on_terminal(command, quiet):
    """command run by script(1) on a pseudo-terminal, where zrvarn shows its progress line; quiet adds -q.

    The two rows differ only in the line and its monitoring thread: their difference is its cost."""
    def wrapped(source, target):
        argv, cwd = command(source, target)
        if quiet:
            argv = argv[:1] + ["-q"] + argv[1:]
        return ["script", "-qfec", shlex.join(argv), "/dev/null"], cwd
    return wrapped


def pack_tools(binaries, python, zrvarn):
    def zrvarn_pack(src, out):
        mode = "epub" if os.path.exists(os.path.join(src, "mimetype")) else "zip"
        return [zrvarn, mode, src, out], None

    def bsdtar_pack(src, out):
        return (["bsdtar", "--format", "zip", "--options", "zip:compression-level=9", "-cf", out, "-C", src]
                + sorted(os.listdir(src))), None

    usable = sorted(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else []

    def zrvarn_threads(threads, pinned):
        # ZR_VARN_THREADS set for the child; pinned, it may run on as many of our processors only.
        def command(src, out):
            argv, cwd = zrvarn_pack(src, out)
            pin = ["taskset", "-c", ",".join(str(cpu) for cpu in usable[:threads])] if pinned else []
            return pin + ["env", f"ZR_VARN_THREADS={threads}"] + argv, cwd
        return command

    tools = []
    if zrvarn:
        tools = [Tool("zrvarn", "ours", zrvarn_pack), Tool("zrvarn-1t", "ours", zrvarn_threads(1, False))]
        # 8 threads pinned to 8 processors: the figures the 8-core targets are about.
        if len(usable) >= 8:
            tools.append(Tool("zrvarn-8t", "ours", zrvarn_threads(8, True)))
        # The scaling tables on book and small: 2 and 4 threads, each on as many processors.
        tools += [Tool(f"zrvarn-{n}t", "scaling", zrvarn_threads(n, True)) for n in (2, 4) if n <= len(usable)]
        tools += [Tool("zrvarn-tty", "ours", on_terminal(zrvarn_pack, False)),
                  Tool("zrvarn-tty-q", "ours", on_terminal(zrvarn_pack, True))]
    return tools + [
        Tool("zip", "peer", lambda src, out: (["zip", "-r", "-9", "-X", "-q", out, "."], src)),
        Tool("python", "peer", lambda src, out: ([python, os.path.join(HERE, "pyzip.py"), "pack", src, out], None)),
        Tool("bsdtar", "peer", bsdtar_pack),
        Tool("7zz", "peer", lambda src, out: (["7zz", "a", "-tzip", "-mx9", "-mm=Deflate", "-bso0", "-bsp0", out,
                                               "."], src)),
        Tool("deflate-floor", "floor",
             lambda src, out: ([os.path.join(binaries, "zrvarn_deflate_floor"), src], None)),
    ]


# The password of the AES-256 archive that 7-Zip makes of book for the "aes" rows.
AES_PASSWORD = "bench-password"


def aes_archive_of(reference):
    """Where 7-Zip's AES-256 archive of a corpus lies, beside the reference archive."""
    return reference[:-len(".zip")] + ".aes256.zip"


def extract_tools(binaries, python, zrvarn):
    usable = sorted(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else []

    def zrvarn_extract(zip_, dest):
        return [zrvarn, "unzip", zip_, "-d", dest + "/"], None

    def zrvarn_threads(threads, pinned):
        def command(zip_, dest):
            argv, cwd = zrvarn_extract(zip_, dest)
            pin = ["taskset", "-c", ",".join(str(cpu) for cpu in usable[:threads])] if pinned else []
            return pin + ["env", f"ZR_VARN_THREADS={threads}"] + argv, cwd
        return command

    tools = []
    if zrvarn:
        tools = [Tool("zrvarn", "ours", zrvarn_extract), Tool("zrvarn-tty", "ours", on_terminal(zrvarn_extract, False)),
                 Tool("zrvarn-tty-q", "ours", on_terminal(zrvarn_extract, True)),
                 Tool("zrvarn-1t", "ours", zrvarn_threads(1, False))]
        if len(usable) >= 8:
            tools.append(Tool("zrvarn-8t", "ours", zrvarn_threads(8, True)))
        # The thread scaling rows of extraction, on every corpus.
        tools += [Tool(f"zrvarn-{n}t", "scaling", zrvarn_threads(n, True)) for n in (2, 4) if n <= len(usable)]

        # Encrypted entries: the AES-256 archive of the same tree, at the default count and at one thread,
        # against zrvarn and zrvarn-1t on the unencrypted one.
        def zrvarn_aes(threads):
            def command(zip_, dest):
                env = ["env", f"ZR_VARN_THREADS={threads}"] if threads else []
                return env + [zrvarn, "unzip", "-P", AES_PASSWORD, aes_archive_of(zip_), "-d", dest + "/"], None
            return command
        tools += [Tool("zrvarn-aes256", "aes", zrvarn_aes(None)), Tool("zrvarn-aes256-1t", "aes", zrvarn_aes(1))]
    return tools + [
        Tool("unzip", "peer", lambda zip_, dest: (["unzip", "-q", "-o", zip_, "-d", dest], None)),
        Tool("python", "peer", lambda zip_, dest: ([python, os.path.join(HERE, "pyzip.py"), "unpack", zip_, dest],
                                                   None)),
        Tool("bsdtar", "peer", lambda zip_, dest: (["bsdtar", "-xf", zip_, "-C", dest], None)),
        Tool("7zz", "peer", lambda zip_, dest: (["7zz", "x", "-y", "-bso0", "-bsp0", "-o" + dest, zip_], None)),
        Tool("inflate-floor", "floor",
             lambda zip_, dest: ([os.path.join(binaries, "zrvarn_inflate_floor"), zip_], None)),
        Tool("write-floor", "floor",
             lambda zip_, dest: ([os.path.join(binaries, "zrvarn_inflate_write_floor"), zip_, dest], None)),
    ]


# The ways of choosing entries, on small (operation "choose"): zrvarn unzip
# with a selection, -n into an empty folder and -p, each against the whole
# extraction ("whole") of the same round. (name, arguments after the archive,
# the patterns that leave files out of the tree left, whether a tree is left.)
# The exclusion leaves out 25 of every 500 files of a folder: 95% chosen.
CHOOSING = [
    ("whole", [], [], True),
    ("x95", ["-x", "*/f00[01]?.txt", "*/f002[0-4].txt"], ["*/f00[01]?.txt", "*/f002[0-4].txt"], True),
    ("pattern", ["d*"], [], True),
    ("keep-n", ["-n"], [], True),
    ("stdout-p", None, [], False),
]
# zrvarn test (operation "test") on book and small, at one thread and at 8 (pinned when there are 8 processors).
TEST_THREADS = (1, 8)


# The decoders of each method, on one 7-Zip archive of a corpus per method
# (name, 7zz's -mm switch): deflate, through zlib's inflate, is the yardstick.
# PPMd is also decoded by 7-Zip itself on one thread ("ppmd-7zz": 7zz t,
# which decodes and checks every entry and writes nothing, as the floor).
# At -mx9 7-Zip gives every PPMd entry past 8 MiB the largest model, 256 MiB.
DECODE_METHODS = [("deflate", "Deflate"), ("deflate64", "Deflate64"), ("ppmd", "PPMd")]
DECODE_PEERS = {"ppmd-7zz": "ppmd"}


class Failure(Exception):
    pass


def run(argv, cwd, log_path):
    """Runs one child through the measuring helper: wall, user and system seconds, peak RSS in KiB."""
    figures_path = log_path + ".figures"
    with open(log_path, "wb") as log:
        done = subprocess.run([MEASURE, figures_path] + argv, cwd=cwd, stdin=subprocess.DEVNULL, stdout=log,
                              stderr=subprocess.STDOUT)
    if done.returncode == 0:
        with open(figures_path) as stream:
            wall, user, system, rss, status = stream.read().split()
    if done.returncode != 0 or status != "0":
        with open(log_path, "rb") as log:
            tail = log.read()[-2000:].decode(errors="replace")
        raise Failure(f"{' '.join(argv)} failed:\n{tail}")
    return {"wall_s": float(wall), "user_s": float(user), "sys_s": float(system),
            "cpu_s": float(user) + float(system), "maxrss_kib": int(rss)}


def remove(path):
    if os.path.isdir(path) and not os.path.islink(path):
        shutil.rmtree(path)
    elif os.path.lexists(path):
        os.remove(path)


def tree_of(root, with_digests):
    """Relative path of every file below root -> (size, digest or None)."""
    files = {}
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            digest = None
            if with_digests:
                with open(path, "rb") as stream:
                    digest = hashlib.file_digest(stream, "sha1").hexdigest()
            files[os.path.relpath(path, root)] = (os.path.getsize(path), digest)
    return files


def check_archive(path, expected, tool):
    """The archive holds exactly the corpus' files, with their sizes, and its CRCs hold."""
    with zipfile.ZipFile(path) as archive:
        found = {}
        for info in archive.infolist():
            name = info.filename[2:] if info.filename.startswith("./") else info.filename
            if not info.is_dir():
                found[name] = info.file_size
        bad = archive.testzip()
    wanted = {name: size for name, (size, _) in expected.items()}
    if found != wanted:
        missing = sorted(set(wanted) - set(found))[:5]
        extra = sorted(set(found) - set(wanted))[:5]
        raise Failure(f"{tool}: the archive does not hold the corpus (missing {missing}, extra {extra})")
    if bad is not None:
        raise Failure(f"{tool}: entry {bad} fails its CRC-32 check")
    return len(found)


def check_tree(dest, expected, with_digests, tool):
    found = tree_of(dest, with_digests)
    if found != expected:
        differ = sorted(name for name in set(found) | set(expected) if found.get(name) != expected.get(name))
        raise Failure(f"{tool}: the extracted tree differs from the corpus, e.g. {differ[:5]}")


def probe_zrvarn(zrvarn, work):
    """zrvarn's path when its zip and unzip commands work on a two-file tree, else None with the reason."""
    if not os.access(zrvarn, os.X_OK):
        return None, f"{zrvarn} is not built"
    probe = os.path.join(work, "probe")
    remove(probe)
    os.makedirs(os.path.join(probe, "src", "dir"))
    for name, data in (("top.txt", b"top\n"), (os.path.join("dir", "inner.txt"), b"inner\n" * 100)):
        with open(os.path.join(probe, "src", name), "wb") as stream:
            stream.write(data)
    try:
        run([zrvarn, "zip", os.path.join(probe, "src"), os.path.join(probe, "p.zip")], None,
            os.path.join(probe, "log"))
        with zipfile.ZipFile(os.path.join(probe, "p.zip")) as archive:
            if sorted(archive.namelist()) != ["dir/inner.txt", "top.txt"]:
                return None, f"zrvarn zip wrote {archive.namelist()}"
        os.makedirs(os.path.join(probe, "dest"))
        run([zrvarn, "unzip", os.path.join(probe, "p.zip"), "-d", os.path.join(probe, "dest") + "/"], None,
            os.path.join(probe, "log"))
        if not os.path.isfile(os.path.join(probe, "dest", "dir", "inner.txt")):
            return None, "zrvarn unzip did not write dir/inner.txt"
    except (Failure, OSError, zipfile.BadZipFile) as error:
        return None, f"zrvarn does not pack and extract yet ({str(error).splitlines()[0]})"
    finally:
        remove(probe)
    return zrvarn, None


class Bench:
    def __init__(self, args, binaries, zrvarn):
        self.args = args
        self.binaries = binaries
        self.work = os.path.join(args.out, "work")
        self.rows = []
        self.zrvarn = zrvarn
        self.pack = pack_tools(binaries, args.python, zrvarn)
        self.extract = extract_tools(binaries, args.python, zrvarn)
        self.log = os.path.join(self.work, "last-run.log")
        self.archives_note = None  # what the corpus of real archives held, once timed

    def say(self, text):
        print(text, file=sys.stderr, flush=True)

    def record(self, name, kind, operation, tool, round_, figures, output_bytes, input_bytes, entries):
        self.rows.append(dict(size=self.args.size, corpus=name, kind=kind, operation=operation, tool=tool.name,
                              round=round_, output_bytes=output_bytes, input_bytes=input_bytes, entries=entries,
                              **figures))

    def timed(self, tool, source, output, prepare):
        remove(output)
        prepare(output)
        os.sync()
        argv, cwd = tool.command(source, output)
        return run(argv, cwd, self.log)

    def corpus(self, name, kind, parameters, root):
        scaling = kind in ("tiny", "single", "one-large")
        # The scaling sets measure zrvarn against the floors only; zip still
        # makes their extraction input, untimed.
        pack = [t for t in self.pack if not scaling or t.role != "peer"]
        # The thread scaling rows of packing are made on book and small.
        pack = [t for t in pack if t.role != "scaling" or kind in ("book", "small")]
        if self.args.extract_only:
            pack = []
        extract = [t for t in self.extract if not scaling or t.role not in ("peer", "scaling")]
        extract = [t for t in extract if t.role != "aes" or kind == "book"]
        if kind == "one-large":
            # zrvarn at 1, 2, 4, 8 and the default count against the floors and cp of the same file.
            pack = []
            source = os.path.join(root, "file.dat")
            extract = [t for t in self.extract if t.role in ("ours", "scaling", "floor") and
                       not t.name.startswith("zrvarn-tty")]
            extract.append(Tool("cp", "floor", lambda zip_, dest: (["cp", source, os.path.join(dest, "file.dat")],
                                                                   None)))
        info_zip = next(t for t in self.pack if t.name == "zip")
        # Hashing a million files would take longer than extracting them.
        with_digests = parameters.get("files", 0) <= 100000
        expected = tree_of(root, with_digests)
        input_bytes = sum(size for size, _ in expected.values())
        self.say(f"== {name}: {len(expected)} files, {input_bytes / 1048576:.1f} MiB")
        archive_of = {t.name: os.path.join(self.work, f"{name}.{t.name}.zip") for t in pack}
        reference = os.path.join(self.work, f"{name}.zip")
        if info_zip not in pack:
            self.timed(info_zip, root, reference, lambda out: None)
            check_archive(reference, expected, info_zip.name)

        # Warm-up: every packer once, its archive checked; zip's archive is kept
        # as the one every extractor reads.
        sizes = {}
        for tool in pack:
            figures = self.timed(tool, root, archive_of[tool.name], lambda out: None)
            if tool.role != "floor":
                check_archive(archive_of[tool.name], expected, tool.name)
                sizes[tool.name] = os.path.getsize(archive_of[tool.name])
            self.record(name, kind, "pack", tool, 0, figures, sizes.get(tool.name, ""), input_bytes, len(expected))
        if info_zip in pack:
            os.replace(archive_of["zip"], reference)
        for tool in pack:
            remove(archive_of[tool.name])
        for round_ in range(1, self.args.rounds + 1):
            for tool in rotated(pack, round_):
                figures = self.timed(tool, root, archive_of[tool.name], lambda out: None)
                self.record(name, kind, "pack", tool, round_, figures, sizes.get(tool.name, ""), input_bytes,
                            len(expected))
                if tool.role != "floor" and os.path.getsize(archive_of[tool.name]) != sizes[tool.name]:
                    raise Failure(f"{tool.name}: archive size changed between runs")
                remove(archive_of[tool.name])
            self.say(f"   pack round {round_}/{self.args.rounds} done")

        if self.args.pack_only:
            remove(reference)
            return
        dest_of = {t.name: os.path.join(self.work, f"{name}.{t.name}.out") for t in extract}
        if any(t.role == "aes" for t in extract):
            # 7-Zip's deflate at its default level, each entry under AES-256 (untimed).
            run(["7zz", "a", "-tzip", "-bso0", "-bsp0", "-p" + AES_PASSWORD, "-mem=AES256",
                 aes_archive_of(reference), "."], root, self.log)
        for tool in extract:
            figures = self.timed(tool, reference, dest_of[tool.name], os.makedirs)
            if tool.name != "inflate-floor":
                check_tree(dest_of[tool.name], expected, with_digests, tool.name)
            remove(dest_of[tool.name])
            self.record(name, kind, "extract", tool, 0, figures, "", os.path.getsize(reference), len(expected))
        for round_ in range(1, self.args.rounds + 1):
            for tool in rotated(extract, round_):
                figures = self.timed(tool, reference, dest_of[tool.name], os.makedirs)
                remove(dest_of[tool.name])
                self.record(name, kind, "extract", tool, round_, figures, "", os.path.getsize(reference),
                            len(expected))
            self.say(f"   extract round {round_}/{self.args.rounds} done")
        if not scaling:
            self.extract_over(name, kind, reference, extract, dest_of, expected, with_digests)
        if self.zrvarn and kind == "small":
            self.choose(name, kind, reference, expected, with_digests)
        if self.zrvarn and kind in ("book", "small"):
            self.test(name, kind, reference, len(expected))
        remove(reference)
        remove(aes_archive_of(reference))
        if (not scaling or kind == "single") and kind != "one-large" and not self.args.extract_only:
            self.decode(name, kind, root, input_bytes, len(expected))

    def archives(self, name, kind, root):
        """Each extractor over every archive of root, one after another, as unzip would be run on a
        folder of jars: a round's figures are the sums over the archives (peak RSS: the largest).

        In the warm-up every tool's tree of every archive is checked against the archive's own list;
        an archive that some tool does not extract as listed is left out of the timed rounds, named."""
        tools = [t for t in self.extract if t.role == "peer" or t.name in ("zrvarn", "zrvarn-1t")]
        dest = os.path.join(self.work, f"{name}.out")
        listed = {}
        for path in sorted(os.path.join(root, entry) for entry in os.listdir(root)):
            with zipfile.ZipFile(path) as archive:
                listed[path] = {info.filename: (info.file_size, None) for info in archive.infolist()
                                if not info.is_dir()}
        left_out = set()
        for tool in tools:
            for path, expected in listed.items():
                try:
                    self.timed(tool, path, dest, os.makedirs)
                    check_tree(dest, expected, False, tool.name)
                except Failure as error:
                    if path not in left_out:
                        self.say(f"   {os.path.basename(path)} left out: {str(error).splitlines()[0][:200]}")
                    left_out.add(path)
                remove(dest)
        chosen = [path for path in listed if path not in left_out]
        if not chosen:
            return
        input_bytes = sum(os.path.getsize(path) for path in chosen)
        entries = sum(len(listed[path]) for path in chosen)
        self.archives_note = f"{len(chosen)} jars and wheels from Debian packages ({len(left_out)} left out)"
        self.say(f"== {name}: {len(chosen)} archives, {entries} files, {input_bytes / 1048576:.1f} MiB")
        for round_ in range(1, self.args.rounds + 1):
            for tool in rotated(tools, round_):
                total = {"wall_s": 0.0, "user_s": 0.0, "sys_s": 0.0, "cpu_s": 0.0, "maxrss_kib": 0}
                for path in chosen:
                    figures = self.timed(tool, path, dest, os.makedirs)
                    remove(dest)
                    for field in ("wall_s", "user_s", "sys_s", "cpu_s"):
                        total[field] += figures[field]
                    total["maxrss_kib"] = max(total["maxrss_kib"], figures["maxrss_kib"])
                self.record(name, kind, "extract", tool, round_, total, "", input_bytes, entries)
            self.say(f"   archives round {round_}/{self.args.rounds} done")

    def extract_over(self, name, kind, reference, extract, dest_of, expected, with_digests):
        """Each extractor over the tree it left: written untimed, flushed (timed() syncs), extracted over."""
        over = [t for t in extract if t.role not in ("floor", "aes") and not t.name.startswith("zrvarn-tty")]

        def tree_by(tool):
            def prepare(dest):
                os.makedirs(dest)
                argv, cwd = tool.command(reference, dest)
                run(argv, cwd, self.log)
            return prepare

        for round_ in range(self.args.rounds + 1):
            for tool in rotated(over, round_):
                figures = self.timed(tool, reference, dest_of[tool.name], tree_by(tool))
                if round_ == 0:
                    check_tree(dest_of[tool.name], expected, with_digests, tool.name + " (over its tree)")
                remove(dest_of[tool.name])
                self.record(name, kind, "extract-over", tool, round_, figures, "", os.path.getsize(reference),
                            len(expected))
            if round_ > 0:
                self.say(f"   extract-over round {round_}/{self.args.rounds} done")

    def choose(self, name, kind, reference, expected, with_digests):
        """zrvarn unzip choosing entries each way of CHOOSING, into an empty folder, interleaved with the whole extraction."""
        tools = []
        for label, arguments, left_out, writes in CHOOSING:
            def command(zip_, dest, arguments=arguments):
                if arguments is None:  # -p: the bytes to the null device, nothing written below dest
                    return ["sh", "-c", 'exec "$0" unzip -p "$1" >/dev/null', self.zrvarn, zip_], None
                return [self.zrvarn, "unzip", "-q", zip_, "-d", dest + "/"] + arguments, None
            tools.append((Tool(label, "ours", command), left_out, writes))
        dest = os.path.join(self.work, f"{name}.choose.out")
        for round_ in range(self.args.rounds + 1):
            for tool, left_out, writes in rotated(tools, round_):
                figures = self.timed(tool, reference, dest, os.makedirs)
                if round_ == 0 and writes:
                    chosen = {path: value for path, value in expected.items()
                              if not any(fnmatch.fnmatchcase(path, pattern) for pattern in left_out)}
                    check_tree(dest, chosen, with_digests, f"zrvarn {tool.name}")
                remove(dest)
                self.record(name, kind, "choose", tool, round_, figures, "", os.path.getsize(reference), len(expected))
            if round_ > 0:
                self.say(f"   choose round {round_}/{self.args.rounds} done")

    def test(self, name, kind, reference, entries):
        """zrvarn test at each of TEST_THREADS, interleaved."""
        usable = sorted(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else []
        tools = []
        for threads in TEST_THREADS:
            def command(zip_, _, threads=threads):
                pin = (["taskset", "-c", ",".join(str(cpu) for cpu in usable[:threads])]
                       if 1 < threads <= len(usable) else [])
                return pin + ["env", f"ZR_VARN_THREADS={threads}", self.zrvarn, "test", "-q", zip_], None
            tools.append(Tool(f"test-{threads}t", "ours", command))
        for round_ in range(self.args.rounds + 1):
            for tool in rotated(tools, round_):
                figures = run(tool.command(reference, None)[0], None, self.log)
                self.record(name, kind, "test", tool, round_, figures, "", os.path.getsize(reference), entries)
        self.say("   test rounds done")

    def decode(self, name, kind, root, input_bytes, entries):
        """Each method's decoder alone: zrvarn_decode_floor over 7-Zip's archive of the corpus in that method."""
        floor = os.path.join(self.binaries, "zrvarn_decode_floor")
        archives = {}
        for method, switch in DECODE_METHODS:
            archives[method] = os.path.join(self.work, f"{name}.{method}.zip")
            remove(archives[method])
            run(["7zz", "a", "-tzip", "-mx9", f"-mm={switch}", "-bso0", "-bsp0", archives[method], "."], root,
                self.log)
        tools = [Tool(method, "floor", lambda archive, _: ([floor, archive], None)) for method, _ in DECODE_METHODS]
        tools += [Tool(peer, "peer", lambda archive, _: (["7zz", "t", "-mmt=1", "-bso0", "-bsp0", archive], None))
                  for peer in DECODE_PEERS]
        for round_ in range(self.args.rounds + 1):
            for tool in rotated(tools, round_):
                archive = archives[DECODE_PEERS.get(tool.name, tool.name)]
                figures = run(tool.command(archive, None)[0], None, self.log)
                if round_ == 0 and tool.name not in DECODE_PEERS:
                    with open(self.log) as log:
                        said = log.read().split()
                    if len(said) < 3 or said[2] != str(input_bytes):
                        raise Failure(f"decode {tool.name}: {' '.join(said)}, not {input_bytes} bytes")
                self.record(name, kind, "decode", tool, round_, figures, os.path.getsize(archive), input_bytes,
                            entries)
        self.say("   decode rounds done")
        for archive in archives.values():
            remove(archive)


def rotated(tools, round_):
    if not tools:
        return []
    shift = round_ % len(tools)
    return tools[shift:] + tools[:shift]


def first_line(argv):
    try:
        done = subprocess.run(argv, capture_output=True, text=True, timeout=30)
    except (OSError, subprocess.TimeoutExpired):
        return "?"
    lines = [line.strip() for line in (done.stdout + done.stderr).splitlines() if line.strip()]
    return lines[0] if lines else "?"


def machine(args, zrvarn_note):
    model = "?"
    with open("/proc/cpuinfo") as info:
        for line in info:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    filesystem = first_line(["findmnt", "-n", "-o", "FSTYPE,SOURCE", "-T", args.out])
    zlib_version = first_line(["dpkg-query", "-W", "-f=${Version}\n", "zlib1g"])
    minizip_version = first_line(["dpkg-query", "-W", "-f=${Version}\n", "libminizip1"])
    return {
        "size": args.size, "rounds": str(args.rounds), "nproc": str(os.cpu_count()), "cpu": model,
        "filesystem": filesystem, "kernel": platform.release(), "zlib": zlib_version, "minizip": minizip_version,
        "zip": first_line(["zip", "-v"])[:80], "unzip": first_line(["unzip", "-v"])[:80],
        "bsdtar": first_line(["bsdtar", "--version"]), "7zz": first_line(["7zz", "i"])[:80],
        "python": first_line([args.python, "--version"]), "zrvarn": zrvarn_note or "built from this tree",
        "affinity": str(len(os.sched_getaffinity(0))) if hasattr(os, "sched_getaffinity") else "?",
        "date": time.strftime("%Y-%m-%d %H:%M %Z"),
    }


def publish(rows, facts, started, out):
    with open(os.path.join(out, "raw.csv"), "w", newline="") as stream:
        writer = csv.DictWriter(stream, FIELDS)
        writer.writeheader()
        writer.writerows(rows)
    facts["duration"] = f"{time.time() - started:.0f} s"
    report.write(rows, facts, out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--size", choices=sorted(corpus.SIZES), default="quick")
    parser.add_argument("--rounds", type=int, default=5, help="timed runs per tool after the warm-up")
    parser.add_argument("--out", required=True, help="directory for results.md, bench.png, raw.csv")
    parser.add_argument("--corpus-dir", required=True, help="where the corpora are made (and kept)")
    parser.add_argument("--bin", required=True, help="build's bin directory (zrvarn and the floors)")
    parser.add_argument("--python", default=sys.executable, help="interpreter that runs the zipfile peer")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--pack-only", action="store_true", help="time packing only, no extraction")
    parser.add_argument("--extract-only", action="store_true",
                        help="time extraction only (Info-ZIP still makes the archive, untimed), no packing or decoding")
    parser.add_argument("--require-zrvarn", action="store_true", help="fail when zrvarn cannot pack and extract")
    parser.add_argument("corpora", nargs="*", help="only these corpora (default: all of the size)")
    args = parser.parse_args()
    args.out = os.path.abspath(args.out)
    os.makedirs(args.out, exist_ok=True)
    work = os.path.join(args.out, "work")
    remove(work)
    os.makedirs(work)
    for tool in ("zip", "unzip", "bsdtar", "7zz"):
        if shutil.which(tool) is None:
            sys.exit(f"bench: {tool} is not installed (bench/run.sh installs the peers)")

    global MEASURE
    MEASURE = os.path.join(os.path.abspath(args.bin), "zrvarn_bench_measure")
    zrvarn, note = probe_zrvarn(os.path.join(os.path.abspath(args.bin), "zrvarn"), work)
    if zrvarn is None:
        if args.require_zrvarn:
            sys.exit(f"bench: {note}")
        print(f"bench: {note}; measuring the peers and floors only", file=sys.stderr)
    bench = Bench(args, os.path.abspath(args.bin), zrvarn)
    facts = machine(args, note)
    started = time.time()
    try:
        for name, kind, parameters in corpus.corpora(args.size):
            if args.corpora and name not in args.corpora:
                continue
            if kind == "archives":
                # Fetched from Debian packages, not made; the quick size only reads the cache.
                root = None if args.pack_only else archives.ensure(args.corpus_dir, parameters, args.size == "full")
                if root is not None:
                    bench.archives(name, kind, root)
                    if bench.archives_note:
                        facts["archives"] = bench.archives_note
            else:
                root = corpus.ensure(args.corpus_dir, name, kind, args.seed, parameters)
                bench.corpus(name, kind, parameters, root)
            # Results so far, after every corpus: a long run stopped early still reports.
            publish(bench.rows, facts, started, args.out)
    except Failure as error:
        sys.exit(f"bench: {error}")
    finally:
        remove(work)
    print(f"bench: results in {args.out}/results.md, bench.png and raw.csv", file=sys.stderr)


if __name__ == "__main__":
    main()
