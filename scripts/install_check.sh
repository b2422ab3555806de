#!/usr/bin/env bash
# Tries an installation as an administrator makes it, from a built tree (default: build/default):
#  1. cmake --install into a staging folder (DESTDIR, the default prefix): every program, the SQLite
#     extension, the pages' files and the unit are there, the programs without debug information, and
#     nothing lies outside the prefix;
#  2. the tree installed into a prefix of its own runs without the source or build folders;
#  3. the installed "quillon /install" on a temporary root makes the service's user and writes a unit that
#     systemd-analyze verifies and scores at most 2.5; an install over it ("cmake --install", the upgrade)
#     writes anew the socket unit an earlier version left;
#  4. the installed processor, run as that user, imports the demo data and sends it through the stand-ins.
# As root the service's user and group are a test account of this run's own (the group made here, the user
# by quillon /install), never the real ones a later installation would find, and both are removed at the
# end; otherwise the caller's own.
set -euo pipefail
src="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$src/build/default}" && pwd)"
work="$(mktemp -d /tmp/qbinst.XXXXXX)"
account=""
cleanup() {
  rm -rf "$work"
  # Another test's account command may hold the account files a moment.
  if [ -n "$account" ]; then
    for _ in 1 2 3 4 5 6 7 8 9 10; do
      if getent passwd "$account" >/dev/null; then userdel "$account" 2>/dev/null || { sleep 0.3; continue; }; fi
      if getent group "$account" >/dev/null; then groupdel "$account" 2>/dev/null || { sleep 0.3; continue; }; fi
      break
    done
  fi
}
trap cleanup EXIT
fail() { echo "install check: $*" >&2; exit 1; }

programs=(brindle brindle_lease quillon ostrel pellory printconv_run spooler_ask)
files=(qb_sqlite.so myfunction.js myjfunction.js uservalue.css generic.esc share/OstrelService.service share/OstrelService.socket)

echo "== Staged install (DESTDIR) with the default prefix"
DESTDIR="$work/stage" cmake --install "$build" >/dev/null
prefix="$work/stage/opt/quenbrook"
for p in "${programs[@]}"; do [ -x "$prefix/$p" ] || fail "$p is not installed in $prefix"; done
for p in "${programs[@]}" qb_sqlite.so; do
  if readelf -S "$prefix/$p" | grep '\.debug_' >/dev/null; then fail "$p is installed with debug information"; fi
done
for f in "${files[@]}"; do [ -f "$prefix/$f" ] || fail "$f is not installed in $prefix"; done
outside=$(find "$work/stage" -mindepth 1 \( -type f -o -type l \) -not -path "$prefix/*" | head -5)
[ -z "$outside" ] || fail "installed outside the prefix: $outside"
open=$(find "$work/stage" -perm -0002 -not -type l | head -5)
[ -z "$open" ] || fail "installed writable by every user: $open"
echo "   $(find "$prefix" -type f | wc -l) files under /opt/quenbrook"

echo "== Installed into a prefix of its own; the programs run from there"
opt="$work/opt"
cmake --install "$build" --prefix "$opt" >/dev/null
for p in "${programs[@]}"; do
  case "$p" in spooler_ask | printconv_run | brindle_lease) continue ;; esac  # no --version of their own
  "$opt/$p" --version >/dev/null 2>&1 || fail "$opt/$p --version failed"
done

echo "== quillon /install on a temporary root"
root="$work/root"
mkdir -p "$root/etc/Corvantis/Quenbrook"
printf 'REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvantis\\Quenbrook]\r\n"SyncOsTime"=dword:00000000\r\n' \
  > "$root/etc/Corvantis/Quenbrook/machine.reg"
if [ "$(id -u)" -eq 0 ]; then
  user="${QUENBROOK_SERVICE_USER:-}"
  if [ -z "$user" ]; then
    user="qbi$$"
    if getent passwd "$user" >/dev/null || getent group "$user" >/dev/null; then
      fail "the account $user is already on this machine"
    fi
    account="$user"
    groupadd --system "$user"
    chgrp "$user" "$root/etc/Corvantis/Quenbrook"
  fi
else
  user="$(id -un)"
  chgrp "$(id -g)" "$root/etc/Corvantis/Quenbrook"
