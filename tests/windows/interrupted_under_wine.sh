#!/usr/bin/env bash
# interrupted_under_wine.sh RUN WINDOWS_TOOL WORK -- zrvarn.exe interrupted under Wine leaves no
# temporary file: Wine turns SIGINT into the console's Ctrl-C event, which the tool's console handler
# takes on a thread of its own while the others go on. Two runs, each signalled as soon as its
# temporary file is on disk: a replacing extraction of a 256 MiB entry, and packing the same file over
# an old archive. The old file and the old archive must keep their bytes. (Wine ends the process with
# status 0 after the event, so the status is not looked at here; the native tests check it.)
#
# Then extractions of 3,000 small files over an older tree of them (and once into an empty folder)
# at 1, 4, 8 and 16 threads, interrupted once a given number of files have come to their names: after
# Ctrl-C, in central-directory order the files are new for a prefix and old (or absent) for the rest,
# none is cut short, no temporary file is left and no line at all was printed (the tool stops
# committing, and names no cause); after a kill (SIGKILL of the Windows process, as a task manager's
# end does), at most 64 + threads temporary files are left.
set -euo pipefail
run=$1 tool=$2 work=$3
rm -rf "$work"
mkdir -p "$work/src" "$work/out"
cd "$work"
truncate -s 256M src/big.bin
python3 -c 'import zipfile; zipfile.ZipFile("big.zip", "w", zipfile.ZIP_DEFLATED).write("src/big.bin", "big.bin")'

