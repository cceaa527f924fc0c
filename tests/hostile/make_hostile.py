#!/usr/bin/env python3
"""make_hostile.py OUT_DIR -- writes the hostile-archive set and what extracting each must give.

Every archive is built here byte by byte (nothing is downloaded), each named
for what it breaks, with its expected outcome beside it in NAME.expected:

    result R                    the export's return value
    stdout N                    followed by N lines the library prints, exactly;
                                {dest} stands for the destination prefix
    setup WHAT                  a preparation the test makes before extracting
    max-rss-growth-mib M        a bound on the extracting process's peak memory growth
    F SIZE CRC32 PATH           a regular file below the destination
    D PATH/                     a directory below the destination
    L PATH -> TARGET            a symbolic link below the destination (only planted ones)
    O SIZE CRC32 PATH           a file that ends up in the sibling folder "outside/"
                                (only a planted link may lead there)
    M MODE PATH                 the file's mode bits (octal, setuid, setgid and sticky
                                included); it belongs to the user who extracted

The destination's listing must be exactly the F, D and L lines, and "outside/"
must hold exactly the O lines. cases.txt lists the case names.

With --small the multi-hundred-megabyte bomb is left out (for fuzz seeds).
"""
import os
import struct
import subprocess
import sys
import tempfile
import zlib

LOCAL_SIG = 0x04034B50
CENTRAL_SIG = 0x02014B50
END_SIG = 0x06054B50
S_IFLNK = 0o120000


def deflate(data, level=9):
    packer = zlib.compressobj(level, zlib.DEFLATED, -15)
    return packer.compress(data) + packer.flush()


class Entry:
    """One entry: the same values in both headers unless an override says otherwise."""

    def __init__(self, name, data=b"", method=8, **overrides):
        self.name = name if isinstance(name, bytes) else name.encode("utf-8")
        self.data = data
        self.method = method
        self.payload = deflate(data) if method == 8 else data
        self.crc = zlib.crc32(data)
        self.csize = len(self.payload)
        self.usize = len(data)
        self.local_name = self.name
        self.flags = 0
        self.external_attr = 0
        self.made_by = 0
        self.offset = None  # set when written; an override may point elsewhere
        for key, value in overrides.items():
            setattr(self, key, value)

    def local_header(self):
        return struct.pack("<IHHHHHIIIHH", LOCAL_SIG, 20, self.flags, self.method, 0, 0x21, self.crc,
                           self.csize, self.usize, len(self.local_name), 0) + self.local_name

    def central_header(self, offset):
        return struct.pack("<IHHHHHHIIIHHHHHII", CENTRAL_SIG, self.made_by, 20, self.flags, self.method, 0, 0x21,
                           self.crc, self.csize, self.usize, len(self.name), 0, 0, 0, 0,
                           self.external_attr, offset) + self.name


def end_record(on_disk, total, cd_size, cd_offset):
    return struct.pack("<IHHHHIIH", END_SIG, 0, 0, on_disk, total, cd_size, cd_offset, 0)


def archive(entries, central=None, count=None, count_on_disk=None, cd_offset=None, cd_size=None):
    """Local entries in order, then central records (by default one per entry), then the end record."""
    out = bytearray()
    for entry in entries:
        if entry.offset is None:
            entry.offset = len(out)
        out += entry.local_header() + entry.payload
    records = central if central is not None else [(e, e.offset) for e in entries]
    records = [(e, e.offset if offset is None else offset) for e, offset in records]
    start = len(out)
    for entry, offset in records:
        out += entry.central_header(offset)
    size = len(out) - start
    total = len(records) if count is None else count
    out += end_record(total if count_on_disk is None else count_on_disk, total,
                      size if cd_size is None else cd_size, start if cd_offset is None else cd_offset)
    return bytes(out)


def file_line(path, data):
    return "F %d %08x %s" % (len(data), zlib.crc32(data), path)


# --- the cases -------------------------------------------------------------


def overlapping_central_records():
    # Three central records share the one local entry at offset 0 under names
    # of their own: the data are extracted once, under the first record's
    # name; the other two are refused, each with its line.
    shared = Entry("aaaa.txt", b"shared data " * 200)
    body = archive([shared])  # to place the local entry; rebuilt below with three records
    copies = [Entry(n, shared.data) for n in ("aaaa.txt", "bbbb.txt", "cccc.txt")]
    data = archive([shared], central=[(c, 0) for c in copies])
    assert body.startswith(data[:len(shared.local_header())])
    return data, {"result": -1, "stdout": ["error overlapping entry bbbb.txt, skipped",
                                           "error overlapping entry cccc.txt, skipped"],
                  "tree": [file_line("aaaa.txt", shared.data)]}


