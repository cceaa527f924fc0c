#!/usr/bin/env python3
"""expected_listing.py ARCHIVE -- the lines `zrvarn list` must print, read by Python's zipfile.

An independent reader of the same archive: the sizes, methods and names come
from zipfile, the layout is the one the README documents. Exit 0 with the
lines; 3 (printing nothing) when zipfile cannot read the archive, when the
end record counts other entries than there are records (zipfile reads every
record; extraction, and so list, walks the count), or when a name is one the
two readers may rightly see differently (not printable ASCII, or holding a
backslash, which names of DOS hosts separate with).
"""
import sys
import zipfile

METHODS = {0: "stored", 1: "shrink", 6: "implode", 8: "deflate", 9: "Deflate64", 12: "bzip2", 14: "LZMA", 93: "Zstandard", 95: "XZ", 98: "PPMd"}


def main(path):
    try:
        with zipfile.ZipFile(path) as archive:
            infos = archive.infolist()
        with open(path, "rb") as file:
            count = zipfile._EndRecData(file)[zipfile._ECD_ENTRIES_TOTAL]
    except Exception:
        return 3
    if count != len(infos):
        return 3  # zipfile reads every record; extraction walks the count
    lines = ["%12s %12s  %-10s %s" % ("size", "compressed", "method", "name")]
    size = compressed = 0
    for info in infos:
        name = info.orig_filename
        if "\\" in name or not all(" " <= c <= "~" for c in name):
            return 3
        method = METHODS.get(info.compress_type, "method %d" % info.compress_type)
        lines.append("%12d %12d  %-10s %s" % (info.file_size, info.compress_size, method, name))
        size += info.file_size
        compressed += info.compress_size
    count = len(infos)
    lines.append("%12d %12d  %d %s" % (size, compressed, count, "entry" if count == 1 else "entries"))
    sys.stdout.write("\n".join(lines) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