# tool_pid JOB ARGS: the pid of the Windows process below the job JOB that runs the tool with ARGS
# in this directory. (Under Wine its command line begins with the program itself; the wrappers' begin
# with a shell.) Only the job's descendants are looked at, which is quick on a busy machine.
tool_pid() {
  local job=$1 entry line child
  local -a queue=("$job")
  while [ ${#queue[@]} -gt 0 ]; do
    entry=/proc/${queue[0]}
    queue=("${queue[@]:1}")
    while read -r child; do queue+=("$child"); done < <(pgrep -P "${entry#/proc/}")
    [ "$(readlink "$entry/cwd" 2>/dev/null)" = "$work" ] || continue
    line=$(tr '\0' ' ' <"$entry/cmdline" 2>/dev/null) || continue
    case $line in
      "$tool $2 "* | *'\zrvarn.exe '"$2 "*) echo "${entry#/proc/}"; return 0 ;;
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
  pid=$(tool_pid "$job" "$*" || true)
  [ -n "$pid" ] && kill -INT "$pid"
  kill -CONT -- "-$job"
  wait "$job" || true
  [ -n "$pid" ] || { echo "the tool's process was not found"; return 1; }
  if compgen -G "$dir/.zrvarn-*.tmp"; then echo "a temporary file is left in $dir"; return 1; fi
}

status=0
echo "old bytes" > old.txt
cp old.txt out/big.bin
interrupt out unzip big.zip -d out/ || status=1
cmp -s old.txt out/big.bin || { echo "the replaced file lost its bytes"; status=1; }

cp old.txt old.zip
interrupt . zip src old.zip || status=1
cmp -s old.txt old.zip || { echo "the old archive lost its bytes"; status=1; }

# --- Many small files, the workers writing ahead of the walk.
python3 - <<'EOF_PY'
import os, random, zipfile
words = "the river ran under a quiet bridge and we walked along its stone banks until evening light".split()
def text(size, seed):
    pick = random.Random(seed)
    out, length = [], 0
    while length < size:
        word = pick.choice(words) + (".\n" if pick.randrange(12) == 0 else " ")
        out.append(word)
        length += len(word)
    return "".join(out)[:size]
with zipfile.ZipFile("small.zip", "w", zipfile.ZIP_DEFLATED) as archive:
    for i in range(3000):
        name = "d%02d/f%04d.txt" % (i % 30, i)
        archive.writestr(name, "new %s\n%s" % (name, text(2048 + (i * 7919) % 18432, i)))
        path = os.path.join("older", name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as old:
            old.write("old %s\n%s" % (name, text(2048 + (i * 104729) % 18432, i + 100000)))
EOF_PY

# check_small DEST OLDER HOW BOUND: the state that small.zip's extraction into DEST left. In
# central-directory order (Python's zipfile reads it): the entries whole and new, then each file as
# in OLDER (or absent, OLDER "-" for an empty folder). HOW "stop": nothing else and no temporary
# file; "kill": at most BOUND temporary files, and into an empty folder at most BOUND files past the
# prefix that are cut short (files written ahead in place are left whole). Prints what is wrong and fails.
check_small() {
  python3 - "$@" <<'EOF_PY'
import os, sys, zipfile
dest, older, how, bound = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
archive = zipfile.ZipFile("small.zip")
names = [entry.filename for entry in archive.infolist() if not entry.is_dir()]
def content(path):
    if os.path.islink(path) or not os.path.isfile(path):
        return None
    with open(path, "rb") as file:
        return file.read()
prefix = 0
while prefix < len(names) and content(os.path.join(dest, names[prefix])) == archive.read(names[prefix]):
    prefix += 1
beyond = []
for name in names[prefix:]:
    path = os.path.join(dest, name)
    if older == "-" and not os.path.lexists(path):
        continue
    got = content(path)
    if older != "-" and got is not None and got == content(os.path.join(older, name)):
        continue
    beyond.append(name + (" missing" if got is None else " new" if got == archive.read(name) else " neither old nor new"))
temporaries = [os.path.join(d, f) for d, _, files in os.walk(dest) for f in files
               if f.startswith(".zrvarn-") and f.endswith(".tmp")]
problems = []
if how == "stop" or older != "-":
    if beyond:
        problems.append("%d files out of order past the %d done, the first: %s" % (len(beyond), prefix, "; ".join(beyond[:5])))
elif len([what for what in beyond if what.endswith("neither old nor new")]) > bound:
    problems.append("files cut short past the %d done (at most %d), the first past them: %s" % (prefix, bound, "; ".join(beyond[:5])))
if how == "stop" and temporaries:
    problems.append("%d temporary files left, the first: %s" % (len(temporaries), temporaries[0]))
if how == "kill" and len(temporaries) > bound:
    problems.append("%d temporary files left (at most %d)" % (len(temporaries), bound))
for problem in problems:
    print(problem)
print("%d of %d entries done%s" % (prefix, len(names),
      " (the signal came too late to tell anything)" if prefix == len(names) else ""))
sys.exit(1 if problems else 0)
EOF_PY
}

# signal_small THREADS DEST SIGNAL FILES: extracts small.zip over a copy of the older tree (DEST
# "older") or into an empty folder (DEST "empty") with ZR_VARN_THREADS=THREADS, and sends SIGNAL (INT:
# Ctrl-C, or KILL) to the tool once FILES files have come to their names (made, or moved over an
# old file: their change time is past a mark set before the start), then checks what is left.
signal_small() {
  local threads=$1 kind=$2 signal=$3 files=$4
  local label="$threads threads, $kind, SIG$signal after $files files:"
  rm -rf many
  mkdir many
  if [ "$kind" = older ]; then cp -r older many/out; else mkdir many/out; fi
  touch many/mark
  ZR_VARN_THREADS=$threads "$run" "$tool" unzip -o small.zip -d many/out >many/stdout.txt 2>many/stderr.txt &
  local job=$! start=$SECONDS pid=""
  # The Windows process first, so that the signal follows the count at once.
  until pid=$(tool_pid "$job" "unzip -o small.zip") || ! kill -0 "$job" 2>/dev/null || [ $((SECONDS - start)) -ge 30 ]; do
    :
  done
  while [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null && [ $((SECONDS - start)) -lt 30 ] &&
    [ "$(find many/out -type f -name 'f*.txt' -cnewer many/mark | wc -l)" -lt "$files" ]; do
    :
  done
  local sent=""
  [ -n "$pid" ] && kill "-$signal" "$pid" 2>/dev/null && sent=yes
  wait "$job" || true
  [ -n "$sent" ] || { echo "$label the tool had ended before the signal"; return 1; }
  local bound=$((64 + threads)) how=stop failed=0
  [ "$signal" = KILL ] && how="kill"
  check_small many/out "$([ "$kind" = older ] && echo older || echo -)" "$how" "$bound" | sed "s/^/$label /" ||
    failed=1
  # Nothing is printed after Ctrl-C (nor before it): no entry is tried once the stop is asked for,
  # and the tool names no cause while its console handler's thread ends the process.
  if [ "$how" = stop ] && [ -s many/stdout.txt -o -s many/stderr.txt ]; then
    echo "$label $(cat many/stdout.txt many/stderr.txt | wc -l) lines after Ctrl-C" \
      "($(grep -c "error opening" many/stdout.txt) \"error opening\"), the first:"
    head -n 3 many/stdout.txt many/stderr.txt
    failed=1
  fi
  return $failed
}

for run_of in "1 older INT 20" "1 older INT 900" "4 older INT 20" "4 older INT 900" \
  "8 older INT 150" "8 empty INT 150" "16 older INT 20" "16 older INT 150" "16 older INT 900" "16 empty INT 150" \
  "4 older KILL 150" "16 older KILL 150"; do
  # shellcheck disable=SC2086
  signal_small $run_of || status=1
done

[ $status -eq 0 ] && rm -rf many older && echo "no temporary file left"
exit $status
