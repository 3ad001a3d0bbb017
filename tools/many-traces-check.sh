#!/usr/bin/env bash
# The analyser with many traces on one card, as a user meets it: the optimised analyser (build-run/,
# as ./dev.sh run builds it) on a virtual X display without a window manager, one simulated PMC II
# card at its built-in traffic with N traces (a file with a MainWindow element and no dock layout,
# so the docks past the screen start closed), for each N given:
#   Start All (the tool bar button), 8 File-menu probes over 10 s, Stop All, one probe 0.5 s after
#   it, and the time until Stop All is disabled again (the post-stop, which enables Start All).
# A probe is alt+f until the File menu's window shows (xdotool's own latency included: some 60-90
# ms on an idle analyser), then Escape. Prints each probe, the worst while measuring and at the
# stop, and the stop's duration; a screenshot at the end of each run in OUTPUT_DIR.
#
#   tools/many-traces-check.sh [N ...]   (default: 300 1000; SCREEN=1366x768; RUN_DIR; OUTPUT_DIR)
#
# Needs Xvfb, ImageMagick's import, xdotool and xwininfo (apt-get install xvfb imagemagick xdotool
# x11-utils).
set -euo pipefail
cd "$(dirname "$0")/.."
rdir=${RUN_DIR:-build-run}
out=${OUTPUT_DIR:-$rdir/many-traces}
screen=${SCREEN:-1366x768}
counts=("$@")
((${#counts[@]})) || counts=(300 1000)
source tools/virtual-display.sh
require_window_tools many-traces-check.sh "$rdir"
mkdir -p "$out"
out=$(cd "$out" && pwd)
start_virtual_display many-traces-check.sh "$screen"
export QT_QPA_PLATFORM=xcb

now() { date +%s.%N; }
ms() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.0f", (a - b) * 1000 }'; }
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

# The tool bar's Start All and Stop All buttons, where the window at (0,0) shows them.
start_button=(191 38)
stop_button=(224 38)
crop() { import -window root -crop 22x22+$(($1 - 11))+$(($2 - 11)) +repage png:- 2>/dev/null | md5sum | cut -d' ' -f1; }

# Waits until the process used below 5 % of a core for half a second (at most 60 s).
wait_idle() { # pid
    local hz last t0 ticks
    hz=$(getconf CLK_TCK)
    for _ in $(seq 120); do
        last=$(cpu_ticks "$1")
        sleep 0.5
        ticks=$(cpu_ticks "$1")
        ((ticks - last <= hz / 40)) && return 0
    done
    echo "many-traces-check.sh: the analyser never went idle" >&2
}

# The File menu: the time from alt+f until its window shows, in ms; then it closes again.
probe() { # pid
    local t0 t1
    t0=$(now)
    xdotool key alt+f
    until (($(xdotool search --onlyvisible --pid "$1" 2>/dev/null | wc -l) >= 2)); do :; done
    t1=$(now)
    xdotool key Escape
    until (($(xdotool search --onlyvisible --pid "$1" 2>/dev/null | wc -l) < 2)); do xdotool key Escape; done
    ms "$t1" "$t0"
}

run() { # count
    local n=$1 home=$work/traces-$1
    mkdir -p "$home/config/tarvic" "$home/state" "$home/run"
    chmod 700 "$home/run"
    {
        echo '<VantrixV2_config_file><VantrixMainWin><MainWindow state="0" width="1270" height="740" x="0" y="0"/>'
        echo '<ConfigurationModel><HardwareConfigurations><Hardware factory="Vantrix-Tarvic" name="Tarvic PMCII 100001">'
        for ((i = 1; i <= n; ++i)); do echo "<Trace factory=\"NuVel Ledgero\" name=\"Trace $i\"/>"; done
        echo '</Hardware></HardwareConfigurations></ConfigurationModel></VantrixMainWin></VantrixV2_config_file>'
    } >"$home/config/tarvic/VantrixV2.cfg"
    XDG_CONFIG_HOME=$home/config XDG_STATE_HOME=$home/state XDG_RUNTIME_DIR=$home/run \
        "$rdir/bin/VantrixV2" >"$home/out.log" 2>&1 &
    local pid=$! wid
    pids+=("$pid")
    wid=$(window_of "$pid" VantrixV2 1200)
    [[ -n $wid ]] || { echo "many-traces-check.sh: $n traces: no window" >&2; cat "$home/out.log" >&2; exit 1; }
    xdotool windowmove "$wid" 0 0
    wait_idle "$pid"
    xdotool windowfocus --sync "$wid"
    xdotool mousemove 700 700
    local idle_probe stop_disabled
    idle_probe=$(probe "$pid")
    stop_disabled=$(crop "${stop_button[@]}")

    xdotool mousemove "${start_button[@]}" click 1 mousemove 700 700
    local begin delays=() worst=0 d
    begin=$(now)
    until [[ $(crop "${stop_button[@]}") != "$stop_disabled" ]]; do
        (($(ms "$(now)" "$begin") < 60000)) || { echo "many-traces-check.sh: $n traces: Start All did not start" >&2; exit 1; }
    done
    for k in $(seq 8); do
        # Eight probes spread over 10 s of measuring.
        while (($(ms "$(now)" "$begin") < k * 1250)); do sleep 0.02; done
        d=$(probe "$pid")
        delays+=("$d")
        ((d > worst)) && worst=$d
    done
    while (($(ms "$(now)" "$begin") < 10000)); do sleep 0.02; done

    # Stop All; the post-stop disables the Stop button again, watched apart from the probe.
    local stopped=$work/stopped-$n
    xdotool mousemove "${stop_button[@]}" click 1 mousemove 700 700
    local stop_at
    stop_at=$(now)
    (
        until [[ $(crop "${stop_button[@]}") == "$stop_disabled" ]]; do
            (($(ms "$(now)" "$stop_at") < 600000)) || exit 0
        done
        now >"$stopped"
    ) &
    local watcher=$!
    sleep 0.5
    local stop_probe
    stop_probe=$(probe "$pid")
    wait "$watcher"
    import -window root "$out/traces-$n.png"
    local stop_ms=never
    [[ -s $stopped ]] && stop_ms=$(ms "$(cat "$stopped")" "$stop_at")
    printf '%5d traces: File menu idle %s ms; measuring %s ms (worst %s); 0.5 s after Stop All %s ms; Stop All ' \
        "$n" "$idle_probe" "${delays[*]}" "$worst" "$stop_probe"
    printf 'until Start is enabled again %s ms\n' "$stop_ms"
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}

for n in "${counts[@]}"; do run "$n"; done
