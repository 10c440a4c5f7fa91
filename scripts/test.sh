#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset default
cmake --build build -j"$(nproc)"
# The SMTP client tests talk to a real SMTP server (the npm package smtp-server) on
# 127.0.0.1, installed from its lock file (again only when the lock changed).
peer=tests/mail/peer
lock_sum=$(sha256sum "$peer/package-lock.json" | cut -d' ' -f1)
if [ "$(cat "$peer/node_modules/.lock-sum" 2>/dev/null)" != "$lock_sum" ]; then
  npm ci --prefix "$peer" --no-audit --no-fund
  echo "$lock_sum" > "$peer/node_modules/.lock-sum"
fi
# The long run: .ci/run gives it ten minutes; here two and a half, which still see sensors'
# outages, the garbage flood and the log folder's bound (smaller log files, so more of them).
export HYGROLOG_SOAK_SECONDS=${HYGROLOG_SOAK_SECONDS:-150}
export HYGROLOG_SOAK_TCP_SECONDS=${HYGROLOG_SOAK_TCP_SECONDS:-30}
export HYGROLOG_SOAK_LOG_LINES=${HYGROLOG_SOAK_LOG_LINES:-2001}
ctest --test-dir build --output-on-failure -j"$(nproc)"
