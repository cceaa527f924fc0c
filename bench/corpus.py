#!/usr/bin/env python3
"""corpus.py -- makes the benchmark's input trees, deterministically from a seed.

Every corpus is a directory below --dir, made from its own random stream
(seeded with the corpus name and --seed), so one corpus reads the same however
many others are made with it. A stamp beside each directory records the
parameters it was made with; a corpus whose stamp matches is kept as it is.

Text is prose-like (words of a Zipf-distributed vocabulary, sentences and
paragraphs) and log-like (time stamps, levels, ids, paths); both are cut from a
pool a few megabytes long at random places, which deflate, looking back 32 KiB,
cannot tell from text made fresh. Images and "random" data do not compress.
"""

import argparse
import json
import os
import random
import shutil
import sys

STAMP_VERSION = 1
MB = 1024 * 1024

# Sizes per corpus. "full" is the benchmark for people; "quick" keeps the same
# shapes small enough for a smoke run on two cores.
SIZES = {
    "quick": {
        "book": {"chapters": 300, "images": 20},
        "large": {"text": 3 * MB, "log": 3 * MB, "random": 1 * MB, "mixed": 3 * MB},
        "small": {"files": 5000},
        "tiny": [1000, 10000],
        "single": [1 * MB, 16 * MB],
        # Real jars and wheels from Debian packages (archives.py): only from the cache here.
        "archives": {"count": 20, "max_bytes": 10 * 1000 * 1000},
        "one-large": [12 * MB],
    },
    "full": {
        "book": {"chapters": 3000, "images": 200},
        "large": {"text": 64 * MB, "log": 64 * MB, "random": 32 * MB, "mixed": 64 * MB},
        "small": {"files": 50000},
        "tiny": [1000, 10000, 100000, 1000000],
        "single": [1 * MB, 100 * MB, 1024 * MB],
        "archives": {"count": 300, "max_bytes": 10 * 1000 * 1000},
        "one-large": [512 * MB],
    },
}


def count_name(count):
    for unit, div in (("m", 1000000), ("k", 1000)):
        if count >= div and count % div == 0:
            return f"{count // div}{unit}"
    return str(count)


def size_name(size):
    if size >= 1024 * MB and size % (1024 * MB) == 0:
        return f"{size // (1024 * MB)}gb"
    return f"{size // MB}mb"


def corpora(size):
    """(name, kind, parameters) of every corpus of a size, in benchmark order."""
    table = SIZES[size]
    result = [("book", "book", table["book"]), ("large", "large", table["large"]),
              ("small", "small", table["small"])]
    result += [(f"tiny-{count_name(n)}", "tiny", {"files": n}) for n in table["tiny"]]
    result += [(f"single-{size_name(n)}", "single", {"bytes": n}) for n in table["single"]]
    result.append(("archives", "archives", table["archives"]))
    # One large entry of mixed text, which extraction splits over its workers.
    result += [(f"one-large-{size_name(n)}", "one-large", {"bytes": n}) for n in table["one-large"]]
    return result


class Text:
    """Prose-like and log-like text, cut from pools made once per stream."""

    def __init__(self, rng):
        self.rng = rng
        letters = "etaoinshrdlcumwfgypbvkjxqz"
        letter_weights = [12.7, 9.1, 8.2, 7.5, 7.0, 6.7, 6.3, 6.1, 6.0, 4.3, 4.0, 2.8, 2.8, 2.4, 2.4,
                          2.2, 2.0, 2.0, 1.9, 1.5, 1.0, 0.8, 0.15, 0.15, 0.1, 0.07]
        vocabulary = ["".join(rng.choices(letters, letter_weights, k=rng.choice((1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 7, 8, 9, 11))))
                      for _ in range(8000)]
        weights = [1.0 / (rank + 1) for rank in range(len(vocabulary))]
        paragraphs = []
        total = 0
        while total < 4 * MB:
            words = rng.choices(vocabulary, weights, k=rng.randint(40, 160))
            sentences = []
            start = 0
            while start < len(words):
                end = min(len(words), start + rng.randint(5, 22))
                sentence = " ".join(words[start:end])
                sentences.append(sentence[:1].upper() + sentence[1:] + rng.choice(".....?!;"))
                start = end
            paragraph = " ".join(sentences)
            paragraphs.append(paragraph)
            total += len(paragraph) + 1
        self.paragraphs = paragraphs
        self.prose_pool = ("\n".join(paragraphs) + "\n").encode()
        self.log_pool = self._log_lines(4 * MB)

    def _log_lines(self, size):
        rng = self.rng
        levels = ["INFO"] * 20 + ["DEBUG"] * 8 + ["WARN"] * 3 + ["ERROR"]
        paths = [f"/api/v{rng.randint(1, 3)}/{rng.choice(['users', 'orders', 'items', 'books', 'search'])}"
                 f"/{rng.choice(['list', 'get', 'update', 'export', 'status'])}" for _ in range(60)]
        services = [f"worker-{n:02d}" for n in range(24)]
        lines = []
        total = 0
        seconds = 0
        while total < size:
            seconds += rng.randint(0, 3)
            line = (f"2024-03-{1 + seconds // 86400 % 28:02d}T{seconds // 3600 % 24:02d}:{seconds // 60 % 60:02d}:"
                    f"{seconds % 60:02d}.{rng.randint(0, 999):03d}Z {rng.choice(levels):5} [{rng.choice(services)}] "
                    f"req={rng.getrandbits(48):012x} {rng.choice(['GET', 'GET', 'GET', 'POST', 'PUT'])} "
                    f"{rng.choice(paths)} status={rng.choice([200] * 30 + [201, 204, 304, 400, 404, 500])} "
                    f"bytes={rng.randint(0, 90000)} ms={rng.randint(1, 900)}\n")
            lines.append(line)
            total += len(line)
        return "".join(lines).encode()

    def _cut(self, pool, size, piece):
        out = bytearray()
        while len(out) < size:
            take = min(piece, size - len(out))
            start = self.rng.randrange(0, len(pool) - take)
            start = pool.find(b"\n", start, start + 4096) + 1 or start
            out += pool[start:start + take]
        return bytes(out[:size])

    def prose(self, size):
        return self._cut(self.prose_pool, size, 64 * 1024)

    def log(self, size):
        return self._cut(self.log_pool, size, 64 * 1024)

    def mixed(self, size):
        out = bytearray()
        while len(out) < size:
            block = min(size - len(out), self.rng.choice((64, 128, 256, 512)) * 1024)
            kind = self.rng.random()
            if kind < 0.45:
                out += self.prose(block)
            elif kind < 0.75:
                out += self.log(block)
            else:
                out += self.rng.randbytes(block)
        return bytes(out)


