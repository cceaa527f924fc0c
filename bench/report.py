#!/usr/bin/env python3
"""report.py -- turns the benchmark's raw figures into results.md and bench.png.

  report.py OUT_DIR      re-renders OUT_DIR/results.md and bench.png from raw.csv and machine.json

Medians are over the timed rounds (the warm-up, round 0, is left out). A ratio
to a floor is taken within each round, tool time over floor time, and the
median of those ratios is reported: on a noisy machine a round that is slow for
everyone leaves the ratios alone.
"""

import csv
import json
import os
import statistics
import sys

PACK_FLOOR = "deflate-floor"
INFLATE_FLOOR = "inflate-floor"
WRITE_FLOOR = "write-floor"
MIB = 1024 * 1024

# (corpus, operation, floor, limit) of the ratio targets.
RATIO_TARGETS = [
    ("large", "pack", PACK_FLOOR, 1.02),
    ("book", "pack", PACK_FLOOR, 1.08),
    ("small", "pack", PACK_FLOOR, 1.40),
    ("large", "extract", INFLATE_FLOOR, 1.35),
    ("book", "extract", INFLATE_FLOOR, 2.5),
    ("small", "extract", WRITE_FLOOR, 1.10),
    # Real jars and wheels, one after another: against unzip's total, paired in each round.
    ("archives", "extract", "unzip", 0.70),
]
# Packing with threads: (tool, [(corpus, limit of wall / floor)]).
THREAD_TARGETS = [
    ("zrvarn-8t", [("book", 0.20), ("small", 0.40), ("large", 0.35)]),
    ("zrvarn-1t", [("book", 1.04), ("small", 1.15), ("large", 1.00)]),
]
# Packing at the default count against fewer threads, paired in each round:
# (corpus, fewer-thread tool, limit of zrvarn / that tool).
PACK_DEFAULT_TARGETS = [("small", "zrvarn-1t", 0.40), ("small", "zrvarn-4t", 1.00)]
# Packing at the default count against the one-core floor: (corpus, limit).
PACK_DEFAULT_FLOOR_TARGETS = [("small", 0.40), ("book", 0.13)]
# Extracting with threads: (tool, [(corpus, limit of wall / write floor)]).
EXTRACT_THREAD_TARGETS = [
    ("zrvarn-1t", [("book", 1.03), ("large", 1.10), ("small", 1.08)]),
    ("zrvarn-8t", [("book", 0.50), ("large", 0.45), ("small", 1.05)]),
]
# Choosing entries on small: (tool, limit of its time / the whole extraction's, paired).
CHOOSE_TARGETS = [("x95", 1.10), ("pattern", 1.10), ("keep-n", 1.10)]
# zrvarn test: (corpus, limit of 8 threads' time / one thread's, paired).
TEST_TARGETS = [("book", 0.50)]
RSS_LIMIT_KIB = 8 * 1024
# Extracting one large deflate entry split over the workers (the one large entry's bound at 8 threads).
SPLIT_RSS_LIMIT_KIB = 160 * 1024
RSS_PER_ENTRY_LIMIT = 100
FLATNESS_LIMIT = 1.20
# Our own decoders against the deflate decoder (ISA-L's inflate natively): (method, least speed as a share of its).
DECODE_TARGETS = [("deflate64", 0.5)]
DECODE_YARDSTICK = "deflate"


