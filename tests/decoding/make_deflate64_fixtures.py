#!/usr/bin/env python3
"""make_deflate64_fixtures.py -- Deflate64 streams by 7-Zip, with the digests of what they decode to.

Writes, into the directory given (default: data/ beside this script), one raw
Deflate64 stream NAME.d64 per sample (the entry data of a `7zz a -tzip
-mm=Deflate64` archive) and deflate64_samples.txt, one line per sample:
NAME SIZE SHA256 of the bytes it must decode to. The samples are made from a
fixed seed, so running the script again gives the same bytes as long as
7-Zip's encoder stays the same; the test only needs the files checked in.
"""

import hashlib
import os
import random
import struct
import subprocess
import sys
import tempfile
import zipfile


def words(rng, size):
    vocabulary = ["".join(rng.choice("etaoinshrdlcumwfgypb") for _ in range(rng.randint(1, 9)))
                  for _ in range(2000)]
    out = []
    total = 0
    while total < size:
        word = rng.choice(vocabulary) + (".\n" if rng.random() < 0.08 else " ")
        out.append(word)
        total += len(word)
    return "".join(out).encode()[:size]


def samples():
    rng = random.Random(64)
    far = words(rng, 40000)
    # Text whose second half repeats a passage from 40 to 60 KiB back: matches past 32 KiB.
    yield "far_text", words(rng, 50000) + far + words(rng, 20000) + far[:30000] + words(rng, 8000) + far
    # Runs and repeated records far longer than 258 bytes: length code 285 with its 16 extra bits.
    record = bytes(rng.randrange(256) for _ in range(1500))
    yield "long_runs", b"\0" * 100000 + record * 60 + b"x" * 70000 + record * 3
    # Text around incompressible bytes, which 7-Zip sends in stored blocks.
    yield "mixed", words(rng, 30000) + bytes(rng.randrange(256) for _ in range(100000)) + words(rng, 30000) * 3


def raw_stream(archive_path):
    with zipfile.ZipFile(archive_path) as archive:
        info = archive.infolist()[0]
    if info.compress_type != 9:
        sys.exit(f"7zz wrote method {info.compress_type}, not Deflate64")
    with open(archive_path, "rb") as stream:
        data = stream.read()
    name_length, extra_length = struct.unpack("<HH", data[info.header_offset + 26:info.header_offset + 30])
    start = info.header_offset + 30 + name_length + extra_length
    return data[start:start + info.compress_size]


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "data")
    os.makedirs(out, exist_ok=True)
    lines = []
    with tempfile.TemporaryDirectory() as work:
        for name, content in samples():
            source = os.path.join(work, name)
            with open(source, "wb") as stream:
                stream.write(content)
            archive = os.path.join(work, name + ".zip")
            subprocess.run(["7zz", "a", "-tzip", "-mm=Deflate64", "-mx9", "-bso0", "-bsp0", archive, source],
                           check=True)
            with open(os.path.join(out, name + ".d64"), "wb") as stream:
                stream.write(raw_stream(archive))
            lines.append(f"{name} {len(content)} {hashlib.sha256(content).hexdigest()}\n")
    with open(os.path.join(out, "deflate64_samples.txt"), "w") as stream:
        stream.writelines(lines)


if __name__ == "__main__":
    main()
