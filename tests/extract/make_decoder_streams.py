#!/usr/bin/env python3
"""make_decoder_streams.py OUT_DIR [LEGACY_DIR] -- the raw streams the decoder tests feed to each method's decoder.

Writes, below OUT_DIR, the contents, the compressed streams of each method as
real writers make them (Python's bz2, lzma and zipfile, the xz and zstd tools,
7-Zip), broken copies of them, and cases.txt with one case a line:

    NAME METHOD FLAGS STREAM CONTENT EXPECT

METHOD and FLAGS are the ZIP method and general-purpose flags of the entry,
STREAM the file of its compressed data, CONTENT the file of its uncompressed
bytes (its size is the entry's declared size), EXPECT one of end (decodes to
CONTENT), damaged, unsupported. A case whose tool is missing is left out and
named in skipped.txt. small.txt names the cases whose streams are small
enough for a test of every bit flip and every prefix.

LEGACY_DIR holds the real shrink and implode archives of PKZIP's time
(scripts/fetch-legacy-archives.sh); their contents come from Info-ZIP unzip.
"""
import bz2
import io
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

SHRINK, IMPLODE, BZIP2, LZMA, ZSTD, XZ, PPMD = 1, 6, 12, 14, 93, 95, 98
END_MARKER = 0x2  # flag bit 1 of LZMA entries


def content(size, seed):
    """Prose-like text with runs of random bytes: long matches, literals, and a bit of everything."""
    rng = random.Random(seed)
    words = [bytes(rng.choice(b"etaoinshrdlucmfw") for _ in range(rng.randint(1, 9))) for _ in range(400)]
    out = bytearray()
    while len(out) < size:
        if rng.random() < 0.03:
            out += bytes(rng.getrandbits(8) for _ in range(rng.randint(1, 300)))
        else:
            out += rng.choice(words) + (b"\n" if rng.random() < 0.1 else b" ")
    return bytes(out[:size])


def flip(data, at):
    """data with the byte at `at` (a fraction of the length) inverted."""
    i = int(len(data) * at)
    return data[:i] + bytes([data[i] ^ 0xFF]) + data[i + 1:]


def zip_entry_data(archive):
    """The compressed data of the single entry of a ZIP archive in bytes."""
    with zipfile.ZipFile(io.BytesIO(archive)) as z:
        info = z.infolist()[0]
    offset = info.header_offset
    name_len, extra_len = struct.unpack_from("<HH", archive, offset + 26)
    start = offset + 30 + name_len + extra_len
    return archive[start:start + info.compress_size], info.flag_bits


def lzma_header(dictionary, properties=0x5D):
    """The LZMA-in-ZIP header: SDK version 9.20, properties length 5, then the properties."""
    return struct.pack("<BBHBI", 9, 20, 5, properties, dictionary)


def xz_with_dictionary(stream, code):
    """An .xz stream of Python's lzma with its LZMA2 dictionary byte set to code (block CRC fixed)."""
    data = bytearray(stream)
    block = 12
    header_size = (data[block] + 1) * 4
    # One filter, no optional sizes: flags 0, then filter 0x21 (LZMA2) with one property byte.
    assert data[block + 1] == 0 and data[block + 2] == 0x21 and data[block + 3] == 1
    data[block + 4] = code
    crc = zlib.crc32(bytes(data[block:block + header_size - 4]))
    struct.pack_into("<I", data, block + header_size - 4, crc)
    return bytes(data)


def zstd_frame_header(window_log, content_size=None):
    """A Zstandard frame header (magic, descriptor, window or content size) with one raw block of 'x'."""
    if content_size is None:
        header = struct.pack("<IBB", 0xFD2FB528, 0x00, (window_log - 10) << 3)
    else:
        # Four-byte content size and a window descriptor (no single segment).
        header = struct.pack("<IBBI", 0xFD2FB528, 0x80, (window_log - 10) << 3, content_size)
    size = 1 if content_size is None else content_size
    block = struct.pack("<I", 1 | (size << 3))[:3] + b"x" * size
    return header + block


