#!/usr/bin/env bash
# The demo: makes the demo site under the installation root, starts the
# course server on it with pbctl (on 127.0.0.1 only), drives it with the
# command-line client (an account, an order, a payment applied to it, open
# invoices, a statement with its aging, a report) and stops the server.
#
# Settings: PARBOOK_ROOT (default ./var), PARBOOK_PORT (default 2345; 0: a
# free port the system chooses),
# DEMO_SITE (default demo), DEMO_PASSWORD (the demo user's password,
# default demo; never printed).
set -euo pipefail
ROOT_DIR=$(cd "$(dirname "$0")/.." && pwd)
BIN=${BIN:-$ROOT_DIR/build/bin}
export PARBOOK_ROOT=${PARBOOK_ROOT:-$ROOT_DIR/var}
SITE=${DEMO_SITE:-demo}
PORT=${PARBOOK_PORT:-2345}
PW=${DEMO_PASSWORD:-demo}
export PARBOOK_PORT=$PORT

say() { echo "demo: $*"; }
fail() {
    echo "demo: $*" >&2
    exit 1
}

mkdir -p "$PARBOOK_ROOT"
PARBOOK_ROOT=$(cd "$PARBOOK_ROOT" && pwd)

# ---- the site -----------------------------------------------------------
say "== the site '$SITE' under $PARBOOK_ROOT"
"$BIN/pbsite" create "$SITE" | sed 's/^/demo:   /'
# One line per user: run again, the line is replaced, not doubled.
"$BIN/pbsite" adduser "$SITE" demo "$PW" "ADMIN WS OPERATOR" | sed 's/^/demo:   /'

# ---- the course server ----------------------------------------------------
say "== the course server"
if ! out=$("$BIN/pbctl" start --port "$PORT" --address 127.0.0.1 2>&1); then
    echo "demo: the server did not start: ${out#pbctl: }" >&2
    fail "set PARBOOK_PORT to a free port, or stop what runs there ($BIN/pbctl stop stops a server of this root)"
fi
say "  ${out#pbctl: }"
# Port 0 asks the system for a free port: pbctl's reply names the one taken.
REQUESTED_PORT=$PORT
PORT=$(sed -n 's/.*listening on [0-9.]*:\([0-9]*\).*/\1/p' <<<"$out")
export PARBOOK_PORT=$PORT
stop_server() { "$BIN/pbctl" stop | sed 's/^pbctl: /demo:   /'; }
trap stop_server EXIT

# Each step is a session of its own, labelled with its command (the
# password is not shown).
step() {
    say "> pbcli $SITE demo **** $*"
    "$BIN/pbcli" --port "$PORT" "$SITE" demo "$PW" "$@" 2>&1 | sed 's/^/demo:   /'
    return "${PIPESTATUS[0]}"
}

say "== an account, an order and a payment applied to it"
step new-account GREEN01 "Greenfield Golf" 555-0100
step account GREEN01
step order GREEN01 125.50 "Oak frames"
step payment GREEN01 50 CHK1001 --apply
say "== what the account owes"
step invoices GREEN01
step postings GREEN01
step statement GREEN01 --fetch
step report aging --fetch
say "== the server now"
"$BIN/pbctl" status | sed 's/^/demo:   /'

say "== stopping the server"
trap - EXIT
stop_server
"$BIN/pbsite" check "$SITE" | sed 's/^/demo:   /'

# ---- the desktop client ---------------------------------------------------
# ParbookManager on the same site with a server of its own: a window when
# there is a display, else a scripted headless tour with screenshots.
say "== the desktop client"
PARBOOK_PORT=$REQUESTED_PORT "$ROOT_DIR/tools/client_demo.sh" 2>&1 | sed "s/^/demo:   /"

say "== try next"
say "  $BIN/pbctl start --port $PORT          # the server in the background (PARBOOK_ROOT=$PARBOOK_ROOT)"
say "  $BIN/pbcli --port $PORT $SITE demo PASSWORD report delinquent 30 --fetch   # PASSWORD: DEMO_PASSWORD, default in tools/demo.sh"
say "  $BIN/pbsite users $SITE; $BIN/pbctl stop   # users and rights; then stop the server"
