#!/usr/bin/env python3
"""make_corpus.py OUT_DIR [--library PATH] -- writes the fuzz targets' seed corpus.

OUT_DIR/extract_archive/  archives of one small tree, made by this library
                          (through PATH, the shared library, when given), by
                          Python's zipfile in several flavours, by Info-ZIP zip,
                          7-Zip and bsdtar where they are installed, plus the
                          small cases of the hostile-archive set;
OUT_DIR/entry_names/      an option byte and an entry name per seed;
OUT_DIR/open_hook/        open flags, a target choice and a few stream operations;
OUT_DIR/entry_decoders/   a method, piece sizes, a declared size and that method's
                          compressed data (whole, cut short, damaged) per seed.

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
    for label, method in (("stored", zipfile.ZIP_STORED), ("deflated", zipfile.ZIP_DEFLATED)):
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
    if shutil.which("bsdtar"):
        target = os.path.join(work, "bsdtar.zip")
        subprocess.run(["bsdtar", "--format", "zip", "-cf", target] + entries, cwd=tree, check=True)
        with open(target, "rb") as f:
            out["bsdtar"] = f.read()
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


def decoder_streams():
    """(label, method index, flags, content, stream) of each decoded method over small contents."""
    import bz2
    import lzma
    import zlib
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
    decoders_dir = os.path.join(out, "entry_decoders")
    for folder in (archives_dir, names_dir, hook_dir, decoders_dir):
        os.makedirs(folder)

    with tempfile.TemporaryDirectory() as work:
        tree = os.path.join(work, "tree")
        files = make_tree(tree)
        seeds = zipfile_flavours(files)
        seeds.update(tool_flavours(tree, work))
        seeds.update(library_flavours(library, tree, work))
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
    print("make_corpus: %d archives, %d names, %d open programs, %d decoder streams" % (
        len(os.listdir(archives_dir)), len(os.listdir(names_dir)), len(os.listdir(hook_dir)),
        len(os.listdir(decoders_dir))))


if __name__ == "__main__":
    main(sys.argv[1:])