def skippable_frame(payload):
    return struct.pack("<II", 0x184D2A53, len(payload)) + payload


def shrink(data):
    """data shrunk as PKZIP does: LZW of 9 to 13 bits, widened by control codes, cleared partially when full."""
    codes = 8192
    prefix, suffix, used = [0] * codes, [0] * codes, [False] * codes
    table = {}  # (prefix code, byte) -> code
    bits, width = [], 9

    def put(code):
        nonlocal width
        while code >= 1 << width:
            bits.append((256, width))
            bits.append((1, width))
            width += 1
        bits.append((code, width))

    lowest = 257  # no free code below it

    def free_slot():
        nonlocal lowest
        while lowest < codes and used[lowest]:
            lowest += 1
        return lowest if lowest < codes else None

    def partial_clear():
        parents = {prefix[c] for c in range(257, codes) if used[c]}
        for c in range(257, codes):
            if used[c] and c not in parents:
                used[c] = False
                del table[(prefix[c], suffix[c])]

    if not data:
        return b""
    w = data[0]
    for c in data[1:]:
        if (w, c) in table:
            w = table[(w, c)]
            continue
        put(w)
        slot = free_slot()
        if slot is None:
            bits.append((256, width))
            bits.append((2, width))
            partial_clear()
            lowest = 257
            slot = free_slot()
        prefix[slot], suffix[slot], used[slot] = w, c, True
        table[(w, c)] = slot
        w = c
    put(w)
    return pack_codes(bits)