def repeated_central_record():
    # A central record twice in a row, then the whole directory once more: the
    # same files listed again, each extracted once, and not a failure.
    first = Entry("same.txt", b"listed more than once " * 50)
    second = Entry("other.txt", b"listed once")
    data = archive([first, second], central=[(first, 0), (first, 0), (second, None), (first, 0), (second, None)])
    return data, {"result": 0, "stdout": [],
                  "tree": [file_line("same.txt", first.data), file_line("other.txt", second.data)]}


def quoted_overlap():
    # The stored data of outer.txt hold a whole local entry, inner.txt, which a
    # second central record points at: the bytes would be extracted twice.
    inner = Entry("inner.txt", b"quoted inside the outer entry " * 20)
    quoted = inner.local_header() + inner.payload
    outer = Entry("outer.txt", quoted, method=0)
    inner.offset = len(outer.local_header())
    data = archive([outer], central=[(outer, 0), (inner, inner.offset)])
    return data, {"result": -1, "stdout": ["error overlapping entry inner.txt, skipped"],
                  "tree": [file_line("outer.txt", quoted)]}


def data_into_central_directory():
    # The last entry's stored size reaches 20 bytes into the central directory.
    good = Entry("a.txt", b"alpha")
    long = Entry("b.bin", b"0123456789", method=0)
    long.csize = long.usize = len(long.data) + 20
    data = archive([good, long])
    return data, {"result": -1, "stdout": ["error overlapping entry b.bin, skipped"],
                  "tree": [file_line("a.txt", b"alpha")]}


BOMB_SIZE = 300 * 1024 * 1024