fi
QUENBROOK_ROOT="$root" QUENBROOK_SERVICE_USER="$user" "$opt/quillon" /install | sed 's/^/   /'
unit="$root/etc/systemd/system/OstrelService.service"
[ -f "$unit" ] || fail "no unit at $unit"
socket_unit="$root/etc/systemd/system/OstrelService.socket"
[ -f "$socket_unit" ] || fail "no socket unit at $socket_unit"
group=$(sed -n 's/^Group=//p' "$unit")
grep -qx "User=$user" "$unit" || fail "the unit does not run as $user"
[ "$(stat -c %U "$root/var/lib/Corvantis/Quenbrook")" = "$user" ] || fail "the data folder is not $user's"

echo "== An upgrade over it: cmake --install runs quillon /upgrade"
# As an earlier version left it: its socket unit held the port for IPv4 alone. The prefix is named with a
# trailing slash, as an administrator may type it: the unit is this installation's all the same.
printf '[Socket]\nListenStream=0.0.0.0:20104\n' > "$socket_unit"
QUENBROOK_ROOT="$root" cmake --install "$build" --prefix "$opt/" > "$work/upgrade.out" 2>&1 ||
  { cat "$work/upgrade.out"; fail "the upgrade failed"; }
grep -q "The units were written anew" "$work/upgrade.out" || { cat "$work/upgrade.out"; fail "the upgrade left the units"; }
grep -qx "BindIPv6Only=both" "$socket_unit" || fail "the upgrade left the earlier socket unit"
grep "units were written anew" "$work/upgrade.out" | sed 's/^/   /'

if command -v systemd-analyze >/dev/null; then
  systemd-analyze verify "$unit" "$socket_unit" || fail "systemd-analyze verify refused the units"
  security=$(systemd-analyze security --offline=true "$unit" 2>&1) || true
  score=$(sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p' <<<"$security")
  [ -n "$score" ] || fail "no exposure score: $security"
  echo "   systemd-analyze security: $(grep 'Overall exposure' <<<"$security")"
  awk -v s="$score" 'BEGIN { exit !(s <= 2.5) }' || fail "exposure $score is above 2.5"
else
  echo "   systemd-analyze is not installed: the unit was not verified"
fi

echo "== The installed processor on the demo data as $user"
# The demo's script, helper, stand-ins and data in a folder the service's user may read.
kit="$work/kit"
mkdir -p "$kit/scripts" "$kit/build/default/processor" "$kit/build/default/peers" "$kit/build/default/tools" \
  "$kit/testdata/demo" "$work/run"
cp "$src/scripts/run-demo.sh" "$kit/scripts/"
cp "$build/processor/brindle_demo" "$kit/build/default/processor/"
cp "$build/peers/provider_peer" "$build/peers/sender_cmd" "$kit/build/default/peers/"
cp "$opt/spooler_ask" "$kit/build/default/tools/"
cp -r "$src/testdata/demo/data" "$kit/testdata/demo/"
chmod -R a+rX "$work"
demo="$work/run/demo"
data="$demo/var/lib/Corvantis/Quenbrook"
as_user() {
  if [ "$(id -u)" -eq 0 ]; then
    setpriv --reuid="$user" --regid="$group" --init-groups env HOME="$work/run" "$@"
  else
    "$@"
  fi
}
if [ "$(id -u)" -eq 0 ]; then
  chown "$user:$group" "$work/run"
  chmod 0750 "$work/run"
fi
as_user env QB_DEMO_BRINDLE="$opt/brindle" QUENBROOK_DEMO_ROOT="$demo" bash "$kit/scripts/run-demo.sh" \
  > "$work/demo.out" 2>&1 || { cat "$work/demo.out"; fail "the demo failed as $user"; }
grep -A1 "answers a connection test" "$work/demo.out" | sed 's/^/   /'
grep -q "ended with exit code 0" "$work/demo.out" || { cat "$work/demo.out"; fail "the processor did not end cleanly"; }
strangers=$(find "$data" -not -user "$user" | head -3)
[ -z "$strangers" ] || fail "files of another user in the data folder: $strangers"
pending=$(as_user env QUENBROOK_ROOT="$demo" "$kit/build/default/processor/brindle_demo" pending "$data/ostrel.db3")
[ "$pending" = 0 ] || { cat "$work/demo.out"; fail "$pending documents were not sent"; }
echo "   every document sent; every file of the data folder is $user's"
echo "== Install check passed"
