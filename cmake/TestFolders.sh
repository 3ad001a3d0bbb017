#!/bin/sh
# Runs one test in folders of its own (see tv_add_test in Tarvic.cmake):
#   TestFolders.sh ROOT NAME COMMAND [ARGS...]
# makes ROOT/NAME.XXXXXX/ with run/, state/ and config/ in it, all private to the user, runs
# COMMAND with them as XDG_RUNTIME_DIR, XDG_STATE_HOME and XDG_CONFIG_HOME, and ends as COMMAND
# ended. The folder of a test that passed is removed; the folder of a test that failed is kept and
# its last line says where, with the driver-host daemons' logs in it (state/tarvic/tvk310d.log, or
# under the folder of its own that a test made in state/). Every run of a test gets a folder of its
# own, so two test runs of one build folder never remove each other's.
set -u
root=$1 name=$2
shift 2

fail() {
    echo "TestFolders.sh: $*" >&2
    exit 1
}

# Short whatever the test's name, so the socket paths in run/ stay short.
short=$(printf '%.40s' "$name")
mask=$(umask)
umask 077
mkdir -p "$root" || fail "cannot make $root"
# Shared by every test run of the build folder: ours and closed to others, or not used.
[ -d "$root" ] && [ ! -L "$root" ] && [ -O "$root" ] || fail "$root is not a folder of this user"
chmod 700 "$root" || fail "cannot close $root to others"
home=$(mktemp -d "$root/$short.XXXXXX") || fail "cannot make a folder in $root"
mkdir "$home/run" "$home/state" "$home/config" || fail "cannot make the folders in $home"
umask "$mask"

# The one scale of every time limit: the caller's TV_TEST_TIME_SCALE (a busy machine raises it)
# times the build's own (the ThreadSanitizer build's is higher); the test reads the product.
scale=$(awk -v caller="${TV_TEST_TIME_SCALE:-1}" -v build="${TV_TEST_BUILD_TIME_SCALE:-1}" 'BEGIN {
    if (caller !~ /^[0-9]+([.][0-9]+)?$/ || caller < 1) caller = 1
    if (build !~ /^[0-9]+([.][0-9]+)?$/ || build < 1) build = 1
    print caller * build
}')
export TV_TEST_TIME_SCALE=$scale
limit=${TV_TEST_TIME_LIMIT:-}
if [ -n "$limit" ]; then
    limit=$(awk -v limit="$limit" -v scale="$scale" 'BEGIN { printf "%d", limit * scale + 0.5 }')
    # A test that hangs ends at its limit, says so and where each of its threads waits (through
    # gdb, where it is installed), with its folders kept. timeout makes the test and what it starts
    # a process group of their own, and ends it a minute later should the watchdog not.
    XDG_RUNTIME_DIR=$home/run XDG_STATE_HOME=$home/state XDG_CONFIG_HOME=$home/config \
        timeout --kill-after=10 "$((limit + 60))" "$@" &
    group=$!
    (
        trap 'kill "$nap" 2>/dev/null; exit 0' TERM
        sleep "$limit" </dev/null >/dev/null 2>&1 &
        nap=$!
        wait "$nap"
        echo "== $name did not end within its time limit of $limit s (TV_TEST_TIME_SCALE $scale): ended" >&2
        : >"$home/.timed-out"
        if command -v gdb >/dev/null 2>&1; then
            for stat in /proc/[0-9]*/stat; do
                # The test program: timeout's child.
                set -- $(sed 's/^.*) //' "$stat" 2>/dev/null)
                [ "${2:-}" = "$group" ] || continue
                pid=${stat#/proc/}
                pid=${pid%/stat}
                echo "== where the threads of $name (process $pid) wait:" >&2
                gdb -p "$pid" -batch -nx -ex 'thread apply all bt 25' </dev/null 2>&1 | grep -E '^(Thread|#)' >&2
            done
        fi
        kill -TERM "-$group" 2>/dev/null
        sleep 10 </dev/null >/dev/null 2>&1 &
        nap=$!
        wait "$nap"
        kill -KILL "-$group" 2>/dev/null
    ) &
    watchdog=$!
    wait "$group"
    status=$?
    kill "$watchdog" 2>/dev/null
    wait "$watchdog"
    if [ -e "$home/.timed-out" ]; then
        rm -f "$home/.timed-out"
        status=124
    elif [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
        echo "== $name did not end within its time limit of $limit s (TV_TEST_TIME_SCALE $scale): ended" >&2
    fi
else
    XDG_RUNTIME_DIR=$home/run XDG_STATE_HOME=$home/state XDG_CONFIG_HOME=$home/config "$@"
    status=$?
fi
if [ "$status" -eq 0 ]; then
    # What the test left running goes first: the driver-host daemon ends a few seconds after its
    # last program and keeps its cards' state in state/ as it ends. At most a minute.
    waited=0
    while [ "$waited" -lt 600 ] && grep -qsF "XDG_RUNTIME_DIR=$home/run" /proc/[0-9]*/environ; do
        sleep 0.1
        waited=$((waited + 1))
    done
    rm -rf "$home"
    exit 0
fi
# The daemons' logs where they are: a test that gives the programs it starts a state folder of
# their own inside state/ finds its daemon's log there.
logs=$(cd "$home/state" && find . -name tvk310d.log -type f 2>/dev/null | sed 's|^\./||' | LC_ALL=C sort)
case $(printf '%s\n' "$logs" | grep -c .) in
0) state="state/" ;;
1) state="state/ with the daemon's log $logs" ;;
*) state="state/ with the daemons' logs $(printf '%s\n' "$logs" | tr '\n' ' ' | sed 's/ $//')" ;;
esac
echo "== test folders of $name kept in $home (run/, $state, config/)" >&2
# Killed by a signal: end the same way, so that the test run names the signal.
if [ "$status" -gt 128 ]; then
    signal=$((status - 128))
    trap - "$signal" 2>/dev/null
    kill -s "$(kill -l "$signal")" $$
fi
exit "$status"
