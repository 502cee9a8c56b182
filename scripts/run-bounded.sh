#!/usr/bin/env bash
# Runs a command for at most the given seconds. A command still running then
# is a hang: the threads of it and of its child processes are printed (with
# gdb, when it is installed) so that the log shows where it waits, then the
# processes are killed and the exit code is 124, as timeout(1) gives.
# Usage: scripts/run-bounded.sh SECONDS COMMAND [ARGUMENT...]
set -uo pipefail

limit="$1"
shift
"$@" &
pid=$!

waited=0
while kill -0 "$pid" 2>/dev/null; do
  if [ "$waited" -ge "$limit" ]; then
    echo "== still running after $limit s: $*" >&2
    hung="$(pgrep -P "$pid" | tr '\n' ' ')$pid"
    for each in $hung; do
      echo "== threads of process $each: $(tr '\0' ' ' <"/proc/$each/cmdline" 2>/dev/null)" >&2
      if command -v gdb >/dev/null; then
        gdb -p "$each" -batch -ex 'thread apply all bt 30' 2>&1 | grep -E '^(Thread|#)' >&2
      fi
    done
    kill -9 $hung 2>/dev/null
    wait "$pid" 2>/dev/null
    exit 124
  fi
  sleep 1
  waited=$((waited + 1))
done
wait "$pid"
