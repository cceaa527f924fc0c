#!/usr/bin/env python3
"""make_unzip_archives.py DIR -- the archives of the unzip table that runs natively and under Wine.

sample.zip: directories, files in them, an extended timestamp on one entry and DOS times on the
others; mixed.zip: good entries around one flagged encrypted and one whose deflate data are damaged;
zipcrypto.zip and aes.zip: the same files encrypted by 7-Zip (password "secret"), and badcode.zip
aes.zip with a byte of its first entry's authentication code flipped (none when 7zz is missing).
"""

import os
import shutil
import subprocess

import struct
import sys
import zipfile


def encrypted(directory):
    files = directory + "/plain"
    os.makedirs(files + "/sub", exist_ok=True)
    for name, text in (("a.txt", "A" * 5000), ("sub/b.txt", "some text to deflate " * 300), ("empty.txt", "")):
        with open(files + "/" + name, "w") as f:
            f.write(text)
        os.utime(files + "/" + name, (1234567890, 1234567890))
    for archive, method in (("zipcrypto.zip", "ZipCrypto"), ("aes.zip", "AES256")):
        subprocess.run(["7zz", "a", "-tzip", "-psecret", "-mem=" + method, "../" + archive, "."], cwd=files,
                       check=True, stdout=subprocess.DEVNULL)
    data = bytearray(open(directory + "/aes.zip", "rb").read())
    first = zipfile.ZipFile(directory + "/aes.zip").infolist()[0]
    name_size, extra_size = struct.unpack("<HH", data[first.header_offset + 26:first.header_offset + 30])
    data[first.header_offset + 30 + name_size + extra_size + first.compress_size - 2] ^= 0x10
    open(directory + "/badcode.zip", "wb").write(bytes(data))


def extended_timestamp(seconds):
    return struct.pack("<HHBl", 0x5455, 5, 1, seconds)


def main(directory):
    with zipfile.ZipFile(directory + "/sample.zip", "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr(zipfile.ZipInfo("docs/", (2010, 6, 7, 8, 9, 10)), "")
        z.writestr(zipfile.ZipInfo("docs/a.txt", (2001, 2, 3, 4, 5, 6)), "A" * 100)
        z.writestr(zipfile.ZipInfo("docs/b.tmp", (2002, 3, 4, 5, 6, 8)), "B")
        stamped = zipfile.ZipInfo("top.txt", (1999, 12, 31, 23, 59, 58))
        stamped.extra = extended_timestamp(1234567890)
        z.writestr(stamped, "T")
        z.writestr(zipfile.ZipInfo("img/c.bin", (2003, 4, 5, 6, 7, 8)), bytes(range(256)))
    with zipfile.ZipFile(directory + "/mixed.zip", "w") as z:
        z.writestr("a.txt", "A")
        locked = zipfile.ZipInfo("e.txt", (2001, 1, 1, 0, 0, 0))
        locked.flag_bits |= 0x1
        z.writestr(locked, "secret")
        z.writestr("b.txt", "B")
        z.writestr("d.txt", "some text to deflate " * 4, zipfile.ZIP_DEFLATED)
        z.writestr("c.txt", "C")
    with open(directory + "/mixed.zip", "r+b") as f, zipfile.ZipFile(directory + "/mixed.zip") as z:
        damaged = z.getinfo("d.txt")
        f.seek(damaged.header_offset + 30 + len(damaged.filename) + len(damaged.extra))
        f.write(b"\xff\xff\xff\xff")
    if shutil.which("7zz"):
        encrypted(directory)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
