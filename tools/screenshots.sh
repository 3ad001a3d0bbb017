#!/usr/bin/env bash
# Screenshots of windows as a person sees them, taken on a virtual X display (Xvfb):
#   calculator.png     the CAN bit-timing calculator (plug-in Cadenzo) at 1000 kBaud
#   tracercontrol.png  tvTracerControl with three processes using the card API library: "Debug"
#                      chosen while the first runs, then two more started together
# The script then lets the three processes apply the dialog's settings and checks that each one
# took "Debug" with the debugger output.
#
#   tools/screenshots.sh [OUTPUT_DIR]     (default: build/screenshots; BUILD_DIR as for dev.sh)
#
# Needs Xvfb, ImageMagick's import and xdotool (apt-get install xvfb imagemagick xdotool).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
out=${1:-$build/screenshots}
jobs=${JOBS:-4}

for tool in Xvfb import xdotool; do
    command -v "$tool" >/dev/null || { echo "screenshots.sh: $tool is missing (apt-get install xvfb imagemagick xdotool)" >&2; exit 2; }
done
[[ -f "$build/build.ninja" ]] || BUILD_DIR=$build JOBS=$jobs ./dev.sh build
cmake --build "$build" -j "$jobs" --target tvTracerControl cadenzo_window Cadenzo tracercontrol_tvbase_peer >/dev/null
mkdir -p "$out"

# Everything started here is ended by its own process id when the script ends.
work=$(mktemp -d)
pids=()
cleanup() {
    # Newest first: the X server goes last.
    for ((i = ${#pids[@]} - 1; i >= 0; --i)); do kill "${pids[i]}" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# A display number nobody uses.
display=
for _ in $(seq 20); do
    n=$((40 + RANDOM % 200))
    [[ -e /tmp/.X$n-lock || -e /tmp/.X11-unix/X$n ]] || { display=:$n; break; }
done
[[ -n "$display" ]] || { echo "screenshots.sh: no free display number" >&2; exit 1; }
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
export DISPLAY=$display
for _ in $(seq 100); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done
xdotool getdisplaygeometry >/dev/null || { echo "screenshots.sh: Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }

# The programs run with a runtime folder of their own: their own tracer block and window, never
# those of programs the user runs.
export XDG_RUNTIME_DIR=$work/run
mkdir -m 700 "$XDG_RUNTIME_DIR"
export QT_QPA_PLATFORM=xcb
unset TARVIC_DEBUG_OUTPUT

# The window with this exact title, waited for at most 20 s.
window() { timeout 20 xdotool search --sync --onlyvisible --name "^$1\$" | head -n1; }
# Lets the programs answer what just happened (no window manager, no event to wait on).
settle() { sleep "${1:-0.5}"; }

# --- The calculator at 1000 kBaud.
"$build/bin/cadenzo_window" --rate 1000 &
pids+=($!)
id=$(window "Cadenzo: 1000 kBaud")
settle
import -window "$id" "$out/calculator.png"
kill "${pids[-1]}"

# --- tvTracerControl with three library processes.
"$build/bin/tvTracerControl" &
tracer=$!
pids+=($tracer)
dialog=$(window tvTracerControl)

# A library process that applies the settings when told on its standard input (a pipe held open here).
peer=$build/tests/tracercontrol_tvbase_peer
start_peer() { # number
    mkfifo "$work/peer$1"
    "$peer" <"$work/peer$1" >/dev/null 2>&1 &
    peer_pids[$1]=$!
    pids+=($!)
    eval "exec {fd}>\"$work/peer$1\""
    peer_fds[$1]=$fd
}
declare -a peer_pids peer_fds
start_peer 1
settle
# "Debug", the first entry of the list: a click opens it, the keyboard chooses.
geometry=$(xdotool getwindowgeometry --shell "$dialog")
width=$(sed -n 's/^WIDTH=//p' <<<"$geometry")
height=$(sed -n 's/^HEIGHT=//p' <<<"$geometry")
xdotool mousemove --window "$dialog" $((width * 3 / 4)) $((height / 2))
# The list takes clicks once the dialog has read the first process's notice; its open list is a
# second window of the program.
opened=
for _ in $(seq 20); do
    settle 0.3
    xdotool click 1
    settle 0.3
    if (($(xdotool search --onlyvisible --pid "$tracer" 2>/dev/null | wc -l) > 1)); then
        opened=1
        break
    fi
done
[[ -n "$opened" ]] || { echo "screenshots.sh: the level list of tvTracerControl did not open" >&2; exit 1; }
xdotool key Home
xdotool key Return
settle
start_peer 2
start_peer 3
settle 1
import -window "$dialog" "$out/tracercontrol.png"

# Each process applies what the dialog wrote; its exit status is its level plus 10 for the
# debugger output: 10 is "Debug" with the debugger output.
status=0
for n in 1 2 3; do
    printf g >&"${peer_fds[$n]}"
    code=0
    wait "${peer_pids[$n]}" || code=$?
    settle # the dialog answers the process's unload notice with its table, changed, for the next
    if [[ $code -eq 10 ]]; then
        echo "process $n: Debug"
    else
        echo "process $n: exit status $code, not Debug" >&2
        status=1
    fi
done
echo "screenshots in $out: calculator.png tracercontrol.png"
exit $status
