#!/usr/bin/env python3
"""pyzip.py -- Python's zipfile as a benchmark peer.

  pyzip.py pack SOURCE_DIR ARCHIVE      every file, deflated at level 9
  pyzip.py unpack ARCHIVE DEST_DIR      every entry (extractall)
"""

import os
import sys
import zipfile


def pack(source, archive):
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as out:
        for folder, subfolders, files in os.walk(source):
            subfolders.sort()
            for name in sorted(files):
                path = os.path.join(folder, name)
                out.write(path, os.path.relpath(path, source))


def unpack(archive, dest):
    with zipfile.ZipFile(archive) as source:
        source.extractall(dest)


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in ("pack", "unpack"):
        sys.exit(__doc__)
    (pack if sys.argv[1] == "pack" else unpack)(sys.argv[2], sys.argv[3])


if __name__ == "__main__":
    main()
