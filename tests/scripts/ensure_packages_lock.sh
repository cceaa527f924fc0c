#!/usr/bin/env bash
# ensure_packages_lock.sh SOURCE_DIR -- scripts/ensure-packages.sh waits for
# the locks of another apt instead of failing at once: the lock of the
# package lists (apt-get update) and dpkg's frontend lock (apt-get install).
# apt runs on a private root (APT_CONFIG: its own empty sources, lists, cache
# and dpkg status), where a holder takes both locks for a few seconds; the
# machine's apt and its locks are never touched. The package asked for does
# not exist, so apt stops at "Unable to locate package" once it has the locks,
# before it would call dpkg.
set -euo pipefail
source_dir=$1
if [ "$(id -u)" -ne 0 ]; then
  # As any other user the script runs apt through sudo, which need not pass
  # APT_CONFIG on, and would reach the machine's apt.
  echo "SKIPPED: ensure-packages.sh runs apt itself only as root"
  exit 0
fi
for tool in apt-get python3; do
  command -v "$tool" >/dev/null || { echo "SKIPPED: no $tool"; exit 0; }
done
apt_root=$(mktemp -d "${TMPDIR:-/tmp}/zrvarn-apt.XXXXXX")
holder=""
cleanup() {
  [ -z "$holder" ] || { kill "$holder" 2>/dev/null || true; wait "$holder" 2>/dev/null || true; }
  rm -rf "$apt_root"
}
trap cleanup EXIT
mkdir -p "$apt_root"/etc/apt/apt.conf.d "$apt_root"/etc/apt/sources.list.d "$apt_root"/etc/apt/preferences.d \
  "$apt_root"/var/lib/apt/lists/partial "$apt_root"/var/cache/apt/archives/partial \
  "$apt_root"/var/lib/dpkg "$apt_root"/var/log/apt
touch "$apt_root"/etc/apt/sources.list "$apt_root"/var/lib/dpkg/status
cat >"$apt_root/apt.conf" <<CONF
Dir "$apt_root/";
Dir::State::status "$apt_root/var/lib/dpkg/status";
CONF
export APT_CONFIG=$apt_root/apt.conf
# The private root is the one apt reads.
case "$(apt-config dump)" in
  *"Dir::State::status \"$apt_root/var/lib/dpkg/status\""*) ;;
  *) echo "apt does not read the private configuration" >&2; exit 1 ;;
esac

# The holder takes the locks as apt and dpkg do (fcntl), says so, and lets
# the lists go after 3 seconds, dpkg's frontend lock after 6.
lists_hold=3
frontend_hold=6
python3 - "$apt_root" "$lists_hold" "$frontend_hold" >"$apt_root/holder.out" <<'PY' &
import fcntl, sys, time
root, lists_hold, frontend_hold = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])
lists = open(root + "/var/lib/apt/lists/lock", "w")
frontend = open(root + "/var/lib/dpkg/lock-frontend", "w")
fcntl.lockf(lists, fcntl.LOCK_EX)
fcntl.lockf(frontend, fcntl.LOCK_EX)
start = time.monotonic()
print("held", flush=True)
time.sleep(lists_hold)
lists.close()
time.sleep(max(0.0, frontend_hold - (time.monotonic() - start)))
frontend.close()
PY
holder=$!
for _ in $(seq 100); do
  grep -q held "$apt_root/holder.out" && break
  sleep 0.1
done
grep -q held "$apt_root/holder.out" || { echo "the lock holder did not start" >&2; exit 1; }

start=$(date +%s%N)
status=0
bash "$source_dir/scripts/ensure-packages.sh" zr-varn-no-such-package >"$apt_root/out" 2>"$apt_root/err" || status=$?
elapsed_ms=$(( ($(date +%s%N) - start) / 1000000 ))
wait "$holder"
holder=""
echo "ensure-packages.sh took ${elapsed_ms} ms, exit status $status; it wrote:"
cat "$apt_root/out" "$apt_root/err"

fail() { echo "FAILED: $*" >&2; exit 1; }
[ "$status" -ne 0 ] || fail "a package that does not exist was installed"
grep -q "Could not get lock" "$apt_root/err" && ! grep -q "Unable to locate package" "$apt_root/err" &&
  fail "ensure-packages.sh gave up at a lock"
grep -q "Unable to locate package zr-varn-no-such-package" "$apt_root/err" ||
  fail "apt did not come to the package"
grep -q "waiting for the lock of the package lists" "$apt_root/err" ||
  fail "apt-get update did not meet the lock of the package lists"
[ "$elapsed_ms" -ge $(( frontend_hold * 1000 - 500 )) ] ||
  fail "apt-get install came through before dpkg's frontend lock was free"
echo "ensure-packages.sh waited for both locks"