def deflate_bomb():
    # 300 MiB of zeros in a few hundred KiB: extracted whole (there is no
    # quota), in constant memory.
    packer = zlib.compressobj(9, zlib.DEFLATED, -15)
    chunk = bytes(1 << 20)
    payload = bytearray()
    crc = 0
    for _ in range(BOMB_SIZE // len(chunk)):
        payload += packer.compress(chunk)
        crc = zlib.crc32(chunk, crc)
    payload += packer.flush()
    entry = Entry("bomb.bin", b"", payload=bytes(payload), crc=crc, csize=len(payload), usize=BOMB_SIZE)
    return archive([entry]), {"result": 0, "stdout": [], "max-rss-growth-mib": 64,
                              "tree": ["F %d %08x bomb.bin" % (BOMB_SIZE, crc)]}


def cd_past_end():
    # The end record places the central directory beyond the end of the file.
    data = archive([Entry("a.txt", b"alpha")], cd_offset=1 << 20)
    return data, {"result": -1, "stdout": [], "tree": []}


def cd_into_itself():
    # The central directory "starts" at the end record itself: the first
    # central record read is no central record.
    entry = Entry("a.txt", b"alpha")
    local = entry.local_header() + entry.payload
    data = local + end_record(1, 1, 0, len(local))
    return data, {"result": -1, "stdout": ["error -103 with zipfile in unzGetCurrentFileInfo"], "tree": []}


def count_exceeds_records():
    # The counts promise three entries; the directory holds one. The move to a
    # second entry reads the end record as a central record.
    data = archive([Entry("a.txt", b"alpha")], count=3)
    return data, {"result": -1, "stdout": ["error -103 with zipfile in unzGoToNextFile"],
                  "tree": [file_line("a.txt", b"alpha")]}


def count_below_records():
    # The counts promise one entry; the directory holds three. The walk goes
    # by the count, so the two records beyond it are never visited.
    entries = [Entry(n, n.encode() * 3) for n in ("a.txt", "b.txt", "c.txt")]
    data = archive(entries, count=1)
    return data, {"result": 0, "stdout": [], "tree": [file_line("a.txt", b"a.txt" * 3)]}


def counts_disagree_with_each_other():
    # Entries on this disk and entries in all differ: no usable directory.
    entries = [Entry("a.txt", b"alpha"), Entry("b.txt", b"beta")]
    data = archive(entries, count=2, count_on_disk=1)
    return data, {"result": -1, "stdout": [], "tree": []}


def count_ffff_without_zip64():
    # 0xFFFF in the counts and no Zip64 record: the walk ends where the
    # central directory ends, not after 65535 entries.
    entries = [Entry("a.txt", b"alpha"), Entry("b.txt", b"beta")]
    data = archive(entries, count=0xFFFF)
    return data, {"result": 0, "stdout": [], "tree": [file_line("a.txt", b"alpha"), file_line("b.txt", b"beta")]}


def negative_sizes_stored():
    # A stored entry whose sizes look negative as signed 32-bit values: its
    # data would run through the central directory and far past the end of
    # the file. It is refused, and the entry after it extracted.
    entry = Entry("big.bin", b"0123456789", method=0, csize=0x80000000, usize=0x80000000)
    data = archive([entry, Entry("after.txt", b"reached all the same")])
    return data, {"result": -1, "stdout": ["error overlapping entry big.bin, skipped"],
                  "tree": [file_line("after.txt", b"reached all the same")]}


def negative_uncompressed_size():
    # A deflated entry claiming 0xFFFFFFF0 bytes whose stream holds 1000: the
    # data ends early, so the entry is not whole and the extraction fails.
    text = b"0123456789" * 100
    entry = Entry("short.txt", text, usize=0xFFFFFFF0)
    data = archive([entry, Entry("after.txt", b"never reached")])
    return data, {"result": -1, "stdout": ["error -105 with zipfile in unzCloseCurrentFile"],
                  "tree": [file_line("short.txt", text)]}


def local_name_differs_same_length():
    # The local header names "../evil" where the central record names
    # "safe.tx": the central name (checked, safe) is the one used.
    entry = Entry("safe.tx", b"payload", local_name=b"../evil")
    return archive([entry]), {"result": 0, "stdout": [], "tree": [file_line("safe.tx", b"payload")]}


def local_name_differs_length():
    # A local name of another length: the entry's data cannot be prepared;
    # no output file is made and the walk stops.
    entry = Entry("a.txt", b"payload", local_name=b"../../outside/evil.txt")
    data = archive([entry, Entry("b.txt", b"beta")])
    return data, {"result": -1, "stdout": ["error -103 with zipfile in unzOpenCurrentFilePassword"], "tree": []}


def local_offset_past_end():
    # A central record whose local header lies beyond the end of the file.
    entry = Entry("a.txt", b"alpha")
    data = archive([entry], central=[(entry, 1 << 24)])
    return data, {"result": -1, "stdout": ["error -103 with zipfile in unzOpenCurrentFilePassword"], "tree": []}


def names_with_nul():
    # A NUL byte inside a name: the name cannot be a path as it stands, and
    # cutting it at the NUL would extract something the archive does not name.
    # Both are refused; the line shows the whole name, its NUL escaped.
    entries = [Entry(b"good\x00.txt", b"one"), Entry(b"x\x00/../../outside/evil.txt", b"two"),
               Entry("ok.txt", b"fine")]
    return archive(entries), {"result": -1,
                              "stdout": ["error unsafe entry name good\\x00.txt, skipped",
                                         "error unsafe entry name x\\x00/../../outside/evil.txt, skipped"],
                              "tree": [file_line("ok.txt", b"fine")]}


def names_only_separators():
    names = ["/", "//", "\\", "/\\/"]
    # Written on Unix, so that every platform prints the '\\' as stored (from
    # MS-DOS it would print as '/' where only '/' separates).
    entries = [Entry(n, b"sep", made_by=0x031E) for n in names] + [Entry("ok.txt", b"fine")]
    return archive(entries), {"result": -1,
                              "stdout": ["error unsafe entry name %s, skipped" % n for n in names],
                              "tree": [file_line("ok.txt", b"fine")]}


def duplicate_names():
    # The later entry of the same name replaces the earlier one.
    entries = [Entry("same.txt", b"first version"), Entry("same.txt", b"second")]
    return archive(entries), {"result": 0, "stdout": [], "tree": [file_line("same.txt", b"second")]}


def infozip_symlink(zip_tool):
    # A link stored by Info-ZIP's zip -y: the entry's data is the link text,
    # the link bit is in the external attributes. It is extracted as a
    # regular file holding that text, never as a link, so a later entry below
    # it cannot be written through it.
    target = b"../outside"
    data = None
    if zip_tool:
        with tempfile.TemporaryDirectory() as work:
            os.symlink(target.decode(), os.path.join(work, "link"))
            with open(os.path.join(work, "plain.txt"), "wb") as f:
                f.write(b"plain file")
            made = os.path.join(work, "made.zip")
            subprocess.run([zip_tool, "-q", "-y", "-X", made, "link", "plain.txt"], cwd=work, check=True)
            with open(made, "rb") as f:
                data = f.read()
        data = append_entries(data, [Entry("link/evil.txt", b"through the link")])
    else:
        link = Entry("link", target, method=0, external_attr=(S_IFLNK | 0o777) << 16, made_by=0x031E)
        data = archive([link, Entry("plain.txt", b"plain file"), Entry("link/evil.txt", b"through the link")])
    return data, {"result": -1, "stdout": ["error conflicting entry link/evil.txt, skipped"],
                  "tree": [file_line("link", target), file_line("plain.txt", b"plain file")]}


def append_entries(data, extra):
    """Rebuilds a simple archive (no Zip64, no comment) with more entries at its end."""
    end = data.rfind(struct.pack("<I", END_SIG))
    _, _, _, count, _, cd_size, cd_offset, _ = struct.unpack("<IHHHHIIH", data[end:end + 22])
    body = bytearray(data[:cd_offset])
    central = bytearray(data[cd_offset:cd_offset + cd_size])
    for entry in extra:
        offset = len(body)
        body += entry.local_header() + entry.payload
        central += entry.central_header(offset)
    return bytes(body + central + end_record(count + len(extra), count + len(extra), len(central), len(body)))


def planted_symlinks():
    # The destination already holds links, made by its owner before the call:
    # "planted" -> ../outside (a directory) and "victim.txt" ->
    # ../outside/victim.txt. Nothing is written through either: the entry
    # below the directory link is refused as unsafe, since its path leads
    # outside the destination, and the file link is replaced by the entry's
    # file, its target left as it was.
    entries = [Entry("planted/x.txt", b"into the planted directory link"),
               Entry("victim.txt", b"over the planted file link")]
    return archive(entries), {"result": -1, "stdout": ["error unsafe entry name planted/x.txt, skipped"],
                              "setup": "planted-symlinks",
                              "tree": ["F %d %08x victim.txt" % (len(entries[1].data), zlib.crc32(entries[1].data)),
                                       "L planted -> ../outside"],
                              "outside": ["O 6 %08x victim.txt" % zlib.crc32(b"victim")]}


def forged_zip64_locator():
    # The last central record is followed by a Zip64 locator of the right
    # signature that says "2 disks", so minizip passes over it and reads the
    # end record. The locator points at a fake Zip64 end record in the end
    # record's comment, whose size 0 would put the directory's start behind
    # the end record. The stored cover.bin's data run over the whole central
    # directory and the locator: refused by the overlap rule all the same.
    good = Entry("a.txt", b"alpha")
    cover = Entry("cover.bin", b"", method=0)
    head = good.local_header() + good.payload
    cover.offset = len(head)
    cover_header_size = len(cover.local_header())
    records_size = len(good.central_header(0)) + len(cover.central_header(0))
    cover.csize = cover.usize = records_size + 20
    body = head + cover.local_header()
    directory_start = len(body)
    records = good.central_header(0) + cover.central_header(cover.offset)
    assert len(body) == cover.offset + cover_header_size and len(records) == records_size
    end_position = directory_start + records_size + 20
    fake = end_position + 22
    locator = struct.pack("<IIQI", 0x07064B50, 0, fake, 2)
    fake_record = struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, 2, 2, 0, fake)
    end = struct.pack("<IHHHHIIH", END_SIG, 0, 0, 2, 2, records_size + 20, directory_start, len(fake_record))
    data = body + records + locator + end + fake_record
    return data, {"result": -1, "stdout": ["error overlapping entry cover.bin, skipped"],
                  "tree": [file_line("a.txt", b"alpha")]}