def write(path, data):
    with open(path, "wb") as stream:
        stream.write(data)


def write_stream(path, size, make, chunk=4 * MB):
    with open(path, "wb") as stream:
        left = size
        while left > 0:
            piece = make(min(chunk, left))
            stream.write(piece)
            left -= len(piece)


def make_book(root, rng, text, chapters, images):
    """An EPUB-like tree: stored mimetype, container, package, chapters, styles, images."""
    os.makedirs(os.path.join(root, "META-INF"))
    for sub in ("Text", "Styles", "Images"):
        os.makedirs(os.path.join(root, "OEBPS", sub))
    write(os.path.join(root, "mimetype"), b"application/epub+zip")
    write(os.path.join(root, "META-INF", "container.xml"),
          b'<?xml version="1.0" encoding="UTF-8"?>\n<container version="1.0" '
          b'xmlns="urn:oasis:names:tc:opendocument:xmlns:container">\n  <rootfiles>\n    <rootfile '
          b'full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/>\n  </rootfiles>\n'
          b'</container>\n')
    manifest, spine, nav = [], [], []
    for number in range(1, 6):
        rules = []
        for rule in range(rng.randint(40, 120)):
            selector = rng.choice(["p", "h1", "h2", "div", "span", "blockquote", "li", "a"])
            rules.append(f"{selector}.c{number}-{rule} {{ margin: {rng.randint(0, 3)}em {rng.randint(0, 3)}em; "
                         f"font-size: {rng.randint(70, 160)}%; line-height: {rng.randint(10, 18) / 10}; "
                         f"text-align: {rng.choice(['left', 'justify', 'center'])}; }}\n")
        write(os.path.join(root, "OEBPS", "Styles", f"style{number}.css"), "".join(rules).encode())
        manifest.append(f'<item id="css{number}" href="Styles/style{number}.css" media-type="text/css"/>')
    for number in range(1, images + 1):
        size = rng.randint(50 * 1024, 250 * 1024)
        data = b"\xff\xd8\xff\xe0\x00\x10JFIF\x00" + rng.randbytes(size - 11)
        write(os.path.join(root, "OEBPS", "Images", f"image{number:04d}.jpg"), data)
        manifest.append(f'<item id="img{number}" href="Images/image{number:04d}.jpg" media-type="image/jpeg"/>')
    for number in range(1, chapters + 1):
        target = rng.randint(4 * 1024, 16 * 1024)
        body, size = [], 0
        while size < target:
            paragraph = rng.choice(text.paragraphs)
            body.append(f"    <p class=\"c{rng.randint(1, 5)}-{rng.randint(0, 39)}\">{paragraph}</p>\n")
            size += len(body[-1])
        image = ""
        if images and number % 15 == 0:
            image = f'    <div class="figure"><img src="../Images/image{rng.randint(1, images):04d}.jpg" alt=""/></div>\n'
        chapter = (f'<?xml version="1.0" encoding="utf-8"?>\n<!DOCTYPE html>\n'
                   f'<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops">\n'
                   f'<head>\n  <title>Chapter {number}</title>\n'
                   f'  <link href="../Styles/style{1 + number % 5}.css" rel="stylesheet" type="text/css"/>\n'
                   f'</head>\n<body>\n  <section epub:type="chapter">\n    <h1>Chapter {number}</h1>\n'
                   f'{image}{"".join(body)}  </section>\n</body>\n</html>\n')
        write(os.path.join(root, "OEBPS", "Text", f"chapter{number:04d}.xhtml"), chapter.encode())
        manifest.append(f'<item id="ch{number}" href="Text/chapter{number:04d}.xhtml" '
                        f'media-type="application/xhtml+xml"/>')
        spine.append(f'<itemref idref="ch{number}"/>')
        nav.append(f'<navPoint id="n{number}" playOrder="{number}"><navLabel><text>Chapter {number}</text>'
                   f'</navLabel><content src="Text/chapter{number:04d}.xhtml"/></navPoint>')
    manifest.append('<item id="ncx" href="toc.ncx" media-type="application/x-dtbncx+xml"/>')
    write(os.path.join(root, "OEBPS", "content.opf"),
          ('<?xml version="1.0" encoding="utf-8"?>\n<package xmlns="http://www.idpf.org/2007/opf" version="2.0" '
           'unique-identifier="id">\n  <metadata xmlns:dc="http://purl.org/dc/elements/1.1/">\n'
           '    <dc:title>Benchmark Book</dc:title>\n    <dc:identifier id="id">urn:uuid:00000000-0000-4000-8000-'
           '000000000000</dc:identifier>\n    <dc:language>en</dc:language>\n  </metadata>\n  <manifest>\n    '
           + "\n    ".join(manifest) + '\n  </manifest>\n  <spine toc="ncx">\n    ' + "\n    ".join(spine)
           + "\n  </spine>\n</package>\n").encode())
    write(os.path.join(root, "OEBPS", "toc.ncx"),
          ('<?xml version="1.0" encoding="utf-8"?>\n<ncx xmlns="http://www.daisy.org/z3986/2005/ncx/" '
           'version="2005-1">\n  <head/>\n  <docTitle><text>Benchmark Book</text></docTitle>\n  <navMap>\n    '
           + "\n    ".join(nav) + "\n  </navMap>\n</ncx>\n").encode())


