#!/usr/bin/env bash
# interrupted_under_wine.sh RUN WINDOWS_TOOL WORK -- zrvarn.exe interrupted under Wine leaves no
# temporary file: Wine turns SIGINT into the console's Ctrl-C event, which the tool's console handler
# takes. Two runs, each signalled as soon as its temporary file is on disk: a replacing extraction
# of a 256 MiB entry, and packing the same file over an old archive. The old file and the old archive
# must keep their bytes. (Wine ends the process with status 0 after the event, so the status is not
# looked at here; the native tests check it.)
set -euo pipefail
run=$1 tool=$2 work=$3
rm -rf "$work"
mkdir -p "$work/src" "$work/out"
cd "$work"
truncate -s 256M src/big.bin
python3 -c 'import zipfile; zipfile.ZipFile("big.zip", "w", zipfile.ZIP_DEFLATED).write("src/big.bin", "big.bin")'

# The pid of the Windows process that runs the tool with these arguments in this directory.
# (Under Wine its command line begins with the program itself; the wrappers' begin with a shell.)
tool_pid() {
  local entry line
  for entry in /proc/[0-9]*; do
    [ "$(readlink "$entry/cwd" 2>/dev/null)" = "$work" ] || continue
    line=$(tr '\0' ' ' <"$entry/cmdline" 2>/dev/null) || continue
    case $line in
      "$tool $1 "* | *'\zrvarn.exe '"$1 "*) echo "${entry#/proc/}"; return 0 ;;
    esac
  done
  return 1
}

# True when DIR holds a temporary file with data in it: the file is open and being written.
written_temporary() {
  local file
  for file in "$1"/.zrvarn-*.tmp; do [ -s "$file" ] && return 0; done
  return 1
}

# interrupt DIR ARGS...: runs the tool in a process group of its own, stops the group (SIGSTOP) as
# soon as a temporary file in DIR holds data, sends SIGINT to the tool, lets the group go on and
# waits. Fails when a temporary file is left in DIR.
set -m
interrupt() {
  local dir=$1
  shift
  "$run" "$tool" "$@" >/dev/null 2>&1 &
  local job=$! pid="" start=$SECONDS
  until written_temporary "$dir" || [ $((SECONDS - start)) -ge 20 ]; do :; done
  kill -STOP -- "-$job" 2>/dev/null || true
  if ! written_temporary "$dir"; then
    echo "no temporary file appeared in $dir"
    kill -CONT -- "-$job" 2>/dev/null || true
    wait "$job" || true
    return 1
  fi
  pid=$(tool_pid "$*" || true)
  [ -n "$pid" ] && kill -INT "$pid"
  kill -CONT -- "-$job"
  wait "$job" || true
  [ -n "$pid" ] || { echo "the tool's process was not found"; return 1; }
  if compgen -G "$dir/.zrvarn-*.tmp"; then echo "a temporary file is left in $dir"; return 1; fi
}

status=0
echo "old bytes" > old.txt
cp old.txt out/big.bin
interrupt out unzip big.zip out/ || status=1
cmp -s old.txt out/big.bin || { echo "the replaced file lost its bytes"; status=1; }

cp old.txt old.zip
interrupt . zip src old.zip || status=1
cmp -s old.txt old.zip || { echo "the old archive lost its bytes"; status=1; }

[ $status -eq 0 ] && echo "no temporary file left"
exit $status