class Summary:
    """Medians per (corpus, operation, tool) and ratios per round."""

    def __init__(self, rows):
        self.timed = [row for row in rows if int(row["round"]) > 0]
        self.groups = {}
        for row in self.timed:
            self.groups.setdefault((row["corpus"], row["operation"], row["tool"]), []).append(row)
        self.order = []
        for row in self.timed:
            key = (row["corpus"], row["operation"], row["tool"])
            if key not in self.order:
                self.order.append(key)
        self.kinds = {row["corpus"]: row["kind"] for row in self.timed}
        self.facts = {row["corpus"]: (int(row["entries"]), int(row["input_bytes"]))
                      for row in self.timed if row["operation"] == "pack"}

    def has(self, corpus, operation, tool):
        return (corpus, operation, tool) in self.groups

    def median(self, corpus, operation, tool, field):
        return statistics.median(float(row[field]) for row in self.groups[(corpus, operation, tool)])

    def peak(self, corpus, operation, tool):
        return max(int(row["maxrss_kib"]) for row in self.groups[(corpus, operation, tool)])

    def output_bytes(self, corpus, operation, tool):
        values = [row["output_bytes"] for row in self.groups[(corpus, operation, tool)] if row["output_bytes"]]
        return int(values[0]) if values else None

    def ratio(self, corpus, operation, tool, floor, field="wall_s"):
        if not self.has(corpus, operation, floor):
            return None
        floor_by_round = {row["round"]: float(row[field]) for row in self.groups[(corpus, operation, floor)]}
        ratios = [float(row[field]) / floor_by_round[row["round"]]
                  for row in self.groups[(corpus, operation, tool)]
                  if floor_by_round.get(row["round"], 0) > 0]
        return statistics.median(ratios) if ratios else None

    def corpora(self, kinds):
        seen = []
        for corpus, _, _ in self.order:
            if self.kinds[corpus] in kinds and corpus not in seen:
                seen.append(corpus)
        return seen

    def tools(self, corpus, operation):
        return [tool for c, o, tool in self.order if c == corpus and o == operation]


def fmt(value, digits=2):
    if value is None:
        return "-"
    return f"{value:.{digits}f}"


def seconds(value):
    return f"{value:.3f}" if value < 10 else f"{value:.2f}"


def main_tables(summary):
    lines = ["## Packing", "",
             "Ratios: the tool's time over the deflate floor's in the same round (median of the rounds).", "",
             "| corpus | tool | wall s | CPU s | wall / floor | CPU / floor | peak RSS MiB | archive bytes |",
             "|---|---|---:|---:|---:|---:|---:|---:|"]
    for corpus in summary.corpora(("book", "large", "small")):
        for tool in summary.tools(corpus, "pack"):
            size = summary.output_bytes(corpus, "pack", tool)
            lines.append(f"| {corpus} | {tool} | {seconds(summary.median(corpus, 'pack', tool, 'wall_s'))} | "
                         f"{seconds(summary.median(corpus, 'pack', tool, 'cpu_s'))} | "
                         f"{fmt(summary.ratio(corpus, 'pack', tool, PACK_FLOOR))} | "
                         f"{fmt(summary.ratio(corpus, 'pack', tool, PACK_FLOOR, 'cpu_s'))} | "
                         f"{summary.peak(corpus, 'pack', tool) / 1024:.1f} | "
                         f"{size if size is not None else '-'} |")
    lines += ["", "## Extraction", "",
              "Every extractor reads the same archive (Info-ZIP's). The inflate floor inflates every entry and "
              "writes nothing; the write floor also writes every entry into its file with open/write/close.", "",
              "| corpus | tool | wall s | CPU s | wall / inflate floor | wall / write floor | peak RSS MiB |",
              "|---|---|---:|---:|---:|---:|---:|"]
    for corpus in summary.corpora(("book", "large", "small")):
        for tool in summary.tools(corpus, "extract"):
            lines.append(f"| {corpus} | {tool} | {seconds(summary.median(corpus, 'extract', tool, 'wall_s'))} | "
                         f"{seconds(summary.median(corpus, 'extract', tool, 'cpu_s'))} | "
                         f"{fmt(summary.ratio(corpus, 'extract', tool, INFLATE_FLOOR))} | "
                         f"{fmt(summary.ratio(corpus, 'extract', tool, WRITE_FLOOR))} | "
                         f"{summary.peak(corpus, 'extract', tool) / 1024:.1f} |")
    lines += ["", "## Extraction over an existing tree", "",
              "Each extractor over the tree it left itself (written untimed, then flushed). Ratios: over the same "
              "tool's extraction into an empty folder, and over unzip -o's over its own tree (medians).", "",
              "| corpus | tool | wall s | CPU s | / into empty | / unzip -o | peak RSS MiB |",
              "|---|---|---:|---:|---:|---:|---:|"]
    for corpus in summary.corpora(("book", "large", "small")):
        for tool in summary.tools(corpus, "extract-over"):
            wall = summary.median(corpus, "extract-over", tool, "wall_s")
            empty = summary.median(corpus, "extract", tool, "wall_s") if summary.has(corpus, "extract", tool) else None
            unzip = (summary.median(corpus, "extract-over", "unzip", "wall_s")
                     if summary.has(corpus, "extract-over", "unzip") else None)
            lines.append(f"| {corpus} | {tool} | {seconds(wall)} | "
                         f"{seconds(summary.median(corpus, 'extract-over', tool, 'cpu_s'))} | "
                         f"{fmt(wall / empty if empty else None)} | {fmt(wall / unzip if unzip else None)} | "
                         f"{summary.peak(corpus, 'extract-over', tool) / 1024:.1f} |")
    return lines


