#!/usr/bin/env bash
# Screenshots of windows as a person sees them, taken on a virtual X display (Xvfb):
#   calculator.png     the CAN bit-timing calculator (plug-in Cadenzo) at 1000 kBaud
#   tracercontrol.png  tvTracerControl with three processes using the card API library: "Debug"
#                      chosen while the first runs, then two more started together
#   tracercontrol-measuring.png
#                      tvTracerControl beside the analyser measuring the demo configuration, with
#                      "Debug" chosen while it measures
# The script then lets the three processes apply the dialog's settings and checks that each one
# took "Debug" with the debugger output, and that the measuring analyser writes its debug lines
# within a second of the choice.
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
cmake --build "$build" -j "$jobs" --target tvTracerControl cadenzo_window Cadenzo tracercontrol_tvbase_peer \
    VantrixV2 VantrixHw_Tarvic Ledgero Diarex Sievex Mantlet NuvelGuiExtensions tvBase TVK310Host tvk310d >/dev/null
mkdir -p "$out"

# Everything started here is ended by its own process id when the script ends.
source tools/virtual-display.sh
start_virtual_display screenshots.sh 1920x1080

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
# Opens the level list of the dialog (window, process). The list takes clicks once the dialog has
# read a library process's notice; its open list is a second window of the program.
open_level_list() {
    local geometry width height
    geometry=$(xdotool getwindowgeometry --shell "$1")
    width=$(sed -n 's/^WIDTH=//p' <<<"$geometry")
    height=$(sed -n 's/^HEIGHT=//p' <<<"$geometry")
    xdotool mousemove --window "$1" $((width * 3 / 4)) $((height / 2))
    for _ in $(seq 20); do
        settle 0.3
        xdotool click 1
        settle 0.3
        (($(xdotool search --onlyvisible --pid "$2" 2>/dev/null | wc -l) > 1)) && return 0
    done
    echo "screenshots.sh: the level list of tvTracerControl did not open" >&2
    exit 1
}
open_level_list "$dialog" "$tracer"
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

# --- tvTracerControl beside the analyser measuring the demo configuration (through the driver-host
# daemon, which ends once the analyser has gone); "Debug" chosen while it measures.
kill "$tracer"
wait "$tracer" 2>/dev/null || true
# The dialog first: the analyser's window then covers where the dialog opened.
"$build/bin/tvTracerControl" &
tracer=$!
pids+=($tracer)
dialog=$(window tvTracerControl)
xdotool windowmove --sync "$dialog" 1290 20
mkdir -p -m 700 "$work/config/tarvic" "$work/state"
install -m 600 tools/vantrix-demo.cfg "$work/config/tarvic/VantrixV2.cfg"
lines=$work/analyser-debug.log
: >"$lines"
XDG_CONFIG_HOME=$work/config XDG_STATE_HOME=$work/state TARVIC_DEBUG_OUTPUT=$lines \
    "$build/bin/VantrixV2" >"$work/analyser.log" 2>&1 &
analyser=$!
pids+=($analyser)
main=$(timeout 60 xdotool search --sync --onlyvisible --pid "$analyser" | head -n1)
[[ -n "$main" ]] || { echo "screenshots.sh: the analyser did not show" >&2; cat "$work/analyser.log" >&2; exit 1; }
# Its window is drawn once it is no longer black.
for _ in $(seq 120); do
    [[ $(import -window "$main" -format '%[fx:mean>0]' info: 2>/dev/null) == 1 ]] && break
    settle
done
settle 2
# Start All, the first entry of the Analyze menu.
xdotool windowfocus --sync "$main" key alt+a
settle
xdotool key Return
settle 3
[[ ! -s "$lines" ]] || { echo "screenshots.sh: the analyser wrote debug lines before a level was chosen" >&2; status=1; }
open_level_list "$dialog" "$tracer"
xdotool key Home key Return
# The USB card's receive path writes a debug line at every receive, so only while it measures.
felt=
for _ in $(seq 20); do
    grep -q 'CardBaseUSB::Receive' "$lines" && { felt=1; break; }
    settle 0.05
done
if [[ -n "$felt" ]]; then
    echo "analyser: its receive path's debug lines within a second of choosing Debug while it measures"
else
    echo "analyser: no debug line of its receive path within a second of choosing Debug while it measures" >&2
    status=1
fi
settle 1
import -window root -crop 1560x1000+0+0 +repage "$out/tracercontrol-measuring.png"

echo "screenshots in $out: calculator.png tracercontrol.png tracercontrol-measuring.png"
exit $status
