#!/usr/bin/env bash
# The desktop client on the demo site: installs the client under the root
# ("\tradeset"), starts the course server, and runs ParbookManager logged on
# as the demo user: in a window when a display is there, else a scripted
# headless tour of the login and the main menu whose screenshots go to a
# folder it prints. Ends every process it started.
set -euo pipefail
ROOT_DIR=$(cd "$(dirname "$0")/.." && pwd)
BIN=${BIN:-$ROOT_DIR/build/bin}
export PARBOOK_ROOT=${PARBOOK_ROOT:-$ROOT_DIR/var}
SITE=${DEMO_SITE:-demo}
PORT=${PARBOOK_PORT:-2345}
export PARBOOK_PORT=$PORT
COURSE=$(echo "$SITE" | tr '[:lower:]' '[:upper:]')

mkdir -p "$PARBOOK_ROOT"
# create keeps what the site has and adds what it lacks (folders).
"$BIN/pbsite" create "$SITE" >/dev/null
grep -q '^demo_demo\*' "$PARBOOK_ROOT/$SITE/users.txt" 2>/dev/null ||
    "$BIN/pbsite" adduser "$SITE" demo demo "ADMIN WS OPERATOR"
# The customer edition's golfers log on as INTERNET with its fixed password.
grep -q '^INTERNET_TEETIME\*' "$PARBOOK_ROOT/$SITE/users.txt" 2>/dev/null ||
    "$BIN/pbsite" adduser "$SITE" INTERNET TEETIME CUSTOMER

# The client's installation folder.
"$BIN/pbsite" install-client

# The course server through the operators' start and stop: pbctl waits
# until the server listens, refuses a busy port, and its stop ends the
# listener, the sessions and the site's database host in order.
if ! out=$("$BIN/pbctl" start --port "$PORT" --address 127.0.0.1 2>&1); then
    echo "demo: the server did not start: ${out#pbctl: }" >&2
    exit 1
fi
stop() { "$BIN/pbctl" stop >/dev/null 2>&1 || true; }
trap stop EXIT
# Port 0 asks the system for a free port: pbctl's reply names the one taken.
PORT=$(sed -n 's/.*listening on [0-9.]*:\([0-9]*\).*/\1/p' <<<"$out")
export PARBOOK_PORT=$PORT
echo "demo: course server on 127.0.0.1:$PORT, site $SITE"

if [ -n "${DISPLAY:-}" ] && [ -z "${DEMO_HEADLESS:-}" ]; then
    echo "demo: ParbookManager in a window; the login is filled in: press Enter (X or closing the window ends it)"
    "$BIN/ParbookManager" demo demo "$COURSE" || true
else
    SHOTS=$(mktemp -d "${TMPDIR:-/tmp}/parbook-client-shots.XXXXXX")
    SCRIPT=$SHOTS/tour.txt
    cat > "$SCRIPT" <<'TOUR'
# A tour of the manager: the main menu, a feature, the operator page,
# then the login of a reconnect.
wait-text "Type your user name"
shot 0-login
type \n
wait-text "Select a Feature"
shot 1-main-menu
type A
wait-text "Enter an Account or other information"
shot 2-account-manager
key Escape
wait-text "by using the Keyboard"
hot 1
wait-text "Tools of the operator"
shot 3-operator-page
hot 4
wait-text "by using the Keyboard"
hot 13
wait-text "Type your user name"
shot 4-login
type \n
wait-text "Select a Feature"
shot 5-main-menu-again
TOUR
    echo "demo: no display: a scripted headless tour"
    if "$BIN/ParbookManager" --headless --script "$SCRIPT" --shots "$SHOTS" demo demo "$COURSE"; then
        echo "demo: the tour ran to its end"
    else
        echo "demo: the tour failed (see above)"
    fi
    echo "demo: screenshots of the client in $SHOTS:"
    ls "$SHOTS"/*.png
fi
