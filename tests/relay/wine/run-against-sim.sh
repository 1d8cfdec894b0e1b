#!/bin/sh
# Starts the native relay simulator on a free loopback port, runs the given command with the
# simulator's origin in KELVOR_TEST_RELAY_ORIGIN, then stops the simulator.
# Usage: run-against-sim.sh <kelvor-relay-sim> <command> [<argument>...]
sim="$1"
shift
if [ ! -x "$sim" ]; then
    # Without a native simulator the tests report themselves as skipped.
    exec "$@"
fi
scratch="$(mktemp -d "${TMPDIR:-/tmp}/kelvor-sim.XXXXXX")"
"$sim" --port 0 --port-file "$scratch/port" >/dev/null 2>&1 &
sim_pid=$!
trap 'kill "$sim_pid" 2>/dev/null; wait "$sim_pid" 2>/dev/null; rm -rf "$scratch"' EXIT
for _ in $(seq 1 100); do
    [ -s "$scratch/port" ] && break
    sleep 0.05
done
KELVOR_TEST_RELAY_ORIGIN="http://127.0.0.1:$(cat "$scratch/port")"
export KELVOR_TEST_RELAY_ORIGIN
"$@"
status=$?
exit "$status"