def archives_table(summary):
    """The real small archives: each tool's total over them, and its ratio to unzip's in the same round."""
    if "archives" not in summary.corpora(("archives",)):
        return []
    entries, input_bytes = next((int(row["entries"]), int(row["input_bytes"])) for row in summary.timed
                                if row["corpus"] == "archives")
    lines = ["", "## Small archives", "",
             f"Real jars and wheels of 10 MB or less from Debian packages ({entries} files, "
             f"{input_bytes / MIB:.1f} MiB of archives), each extracted into an empty folder, one after another: "
             "totals over the archives, and the ratio to unzip's total in the same round (median).", "",
             "| tool | wall s | CPU s | / unzip | largest peak RSS MiB |", "|---|---:|---:|---:|---:|"]
    for tool in summary.tools("archives", "extract"):
        lines.append(f"| {tool} | {seconds(summary.median('archives', 'extract', tool, 'wall_s'))} | "
                     f"{seconds(summary.median('archives', 'extract', tool, 'cpu_s'))} | "
                     f"{fmt(summary.ratio('archives', 'extract', tool, 'unzip'))} | "
                     f"{summary.peak('archives', 'extract', tool) / 1024:.1f} |")
    return lines


def scaling_table(summary, kind, title, columns, extract_floor, scale):
    """One scaling table: scale(corpus) gives the corpus' size column and its unit's divisor."""
    size_heading, per_heading, per_factor = columns
    lines = ["", f"## Scaling: {title}", "",
             f"| {size_heading} | operation | tool | wall s | {per_heading} | wall / floor | peak RSS MiB |",
             "|---:|---|---|---:|---:|---:|---:|"]
    for corpus in summary.corpora((kind,)):
        label, units = scale(corpus)
        for operation, floor in (("pack", PACK_FLOOR), ("extract", extract_floor)):
            for tool in summary.tools(corpus, operation):
                wall = summary.median(corpus, operation, tool, "wall_s")
                lines.append(f"| {label} | {operation} | {tool} | {seconds(wall)} | {wall / units * per_factor:.2f} | "
                             f"{fmt(summary.ratio(corpus, operation, tool, floor))} | "
                             f"{summary.peak(corpus, operation, tool) / 1024:.1f} |")
    return lines


def scaling_tables(summary):
    return (scaling_table(summary, "tiny", "many tiny files", ("entries", "µs per entry", 1e6), WRITE_FLOOR,
                          lambda c: (summary.facts[c][0], summary.facts[c][0]))
            + scaling_table(summary, "single", "one file", ("size MiB", "ms per MiB", 1e3), INFLATE_FLOOR,
                            lambda c: (f"{summary.facts[c][1] / MIB:.0f}", summary.facts[c][1] / MIB)))


THREAD_ROWS = (("1", "zrvarn-1t"), ("2", "zrvarn-2t"), ("4", "zrvarn-4t"), ("8 (taskset 8 cores)", "zrvarn-8t"),
               ("all (default)", "zrvarn"))


