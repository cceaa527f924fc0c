#!/usr/bin/env python3
"""archives.py -- the corpus of real small archives: jars and wheels from Debian packages.

The packages named in archive_packages.txt are fetched with apt-get download
into a cache folder (kept between runs, as the other corpora are), unpacked
with dpkg-deb, and their jars and wheels of at most 10 MB taken: distinct
contents, in the order of their names, up to the count asked for. A run that
may not download (the quick size, which the smoke test runs) uses the cache
when it is there and otherwise leaves the corpus out.
"""

import hashlib
import os
import shutil
import subprocess
import sys
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
PACKAGES = os.path.join(HERE, "archive_packages.txt")
MB = 1000 * 1000


def packages():
    with open(PACKAGES) as stream:
        return [line.strip() for line in stream if line.strip() and not line.startswith("#")]


def fetch(cache, log):
    """apt-get download of every package that the cache does not hold yet; the .deb files there."""
    os.makedirs(cache, exist_ok=True)
    held = {name.split("_", 1)[0] for name in os.listdir(cache) if name.endswith(".deb")}
    for package in packages():
        if package in held:
            continue
        done = subprocess.run(["apt-get", "download", "-q", package], cwd=cache, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, text=True)
        if done.returncode != 0:
            print(f"archives: {package} could not be fetched: {done.stderr.strip()[-200:]}", file=log)
    return sorted(os.path.join(cache, name) for name in os.listdir(cache) if name.endswith(".deb"))


def readable(path):
    """True when Python's zipfile reads the archive and it holds at least one file."""
    try:
        with zipfile.ZipFile(path) as archive:
            return any(not info.is_dir() for info in archive.infolist())
    except (zipfile.BadZipFile, OSError, ValueError):
        return False


def ensure(directory, parameters, download, log=sys.stderr):
    """The folder of the corpus' archives below directory, or None when it cannot be had without a download."""
    cache = os.path.join(directory, "archive-cache")
    root = os.path.join(directory, f"archives-{parameters['count']}")
    if os.path.isdir(root) and len(os.listdir(root)) == parameters["count"]:
        return root
    if not download and not any(name.endswith(".deb") for name in
                                (os.listdir(cache) if os.path.isdir(cache) else [])):
        print("archives: no cache of Debian packages (bench/run.sh --full fetches it); corpus left out", file=log)
        return None
    debs = fetch(cache, log) if download else sorted(
        os.path.join(cache, name) for name in os.listdir(cache) if name.endswith(".deb"))
    unpacked = os.path.join(directory, "archive-debs")
    shutil.rmtree(unpacked, ignore_errors=True)
    found = {}
    for deb in debs:
        target = os.path.join(unpacked, os.path.basename(deb))
        os.makedirs(target)
        if subprocess.run(["dpkg-deb", "-x", deb, target]).returncode != 0:
            continue
        for folder, _, names in os.walk(target):
            for name in names:
                path = os.path.join(folder, name)
                if (not name.endswith((".jar", ".whl")) or os.path.islink(path)
                        or os.path.getsize(path) > parameters["max_bytes"] or not readable(path)):
                    continue
                with open(path, "rb") as stream:
                    digest = hashlib.sha1(stream.read()).hexdigest()
                found.setdefault(digest, (name, path))
    chosen = sorted(found.values())[:parameters["count"]]
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(root)
    for index, (name, path) in enumerate(chosen):
        shutil.copyfile(path, os.path.join(root, f"{index:03d}-{name}"))
    shutil.rmtree(unpacked, ignore_errors=True)
    if len(chosen) < parameters["count"]:
        print(f"archives: {len(chosen)} archives found, fewer than {parameters['count']}", file=log)
    return root if chosen else None
