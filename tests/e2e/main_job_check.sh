#!/bin/sh
# The main job's program and the line it ends with: its exit code and its last line say the
# same, and a road that fails is named there.
# Usage: main_job_check.sh <wanted exit code> <pattern of the last line> <command...>
want=$1 pattern=$2
shift 2
out=$("$@" 2>&1)
rc=$?
last=$(printf '%s\n' "$out" | tail -n 1)
if [ "$rc" -ne "$want" ] || ! printf '%s\n' "$last" | grep -q -- "$pattern"; then
	printf '%s\n' "$out"
	echo "FAIL: exit code $rc (wanted $want), last line: $last"
	echo "      (wanted a line matching: $pattern)"
	exit 1
fi
echo "ok: exit code $rc, last line: $last"