def thread_table(summary, corpus, operation, floor):
    rows = [(label, tool) for label, tool in THREAD_ROWS if summary.has(corpus, operation, tool)]
    if len(rows) < 2:
        return []
    one = (summary.median(corpus, operation, "zrvarn-1t", "wall_s")
           if summary.has(corpus, operation, "zrvarn-1t") else None)
    what = {"pack": "packing {}", "extract": "extracting {}", "extract-over": "extracting {} over its tree"}[operation]
    lines = ["", f"## Scaling: threads, {what.format(corpus)}", "",
             "Paired: the row's time over the 1-thread row's in the same round (median of the rounds).", "",
             f"| threads | wall s | CPU s | speed-up over 1 thread | wall / 1 thread, paired | wall / {floor} | "
             "peak RSS MiB |",
             "|---|---:|---:|---:|---:|---:|---:|"]
    for label, tool in rows:
        wall = summary.median(corpus, operation, tool, "wall_s")
        lines.append(f"| {label} | {seconds(wall)} | {seconds(summary.median(corpus, operation, tool, 'cpu_s'))} | "
                     f"{fmt(one / wall) if one else '-'} | {fmt(summary.ratio(corpus, operation, tool, 'zrvarn-1t'))} | "
                     f"{fmt(summary.ratio(corpus, operation, tool, floor))} | "
                     f"{summary.peak(corpus, operation, tool) / 1024:.1f} |")
    return lines


def thread_scaling_table(summary):
    """Packing book and small, and extracting book, large and small (into an empty folder and over the tree left),
    at 1, 2, 4, 8 and the default number of threads."""
    lines = thread_table(summary, "book", "pack", PACK_FLOOR) + thread_table(summary, "small", "pack", PACK_FLOOR)
    for corpus in ("book", "large", "small"):
        lines += thread_table(summary, corpus, "extract", WRITE_FLOOR)
        lines += thread_table(summary, corpus, "extract-over", WRITE_FLOOR)
    return lines + one_large_table(summary)


def one_large_table(summary):
    """One large entry, split over the workers: the thread rows, and cp of the same file."""
    lines = []
    for corpus in summary.corpora(("one-large",)):
        lines += thread_table(summary, corpus, "extract", WRITE_FLOOR)
        if summary.has(corpus, "extract", "cp"):
            cp = summary.median(corpus, "extract", "cp", "wall_s")
            lines.append(f"| cp of the file | {seconds(cp)} | {seconds(summary.median(corpus, 'extract', 'cp', 'cpu_s'))} "
                         f"| - | {fmt(summary.ratio(corpus, 'extract', 'cp', 'zrvarn-1t'))} | "
                         f"{fmt(summary.ratio(corpus, 'extract', 'cp', WRITE_FLOOR))} | "
                         f"{summary.peak(corpus, 'extract', 'cp') / 1024:.1f} |")
    return lines


def choosing_tables(summary):
    """zrvarn unzip choosing entries, against the whole extraction; zrvarn test, against one thread."""
    lines = []
    for corpus in summary.corpora(("small",)):
        if not summary.tools(corpus, "choose"):
            continue
        lines += ["", f"## Choosing entries: extracting {corpus}", "",
                  "zrvarn unzip into an empty folder: x95 leaves out 5% by -x, pattern chooses all by `d*`, keep-n "
                  "is -n, stdout-p sends every entry to the null device with -p. Paired: over the whole extraction "
                  "in the same round.", "",
                  "| way | wall s | CPU s | / whole, paired | peak RSS MiB |", "|---|---:|---:|---:|---:|"]
        for tool in summary.tools(corpus, "choose"):
            lines.append(f"| {tool} | {seconds(summary.median(corpus, 'choose', tool, 'wall_s'))} | "
                         f"{seconds(summary.median(corpus, 'choose', tool, 'cpu_s'))} | "
                         f"{fmt(summary.ratio(corpus, 'choose', tool, 'whole'))} | "
                         f"{summary.peak(corpus, 'choose', tool) / 1024:.1f} |")
    tested = [c for c in summary.corpora(("book", "small")) if summary.tools(c, "test")]
    if tested:
        lines += ["", "## Testing", "", "zrvarn test; paired: over one thread's in the same round.", "",
                  "| corpus | threads | wall s | CPU s | / 1 thread, paired | peak RSS MiB |",
                  "|---|---|---:|---:|---:|---:|"]
        for corpus in tested:
            for tool in summary.tools(corpus, "test"):
                lines.append(f"| {corpus} | {tool} | {seconds(summary.median(corpus, 'test', tool, 'wall_s'))} | "
                             f"{seconds(summary.median(corpus, 'test', tool, 'cpu_s'))} | "
                             f"{fmt(summary.ratio(corpus, 'test', tool, 'test-1t'))} | "
                             f"{summary.peak(corpus, 'test', tool) / 1024:.1f} |")
    return lines


