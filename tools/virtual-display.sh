# Sourced by the scripts that look at windows: a work folder and virtual X displays of their own.
#   require_window_tools SCRIPT RUN_DIR the tools and the optimised programs they need, or ends
#                                       the script with status 2 saying what is missing
#   start_virtual_display SCRIPT SIZE   makes $work, starts Xvfb at SIZE (WIDTHxHEIGHT) on a display
#                                       number nobody uses and exports DISPLAY
#   start_display SCRIPT SIZE           one more display at SIZE, for the windows some runs open on
#                                       another screen; its name in $display
# Everything whose process id is added to `pids` ends, newest first, when the script ends; the X
# servers go last, then $work.
pids=()
cleanup() {
    for ((i = ${#pids[@]} - 1; i >= 0; --i)); do kill "${pids[i]}" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}

require_window_tools() { # script run-dir
    for tool in Xvfb import xdotool xwininfo; do
        command -v "$tool" >/dev/null || { echo "$1: $tool is missing" >&2; exit 2; }
    done
    [[ -x $2/bin/VantrixV2 ]] || { echo "$1: build the programs first (./dev.sh run)" >&2; exit 2; }
}

start_display() { # script size
    display=
    local n
    for _ in $(seq 20); do
        n=$((40 + RANDOM % 200))
        [[ -e /tmp/.X$n-lock || -e /tmp/.X11-unix/X$n ]] || { display=:$n; break; }
    done
    [[ -n "$display" ]] || { echo "$1: no free display number" >&2; exit 1; }
    Xvfb "$display" -screen 0 "$2x24" -nolisten tcp >"$work/xvfb${display#:}.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do DISPLAY=$display xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done
    DISPLAY=$display xdotool getdisplaygeometry >/dev/null || {
        echo "$1: Xvfb did not start" >&2
        cat "$work/xvfb${display#:}.log" >&2
        exit 1
    }
}

start_virtual_display() { # script size
    work=$(mktemp -d)
    trap cleanup EXIT
    start_display "$1" "$2"
    export DISPLAY=$display
}
