#!/usr/bin/env python3
"""make_method_archives.py OUT_DIR [LEGACY_DIR] -- archives of every compression method, and what extracting each must give.

Writes below OUT_DIR a varied tree (tree/), archives of it as real writers
make them (7-Zip, Python's zipfile), archives whose entries wrap streams of
those writers and of the zstd tool, and cases.txt, blocks of lines:

    case NAME ARCHIVE           an archive below OUT_DIR to extract
    result R                    the export's return value
    stdout N                    followed by the N lines printed, exactly
    existing PATH               a file the destination holds before: "the caller's own bytes"
    file PATH                   a file extracted: its bytes are those of tree/PATH
    kept PATH                   an existing file that keeps its bytes
    end

The destination must hold exactly the file and kept lines (directories are
not listed). Each method is one row of METHODS; a row whose tool is missing
is left out and named in skipped.txt. LEGACY_DIR holds real shrink and
implode archives of PKZIP's time (scripts/fetch-legacy-archives.sh): each
must extract as Info-ZIP unzip extracts it.
"""
import bz2
import lzma
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile
import zlib

LOCAL_SIG = 0x04034B50
CENTRAL_SIG = 0x02014B50
END_SIG = 0x06054B50

CRC_LINE = "error -105 with zipfile in unzCloseCurrentFile"
DAMAGED_LINE = "error -3 with zipfile in unzReadCurrentFile"
REFUSED_LINE = "error -103 with zipfile in unzOpenCurrentFilePassword"
OWN_BYTES = "the caller's own bytes"


def prose(size, seed):
    rng = random.Random(seed)
    words = ["".join(rng.choice("etaoinshrdlucmfwypvbgkjqxz") for _ in range(rng.randint(1, 9))) for _ in range(700)]
    out = []
    total = 0
    while total < size:
        word = rng.choice(words) + ("\n" if rng.random() < 0.08 else " ")
        out.append(word)
        total += len(word)
    return "".join(out).encode()[:size]


def far_repeats(size, seed):
    """Blocks of random bytes repeated 40-60 KiB later, and runs longer than 258 bytes."""
    rng = random.Random(seed)
    out = bytearray()
    while len(out) < size:
        block = bytes(rng.getrandbits(8) for _ in range(rng.randint(300, 2000)))
        out += block + bytes(rng.getrandbits(8) for _ in range(rng.randint(40000, 60000))) + block
        out += bytes([rng.getrandbits(8)]) * rng.randint(259, 70000)
    return bytes(out[:size])


TREE = {
    "book/chapter1.txt": lambda: prose(150000, 1),
    "book/chapter2.txt": lambda: prose(3000, 2) * 40,
    "book/notes/far.bin": lambda: far_repeats(400000, 3),
    "data/random.bin": lambda: random.Random(4).randbytes(40000),
    "data/zeros.bin": lambda: bytes(1 << 20),
    "deep/a/b/c/leaf.txt": lambda: b"leaf\n",
    "one-byte.txt": lambda: b"x",
    "empty.txt": lambda: b"",
}
BIG = "book/chapter1.txt"  # the entry of the single-entry cases


def have(tool):
    return shutil.which(tool) is not None


# --- raw streams of each writer -----------------------------------------------------------

def entries_of(archive_path):
    """(name, method, flags, crc, compressed data) of every file entry of an archive."""
    data = open(archive_path, "rb").read()
    out = []
    with zipfile.ZipFile(archive_path) as z:
        for info in z.infolist():
            if info.is_dir():
                continue
            offset = info.header_offset
            name_len, extra_len = struct.unpack_from("<HH", data, offset + 26)
            start = offset + 30 + name_len + extra_len
            out.append((info.filename, info.compress_type, info.flag_bits, info.CRC,
                        data[start:start + info.compress_size]))
    return out


def sevenzip_archive(method):
    def make(tree_dir, path):
        subprocess.run(["7zz", "a", "-tzip", "-mm=" + method, "-mx=9", "-bd", "-bso0", "-bsp0",
                        os.path.abspath(path), "."], cwd=tree_dir, check=True)
    return make


def python_archive(compression):
    def make(tree_dir, path):
        with zipfile.ZipFile(path, "w", compression) as z:
            for name in sorted(TREE):
                z.write(os.path.join(tree_dir, name), name)
    return make