def make_large(root, rng, text, sizes):
    os.makedirs(root)
    kinds = {"text": ("text.txt", text.prose), "log": ("server.log", text.log),
             "random": ("random.bin", rng.randbytes), "mixed": ("mixed.dat", text.mixed)}
    for kind, size in sizes.items():
        name, make = kinds[kind]
        write_stream(os.path.join(root, name), size, make)


def make_many(root, rng, text, files, smallest, largest, per_directory):
    """files files of smallest..largest bytes, per_directory to a directory, two levels deep."""
    os.makedirs(root)
    pool = text.prose_pool
    for index in range(files):
        directory, slot = divmod(index, per_directory)
        upper, lower = divmod(directory, 10)
        folder = os.path.join(root, f"d{upper:03d}", f"e{lower}")
        if slot == 0:
            os.makedirs(folder, exist_ok=True)
        size = rng.randint(smallest, largest)
        start = rng.randrange(0, len(pool) - size)
        write(os.path.join(folder, f"f{slot:04d}.txt"), pool[start:start + size])


def make(kind, root, seed, parameters):
    rng = random.Random(f"{kind}:{seed}")
    text = Text(rng)
    if kind == "book":
        make_book(root, rng, text, parameters["chapters"], parameters["images"])
    elif kind == "large":
        make_large(root, rng, text, parameters)
    elif kind == "small":
        make_many(root, rng, text, parameters["files"], 50, 500, 500)
    elif kind == "tiny":
        make_many(root, rng, text, parameters["files"], 20, 120, 1000)
    elif kind in ("single", "one-large"):
        os.makedirs(root)
        write_stream(os.path.join(root, "file.dat"), parameters["bytes"], text.mixed)


def ensure(directory, name, kind, seed, parameters, log=sys.stderr):
    """Makes the corpus unless its stamp shows it is already there as asked."""
    root = os.path.join(directory, name)
    stamp_path = root + ".stamp"
    stamp = {"version": STAMP_VERSION, "kind": kind, "seed": seed, "parameters": parameters}
    try:
        with open(stamp_path) as stream:
            if json.load(stream) == stamp and os.path.isdir(root):
                return root
    except (OSError, ValueError):
        pass
    print(f"making corpus {name} ...", file=log, flush=True)
    if os.path.exists(stamp_path):
        os.remove(stamp_path)
    shutil.rmtree(root, ignore_errors=True)
    make(kind, root, seed, parameters)
    with open(stamp_path, "w") as stream:
        json.dump(stamp, stream)
    return root


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--size", choices=sorted(SIZES), default="quick")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--dir", required=True, help="directory that receives the corpora")
    parser.add_argument("names", nargs="*", help="corpora to make (default: all of the size)")
    args = parser.parse_args()
    os.makedirs(args.dir, exist_ok=True)
    for name, kind, parameters in corpora(args.size):
        # The real archives are fetched, not made: bench.py asks archives.py for them.
        if kind == "archives":
            continue
        if not args.names or name in args.names:
            print(ensure(args.dir, name, kind, args.seed, parameters))


if __name__ == "__main__":
    main()
