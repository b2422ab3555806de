#!/usr/bin/env bash
# The main job on a demo root: the processor brindle imports the committed demo data folder
# (testdata/demo/data) into the embedded SQLite records database, is stopped with the close message,
# and the records it stored are listed per company and record type.
set -euo pipefail
cd "$(dirname "$0")/.."
top="$(pwd)"
bin="$top/build/default/processor"
brindle="$bin/brindle"
helper="$bin/brindle_demo"
[ -x "$brindle" ] && [ -x "$helper" ] || { echo "Build first: bash scripts/build.sh" >&2; exit 1; }

# The processor's message socket lives under the root, so the root's path must stay short.
root="${QUENBROOK_DEMO_ROOT:-$top/demo}"
if [ ${#root} -gt 60 ]; then root="$(mktemp -d /tmp/quenbrook-demo.XXXXXX)"; fi
rm -rf "$root"
mkdir -p "$root"
export QUENBROOK_ROOT="$root"
data="$root/var/lib/Corvantis/Quenbrook"
db="$data/ostrel.db3"
devices="$root/devices"
mkdir -p "$data" "$root/etc/Corvantis/Quenbrook"
cp -r testdata/demo/data "$devices"

# Machine settings: import source 0 reads the device folders on every import step, nothing is sent.
cat > "$root/etc/Corvantis/Quenbrook/machine.reg" <<EOF
REGEDIT4

[HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvantis\\Quenbrook]
"StationId"=dword:00000001
"MyEnableService"=dword:00000001
"MyServiceCollect"=dword:00000000
"EafdssImportModel"=dword:00000001
"EafdssImportPath"="$devices"
"EafdssImportDate1"="000101"
"ImportMoveFiles"=dword:00000000

EOF
chmod 0640 "$root/etc/Corvantis/Quenbrook/machine.reg"  # as the programs keep it: for the installation's group

echo "== Demo root: $root"
"$helper" seed "$db" "$devices/manifest.txt"
expected=$(find "$devices" -name '*_e.txt' | wc -l)
echo "== Starting brindle on $devices ($expected e-journal files, plus device archives)"
"$brindle" &
pid=$!
trap 'kill "$pid" 2>/dev/null || true' EXIT

log() { cat "$data"/xlog*.txt 2>/dev/null || true; }
for _ in $(seq 1 100); do
  log | grep -q "Brindle says Hello" && break
  kill -0 "$pid" 2>/dev/null || { echo "brindle ended at start-up:" >&2; log >&2; exit 1; }
  sleep 0.1
done

# Two whole import runs: the first takes the documents in, the second finds nothing new.
for _ in $(seq 1 600); do
  [ "$(log | grep -c 'Ending TEafdssImpThread...')" -ge 2 ] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done

echo "== Closing brindle with its close message"
"$helper" close
for _ in $(seq 1 150); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
set +e
wait "$pid"
code=$?
set -e
trap - EXIT
echo "== brindle ended with exit code $code; its log without the per-document progress lines"
echo "   (whole log: $data/xlog*.txt):"
log | grep -v -e 'Εξετάσθηκαν: ' -e 'Found RID=' | sed 's/^/   /'
echo "== Records stored in $db"
"$helper" report "$db"
