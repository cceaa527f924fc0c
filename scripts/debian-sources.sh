# debian-sources.sh -- sourced by the fetch scripts: unpacks Debian source
# packages below $dest, once. Set dest before sourcing; an unpacked package
# found there is used as it is, so that a fetched tree builds offline.
#
# The mirror does not always serve the files of a package's newest version
# (libzstd's security update, for one): each version apt-cache showsrc lists
# is tried, newest first, until one downloads.
root=${root:?}
dest=${dest:?}

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive

# source_dir PATTERN FILE -- the unpacked folder below $dest matching PATTERN that holds FILE, or nothing.
source_dir() {
  local dir
  for dir in "$dest"/$1; do
    if [ -d "$dir" ] && [ -f "$dir/$2" ]; then
      echo "$dir"
      return
    fi
  done
}

sources_ready=no
# ensure_sources -- dpkg-dev and deb-src entries, once.
ensure_sources() {
  [ "$sources_ready" = yes ] && return
  bash "$root/scripts/ensure-packages.sh" dpkg-dev >&2
  if ! grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    for f in /etc/apt/sources.list.d/*.sources; do
      [ -f "$f" ] && $SUDO sed -i -E 's/^Types:[[:space:]]*deb[[:space:]]*$/Types: deb deb-src/' "$f"
    done
    if [ -f /etc/apt/sources.list ]; then
      $SUDO sed -i -E 's/^deb (.*)$/deb \1\ndeb-src \1/' /etc/apt/sources.list
    fi
    $SUDO apt-get update -q >/dev/null
  fi
  if [ -z "$(apt-cache showsrc bzip2 2>/dev/null)" ]; then
    $SUDO apt-get update -q >/dev/null
  fi
  sources_ready=yes
}

# versions PACKAGE -- the source versions apt knows, newest first.
versions() {
  local listed sorted=() version i
  listed=$(apt-cache showsrc "$1" 2>/dev/null | sed -n 's/^Version: //p' | sort -u)
  for version in $listed; do
    i=${#sorted[@]}
    sorted+=("$version")
    while [ "$i" -gt 0 ] && dpkg --compare-versions "${sorted[$((i - 1))]}" lt "$version"; do
      sorted[$i]=${sorted[$((i - 1))]}
      sorted[$((i - 1))]=$version
      i=$((i - 1))
    done
  done
  printf '%s\n' "${sorted[@]}"
}

# fetch NAME PACKAGE PATTERN FILE -- prints "NAME PATH" once PACKAGE is unpacked
# (PATTERN: its folder below $dest; FILE: a file the folder must hold).
fetch() {
  local name=$1 package=$2 pattern=$3 file=$4 found version
  found=$(source_dir "$pattern" "$file")
  if [ -z "$found" ]; then
    ensure_sources
    for version in $(versions "$package"); do
      if (cd "$dest" && apt-get source -q "$package=$version" >/dev/null 2>&1); then
        break
      fi
      echo "fetch-decoders: $package $version does not download, trying an older version" >&2
    done
    found=$(source_dir "$pattern" "$file")
    if [ -z "$found" ]; then
      echo "fetch-decoders: no $package sources below $dest" >&2
      exit 1
    fi
  fi
  echo "$name $found"
}

