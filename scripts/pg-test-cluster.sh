#!/usr/bin/env bash
# A throwaway PostgreSQL cluster for the data-source tests, and the ODBC
# configuration that reaches it.
#
#   eval "$(scripts/pg-test-cluster.sh start)"   # prints the exports
#   scripts/pg-test-cluster.sh stop "$ZARVO_TEST_PG_DIR"
#
# start makes a cluster in a new temporary directory, listening on a free
# loopback port with password logins, creates the test roles and database,
# writes odbcinst.ini and odbc.ini there (both drivers: the SQLite one and the
# PostgreSQL one) and prints the variables the tests read. Run as root, the
# cluster belongs to the unprivileged user nobody.
set -euo pipefail

command="${1:-}"

find_bin() {
  local dir
  for dir in /usr/lib/postgresql/*/bin; do
    if [ -x "$dir/initdb" ]; then echo "$dir"; return 0; fi
  done
  echo "no PostgreSQL server found under /usr/lib/postgresql" >&2
  return 1
}

as_owner() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u nobody -- "$@"
  else
    "$@"
  fi
}

free_port() {
  local port
  for port in $(seq 25432 25532); do
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"; return 0
    fi
  done
  echo "no free port between 25432 and 25532" >&2
  return 1
}

find_driver() {
  local name="$1" dir
  for dir in /usr/lib/*/odbc /usr/lib/odbc /usr/lib64; do
    if [ -e "$dir/$name" ]; then echo "$dir/$name"; return 0; fi
  done
  echo "$name"
}

start() {
  local bin dir port
  bin="$(find_bin)"
  dir="$(mktemp -d /tmp/zarvo-pg-XXXXXX)"
  chmod 755 "$dir"
  mkdir "$dir/data" "$dir/run"
  printf 'zarvo-super-%s\n' "$RANDOM$RANDOM" > "$dir/superpass"
  chmod 600 "$dir/superpass"
  if [ "$(id -u)" -eq 0 ]; then chown -R nobody "$dir/data" "$dir/run" "$dir/superpass"; fi
  port="$(free_port)"

  as_owner "$bin/initdb" -D "$dir/data" -U postgres --pwfile="$dir/superpass" \
    --auth-local=trust --auth-host=scram-sha-256 -E UTF8 --locale=C >"$dir/run/initdb.log" 2>&1
  as_owner "$bin/pg_ctl" -D "$dir/data" -l "$dir/run/server.log" -w -t 60 \
    -o "-p $port -k $dir/run -c listen_addresses=127.0.0.1 -c fsync=off" start >/dev/null

  as_owner "$bin/psql" -h "$dir/run" -p "$port" -U postgres -q -v ON_ERROR_STOP=1 \
    -d postgres >/dev/null <<'SQL'
CREATE ROLE zarvo_test LOGIN PASSWORD 'zv-test-pass';
CREATE ROLE zarvo_odd LOGIN PASSWORD 'a}b;c{d=}';
CREATE DATABASE zarvo_test OWNER zarvo_test;
GRANT CONNECT ON DATABASE zarvo_test TO zarvo_odd;
SQL

  # DontDLClose: the drivers stay loaded until the process ends, so what
  # they keep for the process stays reachable for the leak checker.
  cat > "$dir/odbcinst.ini" <<INI
[SQLite3]
Description=SQLite3 ODBC driver
Driver=$(find_driver libsqlite3odbc.so)
DontDLClose=1

[PostgreSQL ANSI]
Description=PostgreSQL ODBC driver (ANSI)
Driver=$(find_driver psqlodbca.so)
DontDLClose=1
INI
  cat > "$dir/odbc.ini" <<INI
[ZarvoPg]
Driver=PostgreSQL ANSI
Servername=127.0.0.1
Port=$port
Database=zarvo_test
SSLmode=disable
INI
  echo "$port" > "$dir/port"

  cat <<EXPORTS
export ZARVO_TEST_PG_DIR='$dir'
export ODBCSYSINI='$dir'
export ODBCINI='$dir/odbc.ini'
export ZARVO_TEST_PG_DSN='ZarvoPg'
export ZARVO_TEST_PG_USER='zarvo_test'
export ZARVO_TEST_PG_PASSWORD='zv-test-pass'
export ZARVO_TEST_PG_ODD_USER='zarvo_odd'
export ZARVO_TEST_PG_ODD_PASSWORD='a}b;c{d=}'
EXPORTS
}

stop() {
  local dir="${1:-${ZARVO_TEST_PG_DIR:-}}" bin
  [ -n "$dir" ] && [ -d "$dir/data" ] || { echo "no cluster directory given" >&2; return 1; }
  bin="$(find_bin)"
  as_owner "$bin/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
  rm -rf "$dir"
}

case "$command" in
  start) start ;;
  stop) stop "${2:-}" ;;
  *) echo "usage: $0 start | stop DIR" >&2; exit 2 ;;
esac