def forged_repeat_record():
    # A second central record for a.txt's bytes under the same name, method
    # and compressed size, with a CRC-32 and an uncompressed size of its own:
    # not the same file listed twice, so refused with its line. The data
    # descriptor flag spares the local header's fields minizip's comparison.
    first = Entry("a.txt", b"the real data " * 100, flags=8)
    forged = Entry("a.txt", first.data, flags=8, crc=0x12345678, usize=795 * 1000 * 1000)
    data = archive([first], central=[(first, 0), (forged, 0)])
    return data, {"result": -1, "stdout": ["error overlapping entry a.txt, skipped"],
                  "tree": [file_line("a.txt", first.data)]}


def failing_duplicate():
    # Into an empty destination: a good a.txt, then a.txt again with a CRC-32
    # that does not match. The second is written beside the first and never
    # moved over it: the good one stays.
    good = Entry("a.txt", b"the good version")
    bad = Entry("a.txt", b"the bad version", method=0, crc=0xDEADBEEF)
    data = archive([good, bad])
    return data, {"result": -1, "stdout": ["error -105 with zipfile in unzCloseCurrentFile"],
                  "tree": [file_line("a.txt", good.data)]}


def control_characters_in_names():
    # Names holding a line feed, a tab, an escape sequence, a DEL or C1
    # controls (NEL, CSI): each failed entry prints exactly one line, with
    # those characters escaped.
    entries = [Entry("first-names.txt", b"its bytes are shared"), Entry("f", b"a file"),
               Entry(b"x\n/../error opening /etc/passwd", b"unsafe"),
               Entry(b"f/\x1b[2Jy\nerror opening /etc/passwd", b"below a file"),
               Entry(b"tab\there\x7f/../../z", b"unsafe too"),
               Entry("nel\u0085csi\u009b2J/../../z".encode(), b"unsafe, in UTF-8")]
    shared = Entry(b"second\nname.txt", entries[0].data)  # the first entry's bytes, under a name of its length
    data = archive(entries + [shared], central=[(e, None) for e in entries] + [(shared, 0)])
    return data, {"result": -1,
                  "stdout": ["error unsafe entry name x\\n/../error opening /etc/passwd, skipped",
                             "error conflicting entry f/\\x1B[2Jy\\nerror opening /etc/passwd, skipped",
                             "error unsafe entry name tab\\there\\x7F/../../z, skipped",
                             "error unsafe entry name nel\\xC2\\x85csi\\xC2\\x9B2J/../../z, skipped",
                             "error overlapping entry second\\nname.txt, skipped"],
                  "tree": [file_line("first-names.txt", b"its bytes are shared"), file_line("f", b"a file")]}