def one_large_targets(summary):
    results = []
    for corpus in summary.corpora(("one-large",)):
        if not summary.has(corpus, "extract", "zrvarn-1t"):
            continue
        if summary.has(corpus, "extract", "zrvarn-8t"):
            ratio = summary.ratio(corpus, "extract", "zrvarn-8t", "zrvarn-1t")
            results.append((f"extract {corpus}: 8 threads (pinned) <= 0.40 x one thread", fmt(ratio), ratio <= 0.40))
            peak = summary.peak(corpus, "extract", "zrvarn-8t")
            results.append((f"extract {corpus}: peak RSS at 8 threads <= 160 MiB", f"{peak / 1024:.1f} MiB",
                            peak <= 160 * 1024))
        if summary.has(corpus, "extract", "zrvarn"):
            ratio = summary.ratio(corpus, "extract", "zrvarn", "zrvarn-1t")
            results.append((f"extract {corpus}: the default count <= 0.30 x one thread", fmt(ratio), ratio <= 0.30))
            if summary.has(corpus, "extract", "cp"):
                ratio = summary.ratio(corpus, "extract", "zrvarn", "cp")
                results.append((f"extract {corpus}: the default count <= 1.5 x cp", fmt(ratio), ratio <= 1.5))
    return results


def decode_table(summary):
    """Each method's decoder alone, as a speed and as a share of the deflate decoder's on the same corpus."""
    corpora = [c for c in summary.corpora(("book", "large", "small", "single")) if summary.tools(c, "decode")]
    if not corpora:
        return []
    lines = ["", "## Decoding by method", "",
             "7-Zip's archive of the corpus in each method (-mx9), every entry decoded by zrvarn_decode_floor "
             "through the library's decoder of its method, nothing written. Speed: uncompressed MB (10^6 bytes) "
             "per wall second; share: deflate's (the library's deflate decoder: ISA-L's inflate natively) wall time over the method's, in the same round.", "",
             "| corpus | method | archive bytes | wall s | MB/s | speed / deflate | peak RSS MiB |",
             "|---|---|---:|---:|---:|---:|---:|"]
    for corpus in corpora:
        for tool in summary.tools(corpus, "decode"):
            wall = summary.median(corpus, "decode", tool, "wall_s")
            ratio = summary.ratio(corpus, "decode", tool, DECODE_YARDSTICK)
            lines.append(f"| {corpus} | {tool} | {summary.output_bytes(corpus, 'decode', tool)} | {seconds(wall)} | "
                         f"{summary.facts[corpus][1] / wall / 1e6:.1f} | {fmt(1 / ratio if ratio else None)} | "
                         f"{summary.peak(corpus, 'decode', tool) / 1024:.1f} |")
    return lines