def zstd_frames(data):
    """Zstandard data as the zstd tool writes them: two frames, the second from the middle on."""
    half = len(data) // 2
    frames = b""
    for part in (data[:half], data[half:]):
        frames += subprocess.run(["zstd", "-q", "-19", "-c"], input=part, stdout=subprocess.PIPE, check=True).stdout
    return frames


def bzip2_streams(data):
    """bzip2 data as parallel writers give them: three streams, each of a third of the data."""
    third = (len(data) + 2) // 3
    return b"".join(bz2.compress(data[i * third:(i + 1) * third]) for i in range(3))


def bzip2_streams_archive(tree_dir, path):
    entries = [Entry(name, content(tree_dir, name), 12, bzip2_streams(content(tree_dir, name))) for name in sorted(TREE)]
    open(path, "wb").write(archive(entries))


def zstd_archive(tree_dir, path):
    entries = [Entry(name, content(tree_dir, name), 93, zstd_frames(content(tree_dir, name))) for name in sorted(TREE)]
    open(path, "wb").write(archive(entries))


# One row per method: label, ZIP method, the tool it needs, how its tree
# archive is made. Each row's archive also gives the streams of the mixed
# archive and of the single-entry cases.
METHODS = [
    ("deflate64", 9, "7zz", sevenzip_archive("Deflate64")),
    ("bzip2", 12, "7zz", sevenzip_archive("BZip2")),
    ("bzip2_python", 12, None, python_archive(zipfile.ZIP_BZIP2)),
    ("bzip2_streams", 12, None, bzip2_streams_archive),
    ("lzma", 14, "7zz", sevenzip_archive("LZMA")),
    ("lzma_python", 14, None, python_archive(zipfile.ZIP_LZMA)),
    ("xz", 95, "7zz", sevenzip_archive("xz")),
    ("zstd", 93, "zstd", zstd_archive),
    ("ppmd", 98, "7zz", sevenzip_archive("PPMd")),
]
# Methods refused before anything is written for them.
REFUSED = []


# --- a plain writer, for archives of chosen entries ------------------------------------------

class Entry:
    def __init__(self, name, data, method, stored, flags=0, crc=None):
        self.name = name.encode()
        self.data = data
        self.method = method
        self.stored = stored
        self.flags = flags
        self.crc = zlib.crc32(data) if crc is None else crc


def archive(entries):
    out = b""
    central = b""
    for e in entries:
        offset = len(out)
        out += struct.pack("<IHHHHHIIIHH", LOCAL_SIG, 63, e.flags, e.method, 0, 0x21, e.crc, len(e.stored),
                           len(e.data), len(e.name), 0) + e.name + e.stored
        central += struct.pack("<IHHHHHHIIIHHHHHII", CENTRAL_SIG, 63, 63, e.flags, e.method, 0, 0x21, e.crc,
                               len(e.stored), len(e.data), len(e.name), 0, 0, 0, 0, 0, offset) + e.name
    return out + central + struct.pack("<IHHHHIIH", END_SIG, 0, 0, len(entries), len(entries), len(central),
                                       len(out), 0)


def content(tree_dir, name):
    return open(os.path.join(tree_dir, name), "rb").read()


# --- damage that a method's own checks see ---------------------------------------------------

