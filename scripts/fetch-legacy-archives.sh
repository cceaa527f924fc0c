#!/usr/bin/env bash
# fetch-legacy-archives.sh [DIR] -- unpacks Debian's source package
# libcommons-compress-java below DIR (default third_party/, git-ignored) and
# prints the folder of its test archives: real shrink and implode archives
# of PKZIP's time, which the tests extract and compare with Info-ZIP unzip's
# extraction. Nothing is downloaded once the package is there.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dest=${1:-$root/third_party}
mkdir -p "$dest"
# shellcheck source=debian-sources.sh
source "$root/scripts/debian-sources.sh"

found=$(fetch legacy libcommons-compress-java 'libcommons-compress-java-*' src/test/resources/SHRUNK.ZIP)
echo "${found#legacy }/src/test/resources"