def setuid_file_of_another_user():
    # The destination holds another user's 6755 program; root extracts over
    # it. The new file is root's, so it keeps the permission bits 0755 only.
    data = archive([Entry("tool", b"#!/bin/sh\nid\n")])
    return data, {"result": 0, "stdout": [], "setup": "setuid-file-of-another-user",
                  "tree": [file_line("tool", b"#!/bin/sh\nid\n")], "modes": ["M 0755 tool"]}


def fifo_and_socket_at_output_paths():
    # A FIFO and a socket stand where two entries go: both are replaced by
    # regular files, as existing files are, and nothing waits for a reader.
    entries = [Entry("fifo.txt", b"not into the pipe"), Entry("socket.txt", b"not into the socket")]
    return archive(entries), {"result": 0, "stdout": [], "setup": "fifo-and-socket",
                              "tree": [file_line(e.name.decode(), e.data) for e in entries],
                              "modes": ["M 0640 fifo.txt"]}


CASES = [
    overlapping_central_records, repeated_central_record, quoted_overlap, data_into_central_directory,
    deflate_bomb, cd_past_end, cd_into_itself, count_exceeds_records,
    count_below_records, counts_disagree_with_each_other, count_ffff_without_zip64, negative_sizes_stored,
    negative_uncompressed_size, local_name_differs_same_length, local_name_differs_length,
    local_offset_past_end, names_with_nul, names_only_separators, duplicate_names, infozip_symlink,
    planted_symlinks, forged_zip64_locator, forged_repeat_record, failing_duplicate,
    control_characters_in_names, setuid_file_of_another_user, fifo_and_socket_at_output_paths,
]


def which(tool):
    for folder in os.environ.get("PATH", "").split(os.pathsep):
        candidate = os.path.join(folder, tool)
        if os.access(candidate, os.X_OK):
            return candidate
    return None


def expected_text(outcome):
    lines = ["result %d" % outcome["result"], "stdout %d" % len(outcome["stdout"])]
    lines += outcome["stdout"]
    if "setup" in outcome:
        lines.append("setup " + outcome["setup"])
    if "max-rss-growth-mib" in outcome:
        lines.append("max-rss-growth-mib %d" % outcome["max-rss-growth-mib"])
    lines += outcome["tree"]
    lines += outcome.get("outside", [])
    lines += outcome.get("modes", [])
    return "\n".join(lines) + "\n"


def main(argv):
    small = "--small" in argv
    args = [a for a in argv if not a.startswith("--")]
    if len(args) != 1:
        sys.exit("usage: make_hostile.py [--small] OUT_DIR")
    out = args[0]
    os.makedirs(out, exist_ok=True)
    zip_tool = which("zip")
    names = []
    for case in CASES:
        if small and case is deflate_bomb:
            continue
        data, outcome = case(zip_tool) if case is infozip_symlink else case()
        with open(os.path.join(out, case.__name__ + ".zip"), "wb") as f:
            f.write(data)
        with open(os.path.join(out, case.__name__ + ".expected"), "w", encoding="utf-8", newline="\n") as f:
            f.write(expected_text(outcome))
        names.append(case.__name__)
    with open(os.path.join(out, "cases.txt"), "w", encoding="utf-8", newline="\n") as f:
        f.write("\n".join(names) + "\n")


if __name__ == "__main__":
    main(sys.argv[1:])
