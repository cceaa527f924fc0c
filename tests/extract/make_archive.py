#!/usr/bin/env python3
"""Writes ZIP archives with Python's zipfile, as a peer writer for the extraction tests.

  make_archive.py tree METHOD SOURCE_DIR ARCHIVE   every directory and file below SOURCE_DIR;
                                                   METHOD: deflated, stored or zip64 (deflated,
                                                   with Zip64 records on every entry); ARCHIVE
                                                   "-" writes to standard output
  make_archive.py many COUNT ARCHIVE               COUNT stored entries: the last 50 named
                                                   tail/f<i> holding "<i>", the others empty and
                                                   named same/f<i % 10>
"""
import os
import sys
import warnings
import zipfile


def tree(method, source, archive):
    compression = zipfile.ZIP_STORED if method == "stored" else zipfile.ZIP_DEFLATED
    target = sys.stdout.buffer if archive == "-" else archive
    with zipfile.ZipFile(target, "w", compression) as zf:
        for root, dirs, files in os.walk(source):
            dirs.sort()
            rel = os.path.relpath(root, source)
            if rel != ".":
                zf.write(root, rel.replace(os.sep, "/") + "/")
            for name in sorted(files):
                path = os.path.join(root, name)
                entry = os.path.relpath(path, source).replace(os.sep, "/")
                if method == "zip64":
                    with open(path, "rb") as src, zf.open(entry, "w", force_zip64=True) as dst:
                        dst.write(src.read())
                else:
                    zf.write(path, entry)


def many(count, archive):
    warnings.simplefilter("ignore")  # the repeated names are meant
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_STORED) as zf:
        for i in range(count):
            if i >= count - 50:
                zf.writestr("tail/f%d" % i, str(i))
            else:
                zf.writestr("same/f%d" % (i % 10), "")


def main(argv):
    if len(argv) == 5 and argv[1] == "tree" and argv[2] in ("deflated", "stored", "zip64"):
        tree(argv[2], argv[3], argv[4])
    elif len(argv) == 4 and argv[1] == "many":
        many(int(argv[2]), argv[3])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
