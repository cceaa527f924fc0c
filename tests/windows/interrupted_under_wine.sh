#!/usr/bin/env bash
# interrupted_under_wine.sh RUN WINDOWS_TOOL WORK -- zrvarn.exe interrupted under Wine in the middle
# of a replacing extraction leaves no temporary file: Wine turns SIGINT into the console's Ctrl-C
# event, which the tool's console handler takes. The tool is signalled while it writes a 256 MiB
# entry beside the old file, which must keep its bytes. (Wine ends the process with status 0 after
# the event, so the status is not looked at here; the native tests check it.) Packing is not run
# here: its archive is held open by the tool library's ZRfopen, which does not share it for
# deleting, and Windows removes no file while such a handle is open.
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

# interrupt DIR ARGS...: runs the tool in a process group of its own, stops the group (SIGSTOP) as
# soon as a temporary file is in DIR, sends SIGINT to the tool, lets the group go on and waits.
# Fails when a temporary file is left in DIR.
set -m
interrupt() {
  local dir=$1
  shift
  "$run" "$tool" "$@" >/dev/null 2>&1 &
  local job=$! pid="" start=$SECONDS
  until compgen -G "$dir/.zrvarn-*.tmp" >/dev/null || [ $((SECONDS - start)) -ge 20 ]; do :; done
  kill -STOP -- "-$job" 2>/dev/null || true
  if ! compgen -G "$dir/.zrvarn-*.tmp" >/dev/null; then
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

[ $status -eq 0 ] && echo "no temporary file left"
exit $status
