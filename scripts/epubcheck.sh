#!/usr/bin/env bash
# epubcheck.sh FILE.epub -- runs Debian's epubcheck, failing on errors and on warnings.
# (Debian installs it as a jar that the kernel may not be set up to run directly.)
set -euo pipefail
exec java -jar /usr/share/java/epubcheck.jar --failonwarnings "$@"
