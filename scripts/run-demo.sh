#!/usr/bin/env bash
# The main job on a demo root: the processor brindle imports the committed demo data folder
# (testdata/demo/data) into the embedded SQLite records database and sends what it took in: the first
# demo company directly through the sender command (the stand-in from tests/peers, since the real one is
# outside this system), the other through the e-invoicing provider's REST service (the stand-in provider
# on 127.0.0.1). The first company's device printed two cancelling documents: each is paired with the
# invoice it cancels and, once that invoice has its mark, the platform's cancellation is made and sent
# (AutoProcessCan 1). It is stopped with the close message, and the records with the marks that came back
# are listed.
set -euo pipefail
cd "$(dirname "$0")/.."
top="$(pwd)"
bin="$top/build/default/processor"
# QB_DEMO_BRINDLE runs another processor program, such as an installed one.
brindle="${QB_DEMO_BRINDLE:-$bin/brindle}"
helper="$bin/brindle_demo"
peers="$top/build/default/peers"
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

# The stand-in provider service on a free port of 127.0.0.1.
sending=0
provider_pid=""
if [ -x "$peers/provider_peer" ] && [ -x "$peers/sender_cmd" ]; then
  "$peers/provider_peer" > "$root/provider.out" 2>&1 &
  provider_pid=$!
  for _ in $(seq 1 100); do grep -q '^PORT ' "$root/provider.out" 2>/dev/null && break; sleep 0.1; done
  port=$(sed -n 's/^PORT //p' "$root/provider.out")
  [ -n "$port" ] && sending=1
fi
cleanup() {
  [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null || true
  [ -n "$provider_pid" ] && kill "$provider_pid" 2>/dev/null || true
}
trap cleanup EXIT

# The processor's port: a free one, so that the demo never meets another processor of the machine.
listen_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])' \
  2>/dev/null || echo 20104)

# The sender command stand-in answers into the demo's records database.
export QB_SENDER_DB="$db" QB_SENDER_STOP="$data/STOP" QB_SENDER_LOG="$root/sender.log"

# Machine settings: import source 0 reads the device folders on every import step; with the stand-ins
# built, every send step sends too (MyEnableService 2), else nothing is sent (1).
cat > "$root/etc/Corvantis/Quenbrook/machine.reg" <<EOF
REGEDIT4

[HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvantis\\Quenbrook]
"StationId"=dword:00000001
"ListenPort"=dword:$(printf '%08x' "$listen_port")
"MyEnableService"=dword:0000000$((sending + 1))
"MyServiceCollect"=dword:00000000
"MyServiceSend"=dword:00000000
"OstrelCmd"="$peers/sender_cmd"
"OstrelInterruptFile"="$data/STOP"
"ParochosUrl"="http://127.0.0.1:${port:-0}/acct"
"EafdssImportModel"=dword:00000001
"EafdssImportPath"="$devices"
"EafdssImportDate1"="000101"
"ImportMoveFiles"=dword:00000000
"AutoProcessCan"=dword:00000001

EOF
chmod 0640 "$root/etc/Corvantis/Quenbrook/machine.reg"  # as the programs keep it: for the installation's group

echo "== Demo root: $root"
"$helper" seed "$db" "$devices/manifest.txt"
if [ "$sending" = 1 ]; then
  "$helper" channels "$db"
  echo "== Stand-in provider service on 127.0.0.1:$port; the first company sends through the sender command"
  echo "   stand-in, the second through the provider"
else
  echo "== The stand-ins (build/default/peers) are not built: the demo takes documents in and sends nothing"
fi
expected=$(find "$devices" -name '*_e.txt' | wc -l)
echo "== Starting brindle on $devices ($expected e-journal files, plus device archives)"
"$brindle" &
pid=$!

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

ask="$top/build/default/tools/spooler_ask"
if [ -x "$ask" ]; then
  echo "== The processor's port $listen_port answers a connection test (request 100):"
  "$ask" --host "127.0.0.1:$listen_port" 100 2>&1 | sed 's/^/   /' || echo "   no answer"
fi

if [ "$sending" = 1 ]; then
  echo "== Waiting for the send steps to bring back every mark"
  # The provider is asked for each document's result after half-second pauses; the cancellations follow
  # their invoices' marks in later send steps. On a busy machine that takes a while: up to 3 minutes.
  for _ in $(seq 1 1800); do
    [ "$("$helper" pending "$db")" = 0 ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
fi

echo "== Closing brindle with its close message"
"$helper" close
for _ in $(seq 1 150); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
set +e
wait "$pid"
code=$?
set -e
pid=""
echo "== brindle ended with exit code $code; its log without the per-document progress lines"
echo "   (whole log: $data/xlog*.txt):"
log | grep -v -e 'Εξετάσθηκαν: ' -e 'Found RID=' | sed 's/^/   /'
echo "== Records stored in $db"
"$helper" report "$db"
if [ "$sending" = 1 ]; then
  echo "== Documents and the marks that came back (direct: from the sender command stand-in's answers;"
  echo "   provider: from the provider stand-in)"
  "$helper" marks "$db"
  echo "== Check: every document and cancellation that is sent has its mark"
  "$helper" check "$db" | sed 's/^/   /'
  "$helper" check "$db" > /dev/null || { echo "   some were left without their mark" >&2; exit 1; }
fi
