#!/usr/bin/env bash
# Runs a command with a loopback network of its own where the machine allows it (a run as root), and answers its
# exit status: the program's single-instance port (47620) is then the command's alone. On a machine where
# someone else has the program open, a start made by a test was handed over to that copy (status 0, nothing
# shown) and the test failed. Elsewhere the command runs as it is; the tests that start the program as a user
# does take turns on the port within one test run either way (RESOURCE_LOCK instance_port).
#   own_loopback.sh COMMAND [ARGS...]
set -uo pipefail
[ $# -gt 0 ] || { echo "own_loopback.sh: no command given" >&2; exit 2; }
if [ -z "${TZ_OWN_LOOPBACK:-}" ] && command -v unshare >/dev/null && command -v ip >/dev/null &&
   unshare --net ip link set lo up 2>/dev/null; then
  export TZ_OWN_LOOPBACK=1
  exec unshare --net sh -c 'ip link set lo up && exec "$@"' sh "$@"
fi
exec "$@"