def reference_decode(method, stream, size, work):
    """(failed, bytes given) of an independent decoder over stream, stopping at size bytes."""
    try:
        if method == 12:
            d = bz2.BZ2Decompressor()
            return False, len(d.decompress(stream, max_length=size))
        if method == 14:
            props_len = struct.unpack_from("<H", stream, 2)[0]
            props = stream[4:4 + props_len]
            filters = [lzma._decode_filter_properties(lzma.FILTER_LZMA1, props)]
            d = lzma.LZMADecompressor(lzma.FORMAT_RAW, filters=filters)
            return False, len(d.decompress(stream[4 + props_len:], max_length=size))
        if method == 95:
            d = lzma.LZMADecompressor(lzma.FORMAT_XZ)
            return False, len(d.decompress(stream, max_length=size))
    except (OSError, lzma.LZMAError, EOFError, ValueError):
        return True, 0
    if method == 93:
        run = subprocess.run(["zstd", "-q", "-d", "-c"], input=stream, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL)
        return run.returncode != 0, min(len(run.stdout), size)
    # Deflate64: through 7-Zip, on an archive of the one entry.
    path = os.path.join(work, "probe.zip")
    open(path, "wb").write(archive([Entry("probe", b"\0" * size, method, stream, crc=0)]))
    run = subprocess.run(["7zz", "x", "-so", path], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    failed = b"Data Error" in run.stdout + run.stderr or b"ERROR" in run.stderr and b"CRC" not in run.stderr
    return failed, min(len(run.stdout), size)


def damaged(method, stream, size, work):
    """stream with bytes overwritten where an independent decoder fails before size bytes. PPMd's
    model takes any bytes as symbols (the CRC-32 then fails): its data are cut short instead."""
    if method == 98:
        return stream[:len(stream) // 2]
    for at in (0.5, 0.4, 0.6, 0.3, 0.7, 0.2, 0.8, 0.1, 0.05, 0.02):
        i = max(12, int(len(stream) * at))
        broken = stream[:i] + bytes(b ^ 0xA5 for b in stream[i:i + 16]) + stream[i + 16:]
        failed, given = reference_decode(method, broken, size, work)
        if failed and given < size:
            return broken
    raise SystemExit("no damage that the reference decoder sees in method %d" % method)


def huge_dictionary(method, stream):
    """stream claiming a dictionary or window far beyond 128 MiB, or None for methods without one
    (PPMd's header names no model beyond the 256 MiB that are decoded)."""
    if method == 14:
        # The LZMA properties: lc/lp/pb, then the 32-bit dictionary size.
        return stream[:5] + struct.pack("<I", 1 << 30) + stream[9:]
    if method == 95:
        # The LZMA2 filter's dictionary byte in the first block header: 36 is 1 GiB. The
        # header's CRC-32 is mended, so only the size is wrong.
        data = bytearray(stream)
        block = 12
        header_size = (data[block] + 1) * 4
        filters = data[block + 2:block + header_size - 4]
        at = bytes(filters).find(b"\x21\x01")
        if at < 0:
            return None
        data[block + 2 + at + 2] = 36
        struct.pack_into("<I", data, block + header_size - 4, zlib.crc32(bytes(data[block:block + header_size - 4])))
        return bytes(data)
    return None


def zstd_huge_window(data):
    """A frame of the zstd tool with a window of 1 GiB: --long=30 over a pipe, whose size it cannot know."""
    return subprocess.run(["zstd", "-q", "--long=30", "-c"], input=data, stdout=subprocess.PIPE, check=True).stdout


# --- many decoders at once ---------------------------------------------------------------------

def many_large_dictionaries(count, dictionary_mib, seed):
    """An archive of count LZMA entries of 4 MiB each, whose headers ask for dictionary_mib MiB:
    all within one decoder's bound, far beyond a 32-bit address space when decoded all at once."""
    rng = random.Random(seed)
    block = bytes(rng.choice(b"etaoin shrdlu\n") for _ in range(64 * 1024))
    entries = []
    for i in range(count):
        data = (b"entry %d\n" % i) + block * 64
        raw = lzma.compress(data, format=lzma.FORMAT_RAW, filters=[{"id": lzma.FILTER_LZMA1, "preset": 1}])
        # The writer's version, the length of the properties, lc=3 lp=0 pb=2, the dictionary size;
        # the raw encoder ends its data with an end marker (flag bit 1).
        header = struct.pack("<BBHBI", 9, 20, 5, 0x5D, dictionary_mib << 20)
        entries.append(Entry("many/%02d.txt" % i, data, 14, header + raw, flags=0x2))
    return archive(entries)


# --- PPMd's largest model -----------------------------------------------------------------------

PPMD_LARGEST = "ppmd_mx9_256MiB.zip"
PPMD_LARGEST_FILES = ["ppmd_mx9/large.txt", "ppmd_mx9/small.txt"]


def ppmd_largest_model(tree_dir, out_dir):
    """An archive of 7-Zip's strongest PPMd setting, which asks for the largest model (256 MiB) for
    an entry of more than 8 MiB: text of 8.25 MiB (a MiB of prose over and over, which the model
    soon predicts: decoded in well under a second), and a small file after it."""
    os.makedirs(os.path.join(tree_dir, "ppmd_mx9"), exist_ok=True)
    large = (prose(1 << 20, 5) * 9)[:(8 << 20) + (256 << 10)]
    for name, data in zip(PPMD_LARGEST_FILES, (large, prose(3000, 6))):
        open(os.path.join(tree_dir, name), "wb").write(data)
    path = os.path.join(out_dir, PPMD_LARGEST)
    subprocess.run(["7zz", "a", "-tzip", "-mm=PPMd", "-mx=9", "-bd", "-bso0", "-bsp0", os.path.abspath(path)]
                   + PPMD_LARGEST_FILES, cwd=tree_dir, check=True)
    entries = entries_of(path)
    assert [e[0] for e in entries] == PPMD_LARGEST_FILES, entries
    # The model size, bits 4-11 of the PPMd header: the large entry's names 256 MiB.
    stream = entries[0][4]
    assert entries[0][1] == 98 and (stream[0] | stream[1] << 8) >> 4 & 0xFF == 0xFF, stream[:2]


# --- the cases ---------------------------------------------------------------------------------

def write_case(out, name, path, result, printed, files=(), existing=(), kept=()):
    out.append("case %s %s" % (name, path))
    out.append("result %d" % result)
    out.append("stdout %d" % len(printed))
    out.extend(printed)
    out.extend("existing " + p for p in existing)
    out.extend("file " + p for p in files)
    out.extend("kept " + p for p in kept)
    out.append("end")


def expected_files(archive_path, refused):
    """The files extracted before the first entry of a refused method, and whether one was met."""
    files = []
    with zipfile.ZipFile(archive_path) as z:
        for info in z.infolist():
            if info.compress_type in refused and not info.is_dir():
                return files, True
            if not info.is_dir():
                files.append(info.filename)
    return files, False


LEGACY_ARCHIVES = ["SHRUNK.ZIP", "imploding-4Kdict-2trees.zip", "imploding-8Kdict-3trees.zip", "moby-imploded.zip"]


def legacy_cases(cases, out_dir, tree_dir, legacy):
    """The real shrink and implode archives, as unzip extracts them; one of them with a wrong CRC-32
    and one cut short."""
    for name in LEGACY_ARCHIVES:
        source = os.path.join(legacy, name)
        label = "legacy_" + os.path.splitext(name)[0].lower().replace("-", "_")
        shutil.copyfile(source, os.path.join(out_dir, label + ".zip"))
        with zipfile.ZipFile(source) as z:
            names = [i.filename for i in z.infolist()]
        subprocess.run(["unzip", "-q", "-o", source, "-d", tree_dir], check=True)
        write_case(cases, label, label + ".zip", 0, [], names)
    # Entries of each method with a wrong CRC-32, and with their data cut short.
    for name, entry in (("SHRUNK.ZIP", "TEST2.XML"), ("imploding-8Kdict-3trees.zip", "LICENSE.TXT")):
        source = os.path.join(legacy, name)
        with zipfile.ZipFile(source) as z:
            info = z.getinfo(entry)
        data = open(source, "rb").read()
        name_len, extra_len = struct.unpack_from("<HH", data, info.header_offset + 26)
        start = info.header_offset + 30 + name_len + extra_len
        stream = data[start:start + info.compress_size]
        big = content(tree_dir, entry)
        label = "legacy_" + ("shrink" if info.compress_type == 1 else "implode")
        for case, entry_data, crc, line in (("wrong_crc", stream, info.CRC ^ 0x10, CRC_LINE),
                                            ("cut_short", stream[:len(stream) // 2], info.CRC, DAMAGED_LINE)):
            path = "%s_%s.zip" % (label, case)
            open(os.path.join(out_dir, path), "wb").write(archive([
                Entry(entry, big, info.compress_type, entry_data, info.flag_bits, crc=crc),
                Entry("after.txt", b"x", 0, b"x")]))
            write_case(cases, label + "_" + case, path, -1, [line], existing=[entry], kept=[entry])


def main(argv):
    out_dir = argv[1]
    shutil.rmtree(out_dir, ignore_errors=True)
    tree_dir = os.path.join(out_dir, "tree")
    for name, make in TREE.items():
        path = os.path.join(tree_dir, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        open(path, "wb").write(make())
    cases, skipped = [], []
    big = content(tree_dir, BIG)
    packer = zlib.compressobj(9, zlib.DEFLATED, -15)
    mixed = [Entry("mixed/stored.txt", big, 0, big),
             Entry("mixed/deflate.txt", big, 8, packer.compress(big) + packer.flush())]
    with tempfile.TemporaryDirectory() as work:
        for label, method, tool, make in METHODS + REFUSED:
            if tool and not have(tool):
                skipped.append(label)
                continue
            path = os.path.join(out_dir, label + ".zip")
            make(tree_dir, path)
            refused = {m for _, m, _, _ in REFUSED}
            files, stopped = expected_files(path, refused)
            write_case(cases, label + "_tree", label + ".zip", -1 if stopped else 0,
                       [REFUSED_LINE] if stopped else [], files)
            if method in refused:
                continue
            streams = {e[0]: e for e in entries_of(path)}
            _, entry_method, flags, _, stream = streams[BIG]
            assert entry_method == method, (label, entry_method)
            mixed.append(Entry("mixed/%s.txt" % label, big, method, stream, flags))

            def single(case, entry, result, printed, keep=True):
                name = "%s_%s" % (label, case)
                open(os.path.join(out_dir, name + ".zip"), "wb").write(archive([entry, Entry(
                    "after.txt", b"x", 0, b"x")]))
                write_case(cases, name, name + ".zip", result, printed,
                           existing=[BIG], kept=[BIG] if keep else [])

            single("wrong_crc", Entry(BIG, big, method, stream, flags, crc=zlib.crc32(big) ^ 0x10), -1, [CRC_LINE])
            single("damaged", Entry(BIG, big, method, damaged(method, stream, len(big), work), flags), -1,
                   [DAMAGED_LINE])
            huge = zstd_huge_window(big) if method == 93 else huge_dictionary(method, stream)
            if huge is not None:
                single("huge_dictionary", Entry(BIG, big, method, huge, flags), -1, [REFUSED_LINE])
            if method == 14:
                # A dictionary of 120 MiB, within the bound: decoded (and the test of a failed
                # allocation runs it under a lower address-space limit).
                name = label + "_large_dictionary"
                large = stream[:5] + struct.pack("<I", 120 << 20) + stream[9:]
                open(os.path.join(out_dir, name + ".zip"), "wb").write(archive([Entry(BIG, big, method, large, flags)]))
                write_case(cases, name, name + ".zip", 0, [], [BIG])
    if have("7zz"):
        # Also read by scarce_resources_test, with and without room for the model.
        ppmd_largest_model(tree_dir, out_dir)
        write_case(cases, "ppmd_mx9_256MiB", PPMD_LARGEST, 0, [], PPMD_LARGEST_FILES)
    else:
        skipped.append("ppmd_mx9_256MiB")
    # Read by decoder_budget_test, which compares the outcome at many thread counts with one thread's.
    for count, mib in ((16, 127), (32, 64), (2, 127)):
        name = "lzma_%dx%dMiB.zip" % (count, mib)
        open(os.path.join(out_dir, name), "wb").write(many_large_dictionaries(count, mib, count))
    legacy = argv[2] if len(argv) > 2 and argv[2] else None
    if legacy is None or not have("unzip"):
        skipped.append("legacy archives (unzip, scripts/fetch-legacy-archives.sh)")
    else:
        legacy_cases(cases, out_dir, tree_dir, legacy)
    if len(mixed) > 2:
        open(os.path.join(out_dir, "mixed.zip"), "wb").write(archive(mixed))
        write_case(cases, "mixed", "mixed.zip", 0, [], [e.name.decode() for e in mixed])
        os.makedirs(os.path.join(tree_dir, "mixed"), exist_ok=True)
        for e in mixed:
            open(os.path.join(tree_dir, e.name.decode()), "wb").write(e.data)
    open(os.path.join(out_dir, "skipped.txt"), "w").write("".join(s + "\n" for s in skipped))
    open(os.path.join(out_dir, "cases.txt"), "w").write("\n".join(cases) + "\n")


if __name__ == "__main__":
    main(sys.argv)
