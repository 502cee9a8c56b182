#!/usr/bin/env bash
# Installs every Debian package the build and the tests need. Idempotent: packages
# already present are left alone, and apt is not touched when nothing is missing.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config
  # libclang-rt-dev is the sanitizer and fuzzer runtime of the default clang,
  # whatever its version.
  clang libclang-rt-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libssl-dev libxml2-dev
  # The server's allocator.
  libjemalloc-dev
  # SpiderMonkey, the JavaScript engine of Script actions and @SCRIPT.
  libmozjs-102-dev
  # libffi: the variadic calls into the target libraries of External DLL
  # actions.
  libffi-dev
  # ODBC: the driver manager, the embedded SQLite driver, and PostgreSQL with
  # its driver for the data-source tests.
  unixodbc unixodbc-dev libsqliteodbc odbc-postgresql postgresql
  # SQLite itself: the stand-in call-interface library of the Oracle tests.
  libsqlite3-dev
  # The command-line shell that fills the sample installation's database.
  sqlite3
  # The system's table of MIME types (mail attachments) and the SMTP server
  # the mail tests talk to.
  media-types python3-aiosmtpd
  # The threads of a test run that outlasts its bound (scripts/run-bounded.sh).
  gdb procps
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
