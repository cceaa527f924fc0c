#!/usr/bin/env python3
"""make_corpus.py OUT_DIR [--library PATH] -- writes the fuzz targets' seed corpus.

OUT_DIR/extract_archive/  archives of one small tree, made by this library
                          (through PATH, the shared library, when given), by
                          Python's zipfile in several flavours, by Info-ZIP zip,
                          7-Zip and bsdtar where they are installed, plus the
                          small cases of the hostile-archive set; every
                          compression method: 7-Zip's Deflate64, bzip2, LZMA, XZ
                          and PPMd, Python's bzip2 and LZMA, zstd's frames;
OUT_DIR/entry_names/      an option byte and an entry name per seed;
OUT_DIR/open_hook/        open flags, a target choice and a few stream operations;
OUT_DIR/deflate64/        two bytes of piece sizes and a raw Deflate64 stream per
                          seed: 7-Zip's (where it is installed), and one made here
                          of the codes only Deflate64 has.
OUT_DIR/entry_decoders/   a method, piece sizes, a declared size and that method's
                          compressed data (whole, cut short, damaged) per seed.
OUT_DIR/split_inflate/    a thread count, a chunk size and a raw deflate stream per
                          seed: zlib's at several levels and strategies, with
                          flushes, whole, cut short and damaged.

Generated, never committed: the folder is rebuilt from scratch each run.
"""
import ctypes
import io
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "hostile"))
import make_hostile  # noqa: E402

MAX_SEED = 32 * 1024  # the fuzz stage runs with -max_len of this size


def make_tree(root):
    files = {
        "mimetype": b"application/epub+zip",
        "a.txt": b"alpha\n" * 20,
        "empty.txt": b"",
        "dir/b.txt": b"beta " * 100,
        "dir/sub/c.bin": bytes((i * 7919) % 251 for i in range(3000)),
        "caf\u00e9 name.txt": b"non-ASCII name",
        "META-INF/container.xml": b"<?xml version=\"1.0\"?><container/>",
    }
    for name, data in files.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    os.makedirs(os.path.join(root, "empty-dir"), exist_ok=True)
    return files


class Unseekable(io.RawIOBase):
    """A write-only stream without seek, so that zipfile writes data descriptors."""

    def __init__(self):
        self.data = bytearray()

    def writable(self):
        return True

    def write(self, b):
        self.data += b
        return len(b)


