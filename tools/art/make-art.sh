#!/usr/bin/env bash
# Makes the page's pictures under frontend/img/ (see build.py).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exec python3 "$here/build.py" "$@"
