# Sourced by the scripts that look at windows: a work folder and virtual X displays of their own.
#   require_window_tools SCRIPT RUN_DIR the tools and the optimised programs they need, or ends
#                                       the script with status 2 saying what is missing
#   start_virtual_display SCRIPT SIZE   makes $work, starts Xvfb at SIZE (WIDTHxHEIGHT) on a display
#                                       number nobody uses and exports DISPLAY
#   start_display SCRIPT SIZE           one more display at SIZE, for the windows some runs open on
#                                       another screen; its name in $display
#   window_of PID NAME TRIES            the id of the first visible window named NAME of process PID
#                                       on $DISPLAY, looked for every 50 ms up to TRIES times;
#                                       nothing when none came
#   traces_file COUNT PATH              an analyser configuration of one PMC II card with COUNT
#                                       traces named "Trace 1" and on, its window at 867 x 700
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

window_of() { # pid name tries
    local id
    for _ in $(seq "$3"); do
        id=$(xdotool search --all --onlyvisible --pid "$1" --name "$2" 2>/dev/null | head -n1) && [[ -n $id ]] &&
            { echo "$id"; return; }
        sleep 0.05
    done
}

traces_file() { # count path
    {
        echo '<VantrixV2_config_file><VantrixMainWin><MainWindow state="0" width="867" height="700" x="0" y="0"/>'
        echo '<ConfigurationModel><HardwareConfigurations><Hardware factory="Vantrix-Tarvic" name="Tarvic PMCII 100001">'
        for ((i = 1; i <= $1; ++i)); do echo "<Trace factory=\"NuVel Ledgero\" name=\"Trace $i\"/>"; done
        echo '</Hardware></HardwareConfigurations></ConfigurationModel></VantrixMainWin></VantrixV2_config_file>'
    } >"$2"
}
