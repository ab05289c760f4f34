#!/usr/bin/env bash
# The main job on the built-in demo site: creates the site under the root
# and starts the system on it.
set -euo pipefail
ROOT_DIR=$(cd "$(dirname "$0")/.." && pwd)
BIN=${BIN:-$ROOT_DIR/build/bin}
export PARBOOK_ROOT=${PARBOOK_ROOT:-$ROOT_DIR/var}
SITE=${DEMO_SITE:-demo}
mkdir -p "$PARBOOK_ROOT/$SITE"
echo "demo: site folder $PARBOOK_ROOT/$SITE"
echo "demo: will run the database host and the course server on this site"

# The site folder with its programs, counters, key index and a demo user.
"$BIN/pbsite" create "$SITE"
if ! grep -q '^demo_demo\*' "$PARBOOK_ROOT/$SITE/users.txt" 2>/dev/null; then
    "$BIN/pbsite" adduser "$SITE" demo demo "ADMIN WS OPERATOR"
fi
echo "demo: user 'demo' with password 'demo' can log on to site '$SITE'"

# The course server on the demo site, driven by the command-line client:
# logon, an account, an order and a payment posting, documents, the files.
"$ROOT_DIR/tools/pbcli_demo.sh"
