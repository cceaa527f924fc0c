#!/usr/bin/env python3
"""failure_cause.py -- how long `zrvarn unzip` takes to fail and explain an archive whose records share one entry.

The archive holds one deflated entry of --size MiB of zeros and --records
central records that all point at its local header under names of the same
length: extraction writes the first and refuses the others as overlapping,
and the tool then names the cause. Each run is timed from start to exit
(the call and the cause together); the median and the spread of --rounds
runs are printed.

usage: failure_cause.py ZRVARN [--records N] [--size MIB] [--rounds N] [--threads N]
"""

import argparse
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import zlib


def shared_span_archive(records, size_mib):
    data = bytes(size_mib << 20)
    packer = zlib.compressobj(9, zlib.DEFLATED, -15)
    packed = packer.compress(data) + packer.flush()
    crc = zlib.crc32(data)
    width = len(str(records - 1))
    names = [("f%0*d.bin" % (width, i)).encode() for i in range(records)]
    local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 8, 0, 0x21, crc, len(packed), len(data),
                        len(names[0]), 0) + names[0] + packed
    central = b"".join(struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, 8, 0, 0x21, crc, len(packed),
                                   len(data), len(name), 0, 0, 0, 0, 0, 0) + name for name in names)
    # Past 65535 records the count overflows to 0xFFFF, as writers without Zip64 records leave it.
    count = min(records, 0xFFFF)
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count, count, len(central), len(local), 0)
    return local + central + end


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("zrvarn")
    parser.add_argument("--records", type=int, default=200)
    parser.add_argument("--size", type=int, default=64, help="MiB of the one entry")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--threads", default=None, help="ZR_VARN_THREADS for the runs")
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="zrvarn-cause-")
    try:
        archive = os.path.join(work, "shared.zip")
        with open(archive, "wb") as f:
            f.write(shared_span_archive(args.records, args.size))
        environment = dict(os.environ)
        if args.threads:
            environment["ZR_VARN_THREADS"] = args.threads
        times = []
        for _ in range(args.rounds):
            destination = os.path.join(work, "out")
            shutil.rmtree(destination, ignore_errors=True)
            start = time.monotonic()
            run = subprocess.run([args.zrvarn, "-q", "unzip", archive, "-d", destination], capture_output=True, text=True,
                                 env=environment)
            times.append(time.monotonic() - start)
        print("archive: %d bytes, %d records on one %d MiB entry" % (os.path.getsize(archive), args.records, args.size))
        print("exit %d; last line: %s" % (run.returncode, run.stderr.strip().splitlines()[-1:]))
        print("wall: median %.2f s, min %.2f s, max %.2f s over %d runs" %
              (statistics.median(times), min(times), max(times), len(times)))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
