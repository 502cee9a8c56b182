#!/usr/bin/env bash
# Installs what is missing, builds the release configuration and starts the
# server with the sample configuration.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
scripts/build.sh release

echo "The server program does not exist yet: the build above holds the libraries" >&2
echo "and their tests only, so there is nothing to start." >&2
exit 1