def targets(summary):
    """(target, figure, met) for every target the run has figures for."""
    results = []
    for corpus, operation, floor, limit in RATIO_TARGETS:
        if summary.has(corpus, operation, "zrvarn"):
            ratio = summary.ratio(corpus, operation, "zrvarn", floor)
            results.append((f"{operation} {corpus}: zrvarn / {floor} <= {limit}", fmt(ratio), ratio <= limit))
    for tool, limits in THREAD_TARGETS:
        for corpus, limit in limits:
            if summary.has(corpus, "pack", tool):
                ratio = summary.ratio(corpus, "pack", tool, PACK_FLOOR)
                results.append((f"pack {corpus}: {tool} / {PACK_FLOOR} <= {limit}", fmt(ratio), ratio <= limit))
    for corpus, fewer, limit in PACK_DEFAULT_TARGETS:
        if summary.has(corpus, "pack", "zrvarn") and summary.has(corpus, "pack", fewer):
            ratio = summary.ratio(corpus, "pack", "zrvarn", fewer)
            results.append((f"pack {corpus} ({summary.facts[corpus][0]} files): zrvarn / {fewer} <= {limit}",
                            fmt(ratio), ratio <= limit))
    for corpus, limit in PACK_DEFAULT_FLOOR_TARGETS:
        if summary.has(corpus, "pack", "zrvarn"):
            ratio = summary.ratio(corpus, "pack", "zrvarn", PACK_FLOOR)
            results.append((f"pack {corpus} ({summary.facts[corpus][0]} files): zrvarn / {PACK_FLOOR} <= {limit}",
                            fmt(ratio), ratio <= limit))
    for tool, limits in EXTRACT_THREAD_TARGETS:
        for corpus, limit in limits:
            if summary.has(corpus, "extract", tool):
                ratio = summary.ratio(corpus, "extract", tool, WRITE_FLOOR)
                results.append((f"extract {corpus}: {tool} / {WRITE_FLOOR} <= {limit}", fmt(ratio), ratio <= limit))
    for corpus in ("book", "large", "small"):
        walls = {tool: summary.median(corpus, "extract", tool, "wall_s")
                 for _, tool in THREAD_ROWS if summary.has(corpus, "extract", tool)}
        peers = {tool: summary.median(corpus, "extract", tool, "wall_s")
                 for tool in summary.tools(corpus, "extract") if tool in ("unzip", "python", "bsdtar", "7zz")}
        if peers:
            fastest = min(peers, key=peers.get)
            for tool in ("zrvarn-1t", "zrvarn"):
                if tool in walls:
                    results.append((f"extract {corpus}: {tool} ahead of every peer",
                                    f"{seconds(walls[tool])} s vs {fastest} {seconds(peers[fastest])} s",
                                    walls[tool] < peers[fastest]))
        if summary.has(corpus, "extract", "zrvarn-8t"):
            peak = summary.peak(corpus, "extract", "zrvarn-8t")
            results.append((f"extract {corpus}: peak RSS with 8 threads <= 64 MiB", f"{peak / 1024:.1f} MiB",
                            peak <= 64 * 1024))
    for aes, plain in (("zrvarn-aes256", "zrvarn"), ("zrvarn-aes256-1t", "zrvarn-1t")):
        if summary.has("book", "extract", aes) and summary.has("book", "extract", plain):
            speed = summary.median("book", "extract", plain, "wall_s") / summary.median("book", "extract", aes, "wall_s")
            results.append((f"extract book: {aes} (AES-256) at least 0.8 of {plain}'s speed", fmt(speed),
                            speed >= 0.8))
    for corpus in ("book", "small"):
        if summary.has(corpus, "pack", "zrvarn-8t") and summary.has(corpus, "pack", "7zz"):
            ours = summary.median(corpus, "pack", "zrvarn-8t", "wall_s")
            peer = summary.median(corpus, "pack", "7zz", "wall_s")
            results.append((f"pack {corpus}: zrvarn-8t at least 4 times as fast as 7zz (every core)",
                            f"{fmt(peer / ours)} times", peer / ours >= 4))
    if summary.has("book", "pack", "zrvarn-1t"):
        one = summary.median("book", "pack", "zrvarn-1t", "wall_s")
        for threads in (2, 4, 8):
            tool = f"zrvarn-{threads}t"
            if summary.has("book", "pack", tool):
                speedup = one / summary.median("book", "pack", tool, "wall_s")
                results.append((f"pack book: speed-up at {threads} threads >= {0.8 * threads:.1f}", fmt(speedup),
                                speedup >= 0.8 * threads))
    for corpus in ("book", "small", "large"):
        if summary.has(corpus, "pack", "zrvarn-8t"):
            peak = summary.peak(corpus, "pack", "zrvarn-8t")
            results.append((f"pack {corpus}: peak RSS with 8 threads <= 64 MiB", f"{peak / 1024:.1f} MiB",
                            peak <= 64 * 1024))
    if summary.has("small", "extract", "zrvarn"):
        ours = summary.median("small", "extract", "zrvarn", "wall_s")
        peers = {tool: summary.median("small", "extract", tool, "wall_s")
                 for tool in summary.tools("small", "extract") if tool in ("unzip", "python", "bsdtar", "7zz")}
        if peers:
            fastest = min(peers, key=peers.get)
            results.append(("extract small: zrvarn ahead of every peer",
                            f"{seconds(ours)} s vs {fastest} {seconds(peers[fastest])} s", ours < peers[fastest]))
    for tool, limit in CHOOSE_TARGETS:
        if summary.has("small", "choose", tool) and summary.has("small", "choose", "whole"):
            ratio = summary.ratio("small", "choose", tool, "whole")
            results.append((f"extract small choosing ({tool}): / whole extraction <= {limit}", fmt(ratio),
                            ratio <= limit))
    for corpus, limit in TEST_TARGETS:
        if summary.has(corpus, "test", "test-8t") and summary.has(corpus, "test", "test-1t"):
            ratio = summary.ratio(corpus, "test", "test-8t", "test-1t")
            results.append((f"test {corpus}: 8 threads / 1 thread <= {limit}", fmt(ratio), ratio <= limit))
    for method, share in DECODE_TARGETS:
        for corpus in summary.corpora(("book", "large", "small", "single")):
            if summary.has(corpus, "decode", method) and summary.has(corpus, "decode", DECODE_YARDSTICK):
                speed = 1 / summary.ratio(corpus, "decode", method, DECODE_YARDSTICK)
                results.append((f"decode {corpus}: {method} at least {share:g} of the deflate decoder's speed",
                                fmt(speed), speed >= share))
    singles = summary.corpora(("single",))
    if singles:
        largest = max(singles, key=lambda c: summary.facts[c][1])
        # Extraction at the default count may split the file's deflate data over its workers, whose
        # chunks in flight are bounded as the one large entry's are.
        for operation, limit_mib in (("pack", RSS_LIMIT_KIB // 1024), ("extract", SPLIT_RSS_LIMIT_KIB // 1024)):
            if summary.has(largest, operation, "zrvarn"):
                peak = summary.peak(largest, operation, "zrvarn")
                results.append((f"{operation} {summary.facts[largest][1] // MIB} MiB file: peak RSS < {limit_mib} MiB",
                                f"{peak / 1024:.2f} MiB", peak < limit_mib * 1024))
    tiny = sorted(summary.corpora(("tiny",)), key=lambda c: summary.facts[c][0])
    if len(tiny) >= 2:
        low, high = tiny[0], tiny[-1]
        n_low, n_high = summary.facts[low][0], summary.facts[high][0]
        for operation in ("pack", "extract"):
            if not summary.has(high, operation, "zrvarn"):
                continue
            growth = (summary.peak(high, operation, "zrvarn") - summary.peak(low, operation, "zrvarn")) * 1024 \
                / (n_high - n_low)
            results.append((f"{operation}: RSS growth per entry ({n_low} to {n_high} entries) <= ~100 bytes",
                            f"{growth:.1f} bytes", growth <= RSS_PER_ENTRY_LIMIT))
            per_entry = [summary.median(c, operation, "zrvarn", "wall_s") / summary.facts[c][0] for c in tiny]
            spread = max(per_entry) / min(per_entry)
            results.append((f"{operation}: time per entry flat within 20% ({n_low} to {n_high} entries)",
                            f"max/min {spread:.2f}", spread <= FLATNESS_LIMIT))
    return results + one_large_targets(summary)


def chart(summary, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    figure, axes = plt.subplots(2, 3, figsize=(18, 10))
    for axis, operation, floor, title in ((axes[0][0], "pack", PACK_FLOOR, "Packing: wall time / deflate floor"),
                                          (axes[0][1], "extract", INFLATE_FLOOR,
                                           "Extraction: wall time / inflate floor")):
        corpora = summary.corpora(("book", "large", "small"))
        tools = []
        for corpus in corpora:
            tools += [t for t in summary.tools(corpus, operation) if t not in tools and t != floor]
        width = 0.8 / max(1, len(tools))
        for index, tool in enumerate(tools):
            values = [summary.ratio(c, operation, tool, floor) if summary.has(c, operation, tool) else 0
                      for c in corpora]
            axis.bar([x + index * width for x in range(len(corpora))], values, width, label=tool)
        axis.axhline(1.0, color="black", linewidth=0.8)
        axis.set_xticks([x + width * (len(tools) - 1) / 2 for x in range(len(corpora))], corpora)
        axis.set_yscale("log")
        axis.set_title(title)
        if tools:
            axis.legend(fontsize=8)

    tiny = sorted(summary.corpora(("tiny",)), key=lambda c: summary.facts[c][0])
    singles = sorted(summary.corpora(("single",)), key=lambda c: summary.facts[c][1])
    panels = [
        (axes[0][2], tiny, lambda c, o, t: summary.median(c, o, t, "wall_s") / summary.facts[c][0] * 1e6,
         lambda c: summary.facts[c][0], "entries", "µs per entry", "Tiny files: time per entry"),
        (axes[1][0], tiny, lambda c, o, t: summary.peak(c, o, t) / 1024,
         lambda c: summary.facts[c][0], "entries", "peak RSS MiB", "Tiny files: peak memory"),
        (axes[1][1], singles, lambda c, o, t: summary.median(c, o, t, "wall_s") / (summary.facts[c][1] / MIB) * 1000,
         lambda c: summary.facts[c][1] / MIB, "file size MiB", "ms per MiB", "One file: time per MiB"),
        (axes[1][2], singles, lambda c, o, t: summary.peak(c, o, t) / 1024,
         lambda c: summary.facts[c][1] / MIB, "file size MiB", "peak RSS MiB", "One file: peak memory"),
    ]
    for axis, corpora, value, x_of, x_label, y_label, title in panels:
        if not corpora:
            axis.set_visible(False)
            continue
        for operation in ("pack", "extract"):
            tools = [t for t in summary.tools(corpora[-1], operation)]
            for tool in tools:
                points = [(x_of(c), value(c, operation, tool)) for c in corpora if summary.has(c, operation, tool)]
                axis.plot([p[0] for p in points], [p[1] for p in points], marker="o",
                          linestyle="-" if operation == "pack" else "--", label=f"{operation} {tool}")
        axis.set_xscale("log")
        axis.set_xlabel(x_label)
        axis.set_ylabel(y_label)
        axis.set_title(title)
        if axis.get_legend_handles_labels()[0]:
            axis.legend(fontsize=7)
    figure.tight_layout()
    figure.savefig(path, dpi=90)
    plt.close(figure)


def write(rows, facts, out):
    with open(os.path.join(out, "machine.json"), "w") as stream:
        json.dump(facts, stream, indent=1)
    summary = Summary(rows)
    lines = [f"# Benchmark: {facts.get('size', '?')} size, {facts.get('rounds', '?')} rounds after a warm-up", "",
             "| machine | |", "|---|---|"]
    lines += [f"| {key} | {value} |" for key, value in facts.items() if key not in ("size", "rounds")]
    lines += [""] + main_tables(summary) + thread_scaling_table(summary) + scaling_tables(summary)
    lines += archives_table(summary) + choosing_tables(summary) + decode_table(summary)
    met = targets(summary)
    if met:
        lines += ["", "## Targets", "", "| target | figure | met |", "|---|---|---|"]
        lines += [f"| {target} | {figure} | {'yes' if ok else 'NO'} |" for target, figure, ok in met]
    else:
        lines += ["", "## Targets", "", "zrvarn was not measured in this run, so no target is checked."]
    with open(os.path.join(out, "results.md"), "w") as stream:
        stream.write("\n".join(lines) + "\n")
    chart(summary, os.path.join(out, "bench.png"))


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    with open(os.path.join(out, "raw.csv"), newline="") as stream:
        rows = list(csv.DictReader(stream))
    with open(os.path.join(out, "machine.json")) as stream:
        facts = json.load(stream)
    write(rows, facts, out)


if __name__ == "__main__":
    main()
