#!/usr/bin/env bash
# Set-up command 1: install what is needed, build, and start Kelvane.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install.sh
bash scripts/build.sh build
exec build/bin/kelvane "$@"
