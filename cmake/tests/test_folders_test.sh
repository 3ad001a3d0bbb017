#!/bin/sh
# The test folders of cmake/TestFolders.sh: private to the user, handed to the test as its
# runtime, state and configuration folders, removed after a pass, kept and named after a failure,
# a crash or a hang past the test's time limit, and never shared by two runs of one test.
#   test_folders_test.sh TESTFOLDERS_SH
set -u
script=$1
root=$(mktemp -d "${TMPDIR:-/tmp}/tvt-check.XXXXXX") || exit 1
trap 'rm -rf "$root"' EXIT
failures=0
check() { # what, condition...
    what=$1
    shift
    if ! "$@"; then
        echo "FAILED: $what" >&2
        failures=$((failures + 1))
    fi
}

# A passing test sees its three folders, private to the user; they go with it.
out=$(sh "$script" "$root" passing sh -c 'stat -c "%a %n" "$XDG_RUNTIME_DIR" "$XDG_STATE_HOME" "$XDG_CONFIG_HOME" \
    "$(dirname "$XDG_RUNTIME_DIR")"; echo "$XDG_RUNTIME_DIR" > "$0"' "$root/seen" 2>&1)
check "a passing test ends with 0" [ $? -eq 0 ]
check "its folders are private: $out" [ "$(printf '%s\n' "$out" | grep -c '^700 ')" -eq 4 ]
check "they are <root>/<name>.XXXXXX/{run,state,config}" \
    sh -c 'case $(cat "$1") in "$2"/passing.??????/run) ;; *) exit 1 ;; esac' - "$root/seen" "$root"
check "they are removed after a pass" [ ! -e "$(dirname "$(cat "$root/seen")")" ]
check "a pass says nothing of folders: $out" [ "$(printf '%s\n' "$out" | grep -c 'kept')" -eq 0 ]

# A program the test left running (as the driver-host daemon outlives its last program a little)
# may still write into the folders: they are removed once it has ended too. The test says when it
# has ended; the program it left writes when told to, then says so.
mkfifo "$root/ended" "$root/release" "$root/written"
sh "$script" "$root" lingering sh -c '
    (read -r _ < "$1"; mkdir -p "$XDG_STATE_HOME/late"; echo written > "$2") &
    echo ended > "$0"' "$root/ended" "$root/release" "$root/written" &
wrapper=$!
read -r _ < "$root/ended"
check "the folders stay while the program the test left runs" [ -n "$(ls -d "$root"/lingering.* 2>/dev/null)" ]
echo go > "$root/release"
read -r _ < "$root/written"
wait "$wrapper"
check "a passing test whose program ended late passes" [ $? -eq 0 ]
check "its folders are removed after that program ended" [ -z "$(ls -d "$root"/lingering.* 2>/dev/null)" ]

# The test's own umask holds inside.
out=$(umask 022; sh "$script" "$root" mask sh -c umask)
check "the test keeps the caller's umask ($out)" [ "$out" = 0022 ]

# A failing test keeps its folder, with what it wrote, and the last line says where.
out=$(sh "$script" "$root" failing sh -c 'echo log > "$XDG_STATE_HOME/daemon.log"; exit 3' 2>&1)
status=$?
check "a failing test ends with its own status ($status)" [ "$status" -eq 3 ]
kept=$(printf '%s\n' "$out" | sed -n 's/^== test folders of failing kept in \([^ ]*\) (.*/\1/p')
check "the failure names the kept folder: $out" [ -n "$kept" ]
check "the kept folder holds what the test wrote" [ -f "$kept/state/daemon.log" ]

