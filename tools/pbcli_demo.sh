#!/usr/bin/env bash
# Demo of the course server: starts PBServer on the demo site and uses
# pbcli to log on, keep an account, post an order and a payment, store the
# order's document and show the site's files. Stops the server afterwards.
set -euo pipefail
ROOT_DIR=$(cd "$(dirname "$0")/.." && pwd)
BIN=${BIN:-$ROOT_DIR/build/bin}
export PARBOOK_ROOT=${PARBOOK_ROOT:-$ROOT_DIR/var}
SITE=${DEMO_SITE:-demo}
PORT=${PARBOOK_PORT:-2345}
export PARBOOK_PORT=$PORT
mkdir -p "$PARBOOK_ROOT"
if [ ! -f "$PARBOOK_ROOT/$SITE/startup.dat" ]; then
    "$BIN/pbsite" create "$SITE"
fi
grep -q '^demo_demo\*' "$PARBOOK_ROOT/$SITE/users.txt" 2>/dev/null ||
    "$BIN/pbsite" adduser "$SITE" demo demo "ADMIN WS"

LOG=$PARBOOK_ROOT/$SITE/server.log
setsid "$BIN/PBServer" --port "$PORT" --address 127.0.0.1 --log "$LOG" &
SERVER=$!
stop() { kill -TERM -- -"$SERVER" 2>/dev/null || true; }
trap stop EXIT
for _ in $(seq 1 100); do
    grep -q 'Visits' "$LOG" 2>/dev/null && break
    sleep 0.05
done

echo "demo: server on 127.0.0.1:$PORT, site $SITE"
ORDER=$(mktemp)
printf 'DEMO-FRAME-01' > "$ORDER"
"$BIN/pbcli" --port "$PORT" "$SITE" demo demo <<EOF2
new-account GREEN01 "Greenfield Golf" 555-0100
account GREEN01
order GREEN01 125.50 "Oak frames"
payment GREEN01 50 CHK1001
postings GREEN01 7
invoices 1
report 2
fetch demo_demo.txt
browse 2 0201*
store ORDERS\\DEMO.ORD $ORDER
fetch ORDERS\\DEMO.ORD
fetch startup.dat
fetch users.txt
EOF2
rm -f "$ORDER"
echo "demo: files of the site:"
ls -l "$PARBOOK_ROOT/$SITE"
