#!/bin/sh
# Runs a test program in a process namespace of its own, with its own /proc, where the
# machine allows it: a process snapshot then lists only the test's processes, so that
# SteamVR-named programs of other tests on this machine are not seen. Its children end
# with it.
if unshare --pid --fork --kill-child --mount-proc true 2>/dev/null; then
  exec unshare --pid --fork --kill-child --mount-proc "$@"
fi
echo "note: no private process namespace; the test sees every process of the machine" >&2
exec "$@"
