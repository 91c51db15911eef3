#!/bin/sh
# Lints the page's modules and these tests, then runs the page tests in headless Chromium. Installs the
# npm dependencies on first use (and again when one is missing).
set -eu
cd "$(dirname "$0")"
if [ ! -d node_modules/playwright-core ] || [ ! -d node_modules/eslint ] || [ ! -d node_modules/@eslint/js ]; then
  npm ci --no-audit --no-fund
fi
(cd ../.. && tests/page/node_modules/.bin/eslint --max-warnings 0 -c tests/page/eslint.config.js frontend/*.js tests/page/*.js)
exec node --test --test-concurrency=6 --test-reporter=spec ./*.test.js