def zipfile_flavours(files):
    out = {}
    for label, method in (("stored", zipfile.ZIP_STORED), ("deflated", zipfile.ZIP_DEFLATED),
                          ("bzip2", zipfile.ZIP_BZIP2), ("lzma", zipfile.ZIP_LZMA)):
        buffer = io.BytesIO()
        with zipfile.ZipFile(buffer, "w", method) as z:
            z.writestr("empty-dir/", b"")
            for name, data in files.items():
                z.writestr(name, data)
        out["zipfile-" + label] = buffer.getvalue()
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in files.items():
            with z.open(name, "w", force_zip64=True) as entry:
                entry.write(data)
        z.comment = b"an archive comment"
    out["zipfile-zip64"] = buffer.getvalue()
    stream = Unseekable()
    with zipfile.ZipFile(stream, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in files.items():
            z.writestr(name, data)
    out["zipfile-descriptors"] = bytes(stream.data)
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as z:
        pass
    out["zipfile-empty"] = buffer.getvalue()
    return out


def tool_flavours(tree, work):
    out = {}

    entries = sorted(os.listdir(tree))
    if shutil.which("zip"):
        for label, flags in (("infozip-deflated", ["-9"]), ("infozip-stored", ["-0"])):
            target = os.path.join(work, label + ".zip")
            subprocess.run(["zip", "-q", "-r", "-X"] + flags + [target] + entries, cwd=tree, check=True)
            with open(target, "rb") as f:
                out[label] = f.read()
        # Written to a pipe, zip cannot seek back: every entry gets a data descriptor.
        streamed = subprocess.run(["zip", "-q", "-r", "-X", "-"] + entries, cwd=tree, check=True,
                                  stdout=subprocess.PIPE)
        out["infozip-stream"] = streamed.stdout
        link_dir = os.path.join(work, "links")
        os.makedirs(link_dir)
        os.symlink("a.txt", os.path.join(link_dir, "link"))
        with open(os.path.join(link_dir, "a.txt"), "wb") as f:
            f.write(b"target")
        target = os.path.join(work, "infozip-symlink.zip")
        subprocess.run(["zip", "-q", "-y", "-X", target, "link", "a.txt"], cwd=link_dir, check=True)
        with open(target, "rb") as f:
            out["infozip-symlink"] = f.read()
    if shutil.which("7zz"):
        target = os.path.join(work, "7zip.zip")
        subprocess.run(["7zz", "a", "-tzip", "-bso0", "-bsp0", target] + entries, cwd=tree, check=True)
        with open(target, "rb") as f:
            out["7zip"] = f.read()
        # Every method 7-Zip writes into ZIP archives.
        for method in ("Deflate64", "BZip2", "LZMA", "xz", "PPMd"):
            target = os.path.join(work, "7zip-%s.zip" % method.lower())
            subprocess.run(["7zz", "a", "-tzip", "-mm=" + method, "-bso0", "-bsp0", target] + entries, cwd=tree,
                           check=True)
            with open(target, "rb") as f:
                out["7zip-" + method.lower()] = f.read()
    if shutil.which("zstd"):
        # Zstandard frames of the zstd tool, wrapped in entries of method 93.
        wrapped = []
        for root, _, names in sorted(os.walk(tree)):
            for name in sorted(names):
                path = os.path.join(root, name)
                with open(path, "rb") as f:
                    data = f.read()
                frame = subprocess.run(["zstd", "-q", "-c"], input=data, stdout=subprocess.PIPE, check=True).stdout
                wrapped.append(make_hostile.Entry(os.path.relpath(path, tree), data, method=93, payload=frame,
                                                  csize=len(frame)))
        out["zstd-frames"] = make_hostile.archive(wrapped)
    if shutil.which("bsdtar"):
        target = os.path.join(work, "bsdtar.zip")
        subprocess.run(["bsdtar", "--format", "zip", "-cf", target] + entries, cwd=tree, check=True)
        with open(target, "rb") as f:
            out["bsdtar"] = f.read()
    return out


class BitWriter:
    """Bits of a deflate stream, the first in the lowest bit of each byte."""

    def __init__(self):
        self.value = 0
        self.count = 0

    def bits(self, value, count):
        self.value |= value << self.count
        self.count += count

    def code(self, code, length):
        self.bits(int(format(code, f"0{length}b")[::-1], 2), length)

    def fixed_symbol(self, symbol):
        if symbol < 144:
            self.code(0x30 + symbol, 8)
        elif symbol < 256:
            self.code(0x190 + symbol - 144, 9)
        elif symbol < 280:
            self.code(symbol - 256, 7)
        else:
            self.code(0xC0 + symbol - 280, 8)

    def data(self):
        return self.value.to_bytes((self.count + 7) // 8, "little")


DISTANCE_BASES = [1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193, 257, 385, 513, 769, 1025, 1537,
                  2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153]


def far_and_long_stream():
    """A fixed block of what only Deflate64 has: matches through length code 285 (16 extra bits on a base
    of 3) and distances through codes 30 and 31, after 65536 literal bytes to reach back into."""
    out = BitWriter()
    out.bits(1, 1)
    out.bits(1, 2)
    for i in range(65536):
        out.fixed_symbol((i * 7919 >> 3) & 0xFF)
    for length, distance in ((65538, 65536), (3, 32769), (40000, 49153), (259, 65535), (65538, 1)):
        out.fixed_symbol(285)
        out.bits(length - 3, 16)
        code = max(i for i, base in enumerate(DISTANCE_BASES) if base <= distance)
        out.code(code, 5)
        out.bits(distance - DISTANCE_BASES[code], max(0, code // 2 - 1))
    out.fixed_symbol(256)
    return out.data()


def deflate64_streams(work):
    """Raw Deflate64 streams of 7-Zip: text, a run, text that repeats past 32 KiB, bytes that do not compress."""
    out = {"far-and-long": far_and_long_stream()}
    if not shutil.which("7zz"):
        return out
    text = b"".join(b"%d the quick brown fox %x jumps\n" % (i, i * 7919) for i in range(1500))
    far = bytes((i * 2654435761 >> 13) & 0xFF for i in range(20000))
    contents = {
        "text": text[:6000],
        "run": b"a" * 70000 + b"b",
        "far": far + text[:40000] + far,
        "mixed": text[:3000] + bytes((i * 40503 >> 5) & 0xFF for i in range(3000)) + text[:3000],
    }
    for label, content in contents.items():
        source = os.path.join(work, "d64-" + label)
        with open(source, "wb") as f:
            f.write(content)
        target = source + ".zip"
        subprocess.run(["7zz", "a", "-tzip", "-mm=Deflate64", "-mx9", "-bso0", "-bsp0", target, source], check=True)
        with open(target, "rb") as f:
            data = f.read()
        method, = struct.unpack("<H", data[8:10])
        size, = struct.unpack("<I", data[18:22])
        name_length, extra_length = struct.unpack("<HH", data[26:30])
        if method == 9:
            out[label] = data[30 + name_length + extra_length:30 + name_length + extra_length + size]
    return out


def library_flavours(library, tree, work):
    if not library or not os.path.exists(library):
        return {}
    lib = ctypes.CDLL(library)
    out = {}
    for label, function in (("library-zip", lib.ZR_CreateZipFromDir), ("library-epub", lib.ZR_CreateEpubFromDir)):
        function.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
        function.restype = ctypes.c_int
        target = os.path.join(work, label + ".zip")
        result = function(tree.encode(), target.encode())
        if result != 0 or not os.path.exists(target):
            print("make_corpus: %s returned %d" % (label, result), file=sys.stderr)
            continue
        with open(target, "rb") as f:
            out[label] = f.read()
    return out


ENTRY_NAMES = [
    b"a.txt", b"dir/b.txt", b"dir/", b"dir\\file.txt", b"", b"/", b"\\", b"//", b"..", b".", b"../x",
    b"a/../../x", b"a/../b", b"/abs/x", b"\\x", b"C:x", b"C:\\x", b"c:/x", b"a\\..\\..\\x", b"a/..",
    b"x/..\\y", b"...", b"..a", b"a..", b"a/./b", b"CON", b"con.txt", b"a/NUL", b"LPT1.log", b"COM9",
    b"aux/x", b"a:b", b"good\x00.txt", b"..\x00/x", b"x\x00/../../y", b"caf\xc3\xa9", b"\xff\xfe",
    b"a" * 300, b"d/" * 100 + b"f", b"trailing\\", b"mixed/sep\\name", b"caf\x82.txt", b"dir\x81/\x9aber",
    b"\x83\x5c..", b"\x83\x5cCON", b"end\x83", b"\xc0\xaf",
    b"\x75\x70\x0c\x00\x01\x83\x16\xdc\x8c../evil",  # a Unicode Path field naming ../evil for "x"
]


def sevenzip_ppmd(content):
    """The PPMd data of 7-Zip's ZIP entry of content, at a small model and order 6."""
    with tempfile.TemporaryDirectory() as work:
        source = os.path.join(work, "f")
        with open(source, "wb") as f:
            f.write(content)
        target = os.path.join(work, "f.zip")
        subprocess.run(["7zz", "a", "-tzip", "-mm=PPMd:o=6:mem=1m", "-bso0", "-bsp0", target, source], check=True)
        data = open(target, "rb").read()
    name_len, extra_len = struct.unpack_from("<HH", data, 26)
    size = struct.unpack_from("<I", data, 18)[0]
    return data[30 + name_len + extra_len:30 + name_len + extra_len + size]


def decoder_streams():
    """(label, method index, flags, content, stream) of each decoded method over small contents."""
    import bz2
    import lzma
    import zlib
    # The shrink writer of the decoder tests.
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "extract"))
    from make_decoder_streams import shrink
    contents = {"empty": b"", "text": b"".join(b"line %d of the entry\n" % (i % 37) for i in range(300)),
                "runs": b"z" * 5000 + bytes(range(256))}
    streams = []
    for name, content in sorted(contents.items()):
        deflate = zlib.compressobj(9, zlib.DEFLATED, -15)
        streams.append(("stored-" + name, 0, 0, content, content))
        streams.append(("deflate-" + name, 1, 0, content, deflate.compress(content) + deflate.flush()))
        streams.append(("bzip2-" + name, 2, 0, content, bz2.compress(content)))
        buffer = io.BytesIO()
        with zipfile.ZipFile(buffer, "w", zipfile.ZIP_LZMA) as z:
            z.writestr("f", content)
        archive = buffer.getvalue()
        name_len, extra_len = struct.unpack_from("<HH", archive, 26)
        size = struct.unpack_from("<I", archive, 18)[0]
        start = 30 + name_len + extra_len
        streams.append(("lzma-" + name, 3, 0x80, content, archive[start:start + size]))
        zstd = shutil.which("zstd")
        if zstd:
            frame = subprocess.run([zstd, "-q", "-c"], input=content, stdout=subprocess.PIPE, check=True).stdout
            streams.append(("zstd-" + name, 4, 0, content, frame + frame))
        streams.append(("xz-" + name, 5, 0, content, lzma.compress(content, format=lzma.FORMAT_XZ)))
        streams.append(("shrink-" + name, 6, 0, content, shrink(content)))
        if content and shutil.which("7zz"):
            streams.append(("ppmd-" + name, 8, 0, content, sevenzip_ppmd(content)))
    return streams


def main(argv):
    library = None
    args = []
    i = 0
    while i < len(argv):
        if argv[i] == "--library":
            library = argv[i + 1]
            i += 2
        else:
            args.append(argv[i])
            i += 1
    if len(args) != 1:
        sys.exit("usage: make_corpus.py OUT_DIR [--library PATH]")
    out = args[0]
    shutil.rmtree(out, ignore_errors=True)
    archives_dir = os.path.join(out, "extract_archive")
    names_dir = os.path.join(out, "entry_names")
    hook_dir = os.path.join(out, "open_hook")
    deflate64_dir = os.path.join(out, "deflate64")
    decoders_dir = os.path.join(out, "entry_decoders")
    split_dir = os.path.join(out, "split_inflate")
    for folder in (archives_dir, names_dir, hook_dir, deflate64_dir, decoders_dir, split_dir):
        os.makedirs(folder)

    with tempfile.TemporaryDirectory() as work:
        tree = os.path.join(work, "tree")
        files = make_tree(tree)
        seeds = zipfile_flavours(files)
        seeds.update(tool_flavours(tree, work))
        seeds.update(library_flavours(library, tree, work))
        streams = deflate64_streams(work)
        hostile = os.path.join(work, "hostile")
        make_hostile.main(["--small", hostile])
        for name in sorted(os.listdir(hostile)):
            if name.endswith(".zip"):
                with open(os.path.join(hostile, name), "rb") as f:
                    seeds["hostile-" + name[:-4]] = f.read()
    for label, data in sorted(seeds.items()):
        if len(data) <= MAX_SEED:
            with open(os.path.join(archives_dir, label + ".zip"), "wb") as f:
                f.write(data)

    for index, name in enumerate(ENTRY_NAMES):
        for option in (0, 1, 2, 3):
            with open(os.path.join(names_dir, "name-%02d-%d" % (index, option)), "wb") as f:
                f.write(bytes([option]) + name)

    programs = [b"", b"\x00\x40", b"\x01\x20", b"\x02\x00\x10\x00\x00\x00\x03", b"\x02\x03\x05\x00\x00\x00",
                b"\x02\x02\xf0\xff\xff\xff\x00\x10"]
    for flags in range(16):
        for which in range(5):
            program = programs[(flags + which) % len(programs)]
            with open(os.path.join(hook_dir, "open-%02d-%d" % (flags, which)), "wb") as f:
                f.write(struct.pack("<I", flags) + bytes([which]) + program)
    # Whole, a byte at a time, and odd pieces into odd room.
    for label, stream in sorted(streams.items()):
        for pieces in (b"\x07\x07", b"\x00\x00", b"\x03\x2c"):
            with open(os.path.join(deflate64_dir, "%s-%02x%02x" % (label, pieces[0], pieces[1])), "wb") as f:
                f.write(pieces + stream)
    for label, method, flags, content, stream in decoder_streams():
        size = struct.pack("<H", len(content))
        variants = {"whole": stream, "cut": stream[:len(stream) // 2],
                    "flipped": stream[:len(stream) // 2] + bytes([stream[len(stream) // 2] ^ 0x55]) +
                    stream[len(stream) // 2 + 1:] if stream else b""}
        for variant, data in variants.items():
            # Pieces of 1 and 256 bytes in, room for 7 and for 64 * 128 bytes out.
            for pieces in (b"\x00\x06", b"\xff\xff"):
                with open(os.path.join(decoders_dir, "%s-%s-%02x" % (label, variant, pieces[0])), "wb") as f:
                    f.write(bytes([method | flags]) + pieces + size + data)
    for label, stream in split_streams():
        variants = {"whole": stream, "cut": stream[:len(stream) * 2 // 3],
                    "flipped": stream[:len(stream) // 2] + bytes([stream[len(stream) // 2] ^ 0x10]) +
                    stream[len(stream) // 2 + 1:]}
        for variant, data in variants.items():
            # 4 threads on chunks of 64 bytes, 2 on chunks of 1 KiB.
            for options in (b"\x03\x02", b"\x01\x06"):
                with open(os.path.join(split_dir, "%s-%s-%02x" % (label, variant, options[1])), "wb") as f:
                    f.write(options + data)
    print("make_corpus: %d archives, %d names, %d open programs, %d Deflate64 streams, %d decoder streams, "
          "%d split streams" % (
        len(os.listdir(archives_dir)), len(os.listdir(names_dir)), len(os.listdir(hook_dir)),
        len(os.listdir(deflate64_dir)), len(os.listdir(decoders_dir)), len(os.listdir(split_dir))))


def split_streams():
    """(label, raw deflate stream) of text that zlib writes in several blocks."""
    import random
    import zlib
    rng = random.Random(5)
    words = [b"chunk", b"block", b"window", b"marker", b"entry", b"the", b"data"]
    text = b" ".join(rng.choice(words) + str(rng.randrange(1000)).encode() for _ in range(6000))
    streams = []
    for label, level, strategy, flush_every in (("level1", 1, zlib.Z_DEFAULT_STRATEGY, 0),
                                                ("level9-sync", 9, zlib.Z_DEFAULT_STRATEGY, 3000),
                                                ("huffman-full", 6, zlib.Z_HUFFMAN_ONLY, 5000),
                                                ("fixed", 6, zlib.Z_FIXED, 0), ("stored", 0, zlib.Z_DEFAULT_STRATEGY, 0)):
        z = zlib.compressobj(level, zlib.DEFLATED, -15, 8, strategy)
        flush = zlib.Z_SYNC_FLUSH if "sync" in label else zlib.Z_FULL_FLUSH
        out = b""
        step = flush_every or len(text)
        for at in range(0, len(text), step):
            out += z.compress(text[at:at + step])
            if flush_every:
                out += z.flush(flush)
        streams.append((label, out + z.flush()))
    return streams


if __name__ == "__main__":
    main(sys.argv[1:])
