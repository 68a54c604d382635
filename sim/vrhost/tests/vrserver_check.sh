#!/bin/sh
# vrserver.exe with the fake driver: a clean run, then each failure exit code.
# Usage: vrserver_check.sh <vrserver.exe> <fake driver> <missing path>
vrserver=$1 driver=$2 missing=$3
failed=0

expect() {  # expect <wanted exit code> <grep pattern> <args...>
	want=$1 pattern=$2
	shift 2
	out=$("$vrserver" "$@" 2>&1)
	rc=$?
	if [ "$rc" -ne "$want" ]; then
		echo "FAIL: vrserver $* exited $rc, wanted $want"
		printf '%s\n' "$out"
		failed=1
	elif ! printf '%s\n' "$out" | grep -q -- "$pattern"; then
		echo "FAIL: vrserver $*: no line matching '$pattern'"
		printf '%s\n' "$out"
		failed=1
	else
		echo "ok: vrserver $*"
	fi
}

expect 0 'init result: VRInitError_None (0)' "$driver" --seconds 0.3
expect 0 'devices added: 2, activated: 2' "$driver" --seconds 0.3
expect 0 'fake: activate 1' "$driver" --seconds 0.3
expect 0 'driver built against: IVRSettings_003, ITrackedDeviceServerDriver_005' "$driver" --seconds 0
expect 1 'Init failed: VRInitError_Init_InterfaceNotFound (105)' "$driver" --seconds 0 --omit IVRResources_001
expect 1 'cannot load' "$missing" --seconds 0
expect 2 'usage:' "$driver" --seconds abc
expect 2 'usage:' --seconds 1
exit $failed
