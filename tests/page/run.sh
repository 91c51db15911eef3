#!/bin/sh
# Runs the page tests in headless Chromium. Installs the test runner's one
# npm dependency on first use.
set -eu
cd "$(dirname "$0")"
if [ ! -d node_modules ]; then
  npm ci --no-audit --no-fund
fi
exec node --test --test-concurrency=3 --test-reporter=spec ./*.test.js
