#!/bin/sh
# Lints the page's modules and these tests, then runs the page tests in headless Chromium. Installs the
# npm dependencies on first use (and again when one is missing).
set -eu
cd "$(dirname "$0")"
if [ ! -d node_modules/playwright-core ] || [ ! -d node_modules/eslint ] || [ ! -d node_modules/@eslint/js ]; then
  npm ci --no-audit --no-fund
fi
# Chromium keeps crash reports, its certificate store and the settings cache (dconf) in the home and the XDG
# folders, and Playwright its profiles in the temporary folder: the lint and the tests run in a home of their
# own, removed at the end, so that they leave nothing in the user's.
run_home=$(mktemp -d "${TMPDIR:-/tmp}/zv-page-XXXXXX")
trap 'rm -rf "$run_home"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
mkdir -m 0700 "$run_home/home" "$run_home/runtime" "$run_home/cache" "$run_home/config" "$run_home/data" \
  "$run_home/state" "$run_home/tmp"
export HOME="$run_home/home" XDG_RUNTIME_DIR="$run_home/runtime" XDG_CACHE_HOME="$run_home/cache" \
  XDG_CONFIG_HOME="$run_home/config" XDG_DATA_HOME="$run_home/data" XDG_STATE_HOME="$run_home/state" \
  TMPDIR="$run_home/tmp"
(cd ../.. && tests/page/node_modules/.bin/eslint --max-warnings 0 -c tests/page/eslint.config.js frontend/*.js tests/page/*.js)
node --test --test-concurrency=6 --test-timeout=600000 --test-reporter=spec ./*.test.js