def pack_codes(codes):
    """(code, width) pairs as a stream read lowest bit first."""
    value, count = 0, 0
    for code, width in codes:
        value |= code << count
        count += width
    return value.to_bytes((count + 7) // 8, "little")


def legacy_entries(path):
    """(name, method, flags, compressed data) of each entry of a real archive."""
    with open(path, "rb") as f:
        data = f.read()
    out = []
    with zipfile.ZipFile(path) as z:
        for info in z.infolist():
            name_len, extra_len = struct.unpack_from("<HH", data, info.header_offset + 26)
            start = info.header_offset + 30 + name_len + extra_len
            out.append((info.filename, info.compress_type, info.flag_bits, data[start:start + info.compress_size]))
    return out


class Writer:
    def __init__(self, out):
        self.out = out
        self.cases = []
        self.skipped = []
        self.small = []

    def file(self, name, data):
        with open(os.path.join(self.out, name), "wb") as f:
            f.write(data)
        return name

    def case(self, name, method, flags, stream, content_name, expect):
        self.file(name + ".stream", stream)
        self.cases.append(f"{name} {method} {flags} {name}.stream {content_name} {expect}")

    def run(self, command, **kwargs):
        tool = shutil.which(command[0])
        if tool is None:
            return None
        return subprocess.run([tool] + command[1:], check=True, stdout=subprocess.PIPE, **kwargs).stdout


def legacy_cases(w, legacy):
    """Shrink and implode: the real archives' entries, and shrink streams long enough to widen and clear."""
    archives = {"SHRUNK.ZIP": "shrunk", "imploding-4Kdict-2trees.zip": "implode_4k_2trees",
                "imploding-8Kdict-3trees.zip": "implode_8k_3trees", "moby-imploded.zip": "moby"}
    picked = {"TEST1.XML", "TEST2.XML", "HEADER.TXT", "LICENSE.TXT", "moby.122", "moby.134", "README"}
    if legacy is None or shutil.which("unzip") is None:
        w.skipped.append("unzip or the legacy archives (scripts/fetch-legacy-archives.sh)")
    else:
        for archive, label in archives.items():
            path = os.path.join(legacy, archive)
            for name, method, flags, stream in legacy_entries(path):
                if name not in picked:
                    continue
                case = "%s_%s" % (label, name.replace(".", "_").lower())
                w.file(case + ".bin", w.run(["unzip", "-p", path, name]))
                w.case(case, method, flags, stream, case + ".bin", "end")
                w.case(case + "_cut_short", method, flags, stream[:len(stream) // 2], case + ".bin", "damaged")
                if len(stream) < 700:
                    w.small.append(case)
    text = content(150_000, 29)
    w.file("shrink_text.bin", text)
    # 150 KB of text need more than 8192 codes: widened to 13 bits, then cleared partially again and again.
    w.case("shrink_clearing", SHRINK, 0, shrink(text), "shrink_text.bin", "end")
    runs = b"ab" * 40_000
    w.file("shrink_runs.bin", runs)
    w.case("shrink_runs", SHRINK, 0, shrink(runs), "shrink_runs.bin", "end")
    w.case("shrink_clearing_cut_short", SHRINK, 0, shrink(text)[:40_000], "shrink_text.bin", "damaged")
    # A control code with an unknown second code; widening past 13 bits; a first code that is no
    # byte; a code that was never added.
    widening = [(0x41, 9)] + [(code, width) for width in range(9, 14) for code in (256, 1)]
    for name, codes in (("unknown_control", [(0x41, 9), (256, 9), (3, 9), (0x42, 9)]),
                        ("widened_past_13_bits", widening + [(0x42, 14)]),
                        ("first_code_not_a_byte", [(300, 9), (0x41, 9)]),
                        ("unknown_code", [(0x41, 9), (400, 9), (0x41, 9)])):
        w.case("shrink_" + name, SHRINK, 0, pack_codes(codes), "shrink_text.bin", "damaged")
    w.file("shrink_small.bin", text[:300])
    w.case("shrink_small", SHRINK, 0, shrink(text[:300]), "shrink_small.bin", "end")
    w.small.append("shrink_small")
    # Implode trees that are no complete code: all 64 lengths 1, or a count past 64 values.
    w.case("implode_tree_oversubscribed", IMPLODE, 0, b"\x03\xf0\xf0\xf0\xf0" * 2 + b"\0" * 8, "x.bin", "damaged")
    w.case("implode_tree_too_many_values", IMPLODE, 0, b"\x04" + b"\xf5" * 5 + b"\0" * 8, "x.bin", "damaged")
    w.case("implode_trees_cut_short", IMPLODE, 0, b"\x03\xf5\xf5", "x.bin", "damaged")


def main():
    out = sys.argv[1]
    legacy = sys.argv[2] if len(sys.argv) > 2 and sys.argv[2] else None
    os.makedirs(out, exist_ok=True)
    w = Writer(out)
    legacy_cases(w, legacy)
    text = content(150_000, 17)
    w.file("text.bin", text)
    w.file("empty.bin", b"")
    small = b"x"
    w.file("x.bin", small)
    # One byte repeated: a long match past every buffer size.
    runs = b"a" * 70_000 + text[:5000]
    w.file("runs.bin", runs)

    # bzip2: Python's bz2 (libbz2) at two block sizes.
    for level in (1, 9):
        w.case(f"bzip2_level{level}", BZIP2, 0, bz2.compress(text, level), "text.bin", "end")
    w.case("bzip2_runs", BZIP2, 0, bz2.compress(runs), "runs.bin", "end")
    w.case("bzip2_empty", BZIP2, 0, bz2.compress(b""), "empty.bin", "end")
    good = bz2.compress(text)
    w.case("bzip2_trailing_bytes", BZIP2, 0, good + b"after the stream", "text.bin", "end")
    w.case("bzip2_flipped", BZIP2, 0, flip(good, 0.5), "text.bin", "damaged")
    w.case("bzip2_cut_short", BZIP2, 0, good[:len(good) // 2], "text.bin", "damaged")
    w.case("bzip2_cut_before_end", BZIP2, 0, good[:-1], "text.bin", "damaged")
    w.case("bzip2_bad_magic", BZIP2, 0, b"BZx9" + good[4:], "text.bin", "damaged")
    w.case("bzip2_no_data", BZIP2, 0, b"", "empty.bin", "damaged")
    # Streams one after another, as parallel writers give them: each is decoded in turn.
    thirds = [text[:50_000], text[50_000:100_000], text[100_000:]]
    streams = [bz2.compress(part, level) for part, level in zip(thirds, (9, 1, 5))]
    w.case("bzip2_three_streams", BZIP2, 0, b"".join(streams), "text.bin", "end")
    w.case("bzip2_streams_then_bytes", BZIP2, 0, b"".join(streams) + b"after the streams", "text.bin", "end")
    w.case("bzip2_empty_stream_between", BZIP2, 0, streams[0] + bz2.compress(b"") + streams[1] + streams[2],
           "text.bin", "end")
    w.case("bzip2_third_stream_cut", BZIP2, 0, b"".join(streams)[:-10], "text.bin", "damaged")
    w.case("bzip2_second_stream_flipped", BZIP2, 0, streams[0] + flip(streams[1], 0.5) + streams[2], "text.bin",
           "damaged")
    # A second stream whose magic is whole but whose block header is not.
    w.case("bzip2_second_stream_header_only", BZIP2, 0, streams[0] + b"BZh9", "text.bin", "damaged")

    # LZMA as Python's zipfile writes it: the end marker, flag bit 1.
    for name, data in (("text", text), ("runs", runs), ("empty", b"")):
        buffer = io.BytesIO()
        with zipfile.ZipFile(buffer, "w", zipfile.ZIP_LZMA) as z:
            z.writestr("f", data)
        stream, flags = zip_entry_data(buffer.getvalue())
        assert flags & END_MARKER
        w.case(f"lzma_python_{name}", LZMA, END_MARKER, stream, f"{name}.bin", "end")
        if name == "text":
            python_lzma = stream
    # The same stream with the bit clear: the declared size ends it, and a marker after it is damage.
    w.case("lzma_marker_without_flag", LZMA, 0, python_lzma, "text.bin", "damaged")
    w.case("lzma_marker_cut_short", LZMA, END_MARKER, python_lzma[:len(python_lzma) // 2], "text.bin", "damaged")
    w.case("lzma_marker_cut_before_end", LZMA, END_MARKER, python_lzma[:-1], "text.bin", "damaged")
    w.case("lzma_header_cut_short", LZMA, END_MARKER, python_lzma[:7], "text.bin", "damaged")
    w.case("lzma_bad_properties_length", LZMA, END_MARKER,
           python_lzma[:2] + b"\x06\x00" + python_lzma[4:], "text.bin", "damaged")
    w.case("lzma_bad_lc_lp_pb", LZMA, END_MARKER, python_lzma[:4] + b"\xe1" + python_lzma[5:], "text.bin", "damaged")
    # lc 4 + lp 4 is valid LZMA, but no decoder in use takes lc + lp above 4.
    w.case("lzma_lc_lp_above_4", LZMA, END_MARKER, python_lzma[:4] + b"\x28" + python_lzma[5:], "text.bin",
           "unsupported")
    # Dictionaries claimed in the header: 4 GiB and 256 MiB are refused, 64 MiB is taken.
    body = python_lzma[9:]
    w.case("lzma_dictionary_4gib", LZMA, END_MARKER, lzma_header(0xFFFFFFFF) + body, "text.bin", "unsupported")
    w.case("lzma_dictionary_256mib", LZMA, END_MARKER, lzma_header(256 << 20) + body, "text.bin", "unsupported")
    w.case("lzma_dictionary_64mib", LZMA, END_MARKER, lzma_header(64 << 20) + body, "text.bin", "end")
    # A dictionary below 4 KiB counts as 4 KiB, as in every LZMA decoder.
    small_window = [{"id": lzma.FILTER_LZMA1, "dict_size": 4096}]
    raw = lzma.compress(text, format=lzma.FORMAT_RAW, filters=small_window)
    w.case("lzma_dictionary_4kib", LZMA, END_MARKER, lzma_header(4096) + raw, "text.bin", "end")
    w.case("lzma_dictionary_tiny", LZMA, END_MARKER, lzma_header(16) + raw, "text.bin", "end")

    # LZMA of 7-Zip: in ZIP with its end marker; in .7z without one (its size known
    # from outside), which is what an entry without flag bit 1 holds.
    with tempfile.TemporaryDirectory() as work:
        source = os.path.join(work, "text.bin")
        with open(source, "wb") as f:
            f.write(text)
        archive = os.path.join(work, "a.zip")
        if w.run(["7zz", "a", "-bd", "-tzip", "-mm=LZMA", archive, source]) is None:
            w.skipped.append("7zz: the LZMA streams of 7-Zip")
        else:
            with open(archive, "rb") as f:
                stream, flags = zip_entry_data(f.read())
            w.case("lzma_7zip_zip", LZMA, flags, stream, "text.bin", "end")
            seven = os.path.join(work, "a.7z")
            w.run(["7zz", "a", "-bd", "-t7z", "-m0=LZMA:d=64k:lc=3:lp=0:pb=2", "-mhc=off", seven, source])
            with open(seven, "rb") as f:
                data = f.read()
            packed_size = struct.unpack_from("<Q", data, 12)[0]
            raw = lzma_header(64 << 10) + data[32:32 + packed_size]
            w.case("lzma_sized", LZMA, 0, raw, "text.bin", "end")
            w.case("lzma_sized_cut_short", LZMA, 0, raw[:len(raw) // 2], "text.bin", "damaged")
            w.case("lzma_sized_cut_before_end", LZMA, 0, raw[:-1], "text.bin", "damaged")
            # The flag asks for an end marker that never comes.
            w.case("lzma_sized_with_flag", LZMA, END_MARKER, raw, "text.bin", "damaged")

    # XZ: Python's lzma and the xz tool.
    stream = lzma.compress(text, format=lzma.FORMAT_XZ, check=lzma.CHECK_CRC64)
    w.case("xz_python_crc64", XZ, 0, stream, "text.bin", "end")
    w.case("xz_python_sha256", XZ, 0, lzma.compress(runs, format=lzma.FORMAT_XZ, check=lzma.CHECK_SHA256),
           "runs.bin", "end")
    w.case("xz_python_empty", XZ, 0, lzma.compress(b"", format=lzma.FORMAT_XZ), "empty.bin", "end")
    w.case("xz_flipped", XZ, 0, flip(stream, 0.5), "text.bin", "damaged")
    w.case("xz_cut_short", XZ, 0, stream[:len(stream) // 2], "text.bin", "damaged")
    w.case("xz_cut_before_end", XZ, 0, stream[:-1], "text.bin", "damaged")
    w.case("xz_not_xz", XZ, 0, b"\xfd7zXY\x00" + stream[6:], "text.bin", "damaged")
    # Dictionary codes 40 (4 GiB - 1) and 34 (256 MiB): beyond the memory bound; 28: 64 MiB.
    w.case("xz_dictionary_4gib", XZ, 0, xz_with_dictionary(stream, 40), "text.bin", "unsupported")
    w.case("xz_dictionary_256mib", XZ, 0, xz_with_dictionary(stream, 32), "text.bin", "unsupported")
    w.case("xz_dictionary_64mib", XZ, 0, xz_with_dictionary(stream, 28), "text.bin", "end")
    tool = w.run(["xz", "-6", "-c", "-T1"], input=text)
    if tool is None:
        w.skipped.append("xz: the xz tool's stream")
    else:
        w.case("xz_tool", XZ, 0, tool, "text.bin", "end")
        # Blocks of 20000 bytes, and filter chains before LZMA2 (the x86 branch converter, delta).
        w.case("xz_tool_blocks", XZ, 0, w.run(["xz", "-c", "-T1", "--block-size=20000"], input=text), "text.bin", "end")
        w.case("xz_tool_x86", XZ, 0, w.run(["xz", "-c", "-T1", "--x86", "--lzma2=preset=6"], input=text),
               "text.bin", "end")
        w.case("xz_tool_delta", XZ, 0, w.run(["xz", "-c", "-T1", "--delta=dist=4", "--lzma2=preset=1"], input=text),
               "text.bin", "end")

    # Zstandard: the zstd tool, frames one after another, skippable frames, hand-made headers.
    frame = w.run(["zstd", "-q", "-c", "-19", "--check"], input=text)
    if frame is None:
        w.skipped.append("zstd: every stream of the zstd tool")
    else:
        runs_frame = w.run(["zstd", "-q", "-c", "-3", "--no-check"], input=runs)
        empty_frame = w.run(["zstd", "-q", "-c"], input=b"")
        # Without a content size (as from a pipe the tool cannot measure) and with a long window:
        # 64 MiB fits the memory bound, 128 MiB and its buffers do not.
        streamed = w.run(["zstd", "-q", "-c", "--long=26", "--no-content-size"], input=text)
        too_long = w.run(["zstd", "-q", "-c", "--long=27", "--no-content-size"], input=text)
        w.case("zstd_long_window_128mib_no_size", ZSTD, 0, too_long, "text.bin", "unsupported")
        w.case("zstd_level19", ZSTD, 0, frame, "text.bin", "end")
        w.case("zstd_runs", ZSTD, 0, runs_frame, "runs.bin", "end")
        w.case("zstd_empty", ZSTD, 0, empty_frame, "empty.bin", "end")
        w.case("zstd_long_window_no_size", ZSTD, 0, streamed, "text.bin", "end")
        w.file("text_runs.bin", text + runs)
        w.case("zstd_two_frames", ZSTD, 0, frame + runs_frame, "text_runs.bin", "end")
        w.case("zstd_skippable_frames", ZSTD, 0,
               skippable_frame(b"first") + frame + skippable_frame(b"") + runs_frame + skippable_frame(b"last"),
               "text_runs.bin", "end")
        w.case("zstd_empty_frames_around", ZSTD, 0, empty_frame + frame + empty_frame, "text.bin", "end")
        w.case("zstd_only_skippable", ZSTD, 0, skippable_frame(b"nothing"), "empty.bin", "end")
        w.case("zstd_flipped", ZSTD, 0, flip(frame, 0.5), "text.bin", "damaged")
        w.case("zstd_cut_short", ZSTD, 0, frame[:len(frame) // 2], "text.bin", "damaged")
        w.case("zstd_cut_before_checksum", ZSTD, 0, frame[:-2], "text.bin", "damaged")
        w.case("zstd_second_frame_cut", ZSTD, 0, frame + runs_frame[:10], "text_runs.bin", "damaged")
        w.case("zstd_trailing_garbage", ZSTD, 0, frame + b"garbage!", "text.bin", "damaged")
    w.case("zstd_no_data", ZSTD, 0, b"", "empty.bin", "damaged")
    w.case("zstd_not_zstd", ZSTD, 0, b"\x28\xb5\x2f\xfe" + b"\0" * 16, "empty.bin", "damaged")
    # A 1 GiB window with no content size needs its window in memory: refused. The
    # same window over one byte of content needs one byte: decoded.
    w.case("zstd_window_1gib", ZSTD, 0, zstd_frame_header(30), "x.bin", "unsupported")
    w.case("zstd_window_1gib_small_content", ZSTD, 0, zstd_frame_header(30, 1), "x.bin", "end")
    w.case("zstd_window_128mib", ZSTD, 0, zstd_frame_header(27), "x.bin", "unsupported")
    w.case("zstd_window_64mib", ZSTD, 0, zstd_frame_header(26), "x.bin", "end")

    # PPMd var. I of 7-Zip: its levels (-mx=9 cuts the model off when full, the others restart it), and
    # order 16 in a 1 MiB model over 600 KB, which fills and restarts the model again and again.
    with tempfile.TemporaryDirectory() as work:
        if shutil.which("7zz") is None:
            w.skipped.append("7zz: the PPMd streams of 7-Zip")
        else:
            big = content(600_000, 31)
            w.file("ppmd_big.bin", big)
            streams = {}
            for label, data, options in (("mx1", text, ["-mx=1"]), ("mx5", text, ["-mx=5"]), ("mx9", text, ["-mx=9"]),
                                         ("order16_1mib", big, ["-mm=PPMd:o=16:mem=1m"]),
                                         ("small", text[:300], [])):
                source = os.path.join(work, label + ".bin")
                with open(source, "wb") as f:
                    f.write(data)
                archive = os.path.join(work, label + ".zip")
                w.run(["7zz", "a", "-bd", "-bso0", "-tzip", "-mm=PPMd"] + options + [archive, source])
                with open(archive, "rb") as f:
                    streams[label], _ = zip_entry_data(f.read())
            w.file("small.bin", text[:300])
            for label, content_name in (("mx1", "text.bin"), ("mx5", "text.bin"), ("mx9", "text.bin"),
                                        ("order16_1mib", "ppmd_big.bin"), ("small", "small.bin")):
                w.case("ppmd_" + label, PPMD, 0, streams[label], content_name, "end")
            w.small.append("ppmd_small")
            good = streams["mx5"]
            header = good[0] | good[1] << 8

            def with_header(value):
                return bytes([value & 0xFF, value >> 8]) + good[2:]
            w.case("ppmd_cut_short", PPMD, 0, good[:len(good) // 2], "text.bin", "damaged")
            w.case("ppmd_cut_before_end", PPMD, 0, good[:-8], "text.bin", "damaged")
            w.case("ppmd_header_only", PPMD, 0, good[:2], "text.bin", "damaged")
            w.case("ppmd_header_cut", PPMD, 0, good[:1], "text.bin", "damaged")
            # Every model size the header names is decoded: the largest (256 MiB) and 129 MiB, which 7-Zip's
            # model of a few MiB never fills over this text, give the same symbols; restoration method 2
            # is not decoded; order 1 is no PPMd var. I order.
            w.case("ppmd_model_256mib", PPMD, 0, with_header(header | 0xFF0), "text.bin", "end")
            w.case("ppmd_model_129mib", PPMD, 0, with_header((header & ~0xFF0) | 128 << 4), "text.bin", "end")
            w.case("ppmd_restoration_2", PPMD, 0, with_header((header & 0x0FFF) | 2 << 12), "text.bin", "unsupported")
            w.case("ppmd_order_1", PPMD, 0, with_header(header & ~0xF), "text.bin", "damaged")
    # 7-Zip stores empty files; a PPMd entry without its header is damaged.
    w.case("ppmd_no_data", PPMD, 0, b"", "empty.bin", "damaged")

    # Small streams of the other methods, for the test of every bit flip and prefix.
    w.file("small.bin", text[:300])
    w.case("bzip2_small", BZIP2, 0, bz2.compress(text[:300]), "small.bin", "end")
    w.case("xz_small", XZ, 0, lzma.compress(text[:300], format=lzma.FORMAT_XZ), "small.bin", "end")
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_LZMA) as z:
        z.writestr("f", text[:300])
    w.case("lzma_small", LZMA, END_MARKER, zip_entry_data(buffer.getvalue())[0], "small.bin", "end")
    w.small += ["bzip2_small", "xz_small", "lzma_small"]
    if frame is not None:
        w.case("zstd_small", ZSTD, 0, w.run(["zstd", "-q", "-c", "--check"], input=text[:300]), "small.bin", "end")
        w.small.append("zstd_small")

    with open(os.path.join(out, "skipped.txt"), "w") as f:
        f.write("".join(line + "\n" for line in w.skipped))
    with open(os.path.join(out, "small.txt"), "w") as f:
        f.write("".join(line + "\n" for line in w.small))
    with open(os.path.join(out, "cases.txt"), "w") as f:
        f.write("".join(line + "\n" for line in w.cases))


if __name__ == "__main__":
    main()
