#!/usr/bin/env bash
# Builds the request-handler fuzzer with clang in its own build folder and
# runs it for a while (FUZZ_SECONDS, default 60).
set -euo pipefail
ROOT_DIR=$(cd "$(dirname "$0")/.." && pwd)
DIR=${FUZZ_BUILD_DIR:-$ROOT_DIR/build-fuzz}
SECONDS_TO_RUN=${FUZZ_SECONDS:-60}
if [ ! -f "$DIR/build.ninja" ]; then
    CC=clang CXX=clang++ cmake -S "$ROOT_DIR" -B "$DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DPARBOOK_FUZZ=ON -DPARBOOK_BENCH=OFF \
        -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer" \
        -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link,address,undefined"
fi
cmake --build "$DIR" -j"${JOBS:-2}" --target server_fuzz
CORPUS=$DIR/server_fuzz_corpus
mkdir -p "$CORPUS"
# A few seeds: a file read, a browse, posting lines, open invoices.
printf '\x12users.txt\x00\x01\x00\x00\x00\x40\x00\x00\x00' > "$CORPUS/read_block"
printf '\x10\x02\x060201*\x00' > "$CORPUS/browse"
printf '\x10\x02\x0c0201A1\x00\x07' > "$CORPUS/postings"
printf '\x15\x01\x00\x00\x00\x01' > "$CORPUS/invoices"
printf '\x11ORDERS/X.ORD\x00\x01\x00\x00\x00\x04\x00\x00\x00abcd' > "$CORPUS/write_block"
cd "$DIR"
# A fixed seed so that a run can be repeated; the fuzzer's chatter goes to a
# log, shown in full only when it finds something.
LOG=$DIR/server_fuzz.log
echo "fuzz: server request handlers for ${SECONDS_TO_RUN}s (log $LOG)"
if ASAN_OPTIONS=detect_leaks=0 "$DIR/bin/server_fuzz" -seed=1 -max_total_time="$SECONDS_TO_RUN" \
    -max_len=4096 -print_final_stats=1 "$CORPUS" > "$LOG" 2>&1; then
    grep -E '^stat::number_of_executed_units' "$LOG" || true
    echo "fuzz: no crash"
else
    cat "$LOG"
    echo "fuzz: the fuzzer found a crash (see above)"
    exit 1
fi