# The line names the driver-host daemon's log where the test's daemon wrote it: in state/tarvic/,
# or in the state folder of its own that a test made inside state/ for the programs it starts.
for log in tarvic/tvk310d.log own_state_123/tarvic/tvk310d.log; do
    out=$(sh "$script" "$root" daemonlog sh -c 'mkdir -p "$(dirname "$XDG_STATE_HOME/$0")"; echo log > "$XDG_STATE_HOME/$0"
        exit 1' "$log" 2>&1)
    check "the failure names the daemon's log $log: $out" \
        sh -c 'case $0 in *"kept in "*" (run/, state/ with the daemon'"'"'s log $1, config/)") ;; *) exit 1 ;; esac' "$out" "$log"
done
out=$(sh "$script" "$root" nodaemon sh -c 'exit 1' 2>&1)
check "a failure without a daemon names no log: $out" \
    sh -c 'case $0 in *"kept in "*" (run/, state/, config/)") ;; *) exit 1 ;; esac' "$out"

# A crash keeps the folder too, and the run ends by the same signal.
sh "$script" "$root" crashing sh -c 'kill -s ABRT $$' 2>/dev/null
status=$?
check "a crashed test ends by its signal ($status)" [ "$status" -eq $((128 + 6)) ]
check "a crashed test's folder is kept" [ -n "$(ls -d "$root"/crashing.* 2>/dev/null)" ]

# Two runs of one test at once: each in its own folder, neither removes the other's. The first
# waits until the second has ended, then finds its folder still there.
mkfifo "$root/ready" "$root/go"
sh "$script" "$root" twice sh -c 'echo "$XDG_RUNTIME_DIR" > "$0"; read -r _ < "$1"; test -d "$XDG_RUNTIME_DIR"' \
    "$root/ready" "$root/go" &
first=$!
read -r firstFolder < "$root/ready"
sh "$script" "$root" twice sh -c 'test "$XDG_RUNTIME_DIR" != "$0" && test -d "$0"' "$firstFolder"
check "the second run has a folder of its own beside the first's" [ $? -eq 0 ]
echo go > "$root/go"
wait "$first"
check "the first run still has its folder after the second ended" [ $? -eq 0 ]

# A test with a time limit that hangs ends at its limit, says so, and keeps its folder. It hangs on
# a pipe nobody writes to.
mkfifo "$root/never"
out=$(TV_TEST_TIME_LIMIT=1 TV_TEST_TIME_SCALE=1 TV_TEST_BUILD_TIME_SCALE=1 sh "$script" "$root" hanging sh -c 'read -r _ < "$0"' "$root/never" 2>&1)
status=$?
check "a test past its time limit fails ($status)" [ "$status" -eq 124 ]
check "it says it hung: $out" [ "$(printf '%s\n' "$out" | grep -c 'did not end within its time limit of 1 s')" -eq 1 ]
if command -v gdb >/dev/null 2>&1; then
    check "it shows where its threads wait: $out" [ "$(printf '%s\n' "$out" | grep -c '^== where the threads of hanging (process [0-9]*) wait:$')" -eq 1 ]
fi
check "its folder is kept and named: $out" [ -n "$(printf '%s\n' "$out" | sed -n 's/^== test folders of hanging kept in \([^ ]*\) (.*/\1/p')" ]
out=$(TV_TEST_TIME_LIMIT=60 sh "$script" "$root" quick sh -c 'exit 0' 2>&1)
check "a test within its time limit passes as before: $out" [ $? -eq 0 ]
# The limit is the test's own times the caller's scale and the build's; the test reads the product,
# and a scale that is no number of at least 1 counts as 1.
out=$(TV_TEST_TIME_LIMIT=1 TV_TEST_TIME_SCALE=1.5 TV_TEST_BUILD_TIME_SCALE=2 sh "$script" "$root" scaled sh -c 'test "$TV_TEST_TIME_SCALE" = 3 && read -r _ < "$0"' "$root/never" 2>&1)
check "a scaled limit is the product, which the test reads: $out" [ "$(printf '%s\n' "$out" | grep -c 'time limit of 3 s (TV_TEST_TIME_SCALE 3)')" -eq 1 ]
out=$(TV_TEST_TIME_SCALE=fast TV_TEST_BUILD_TIME_SCALE=0.5 sh "$script" "$root" unscaled sh -c 'test "$TV_TEST_TIME_SCALE" = 1' 2>&1)
check "a scale that is no number of at least 1 counts as 1: $out" [ $? -eq 0 ]

# A root that is not the user's own folder is not used.
ln -s "$root" "$root/link"
sh "$script" "$root/link" refused true 2>/dev/null
check "a root that is a symbolic link is refused" [ $? -ne 0 ]

if [ "$failures" -ne 0 ]; then
    echo "$failures failed" >&2
    exit 1
fi
echo "test folders: all checks passed"
