#!/usr/bin/env bash
# The analyser's window on a small screen, as a user meets it: the optimised analyser (build-run/, as
# ./dev.sh run builds it) on a virtual X display without a window manager, on
#   start-1000   a start from one card with 1,000 traces, the file naming a window of 867 x 700
#                (a MainWindow element) and no dock layout
#   demo         a start from the demo configuration (tools/vantrix-demo.cfg)
#   load-1000    File > Load of the first file in the analyser started on the demo
#   load-30      File > Load of the same file with 30 traces in the analyser started on the demo
# For 12 s after the window shows (or the load is asked) the window's size is sampled every 100 ms:
# the largest is printed beside the screen's size, and for the loads the seconds until the program
# is idle (below 5 % of a core over half a second). A screenshot of each ends in OUTPUT_DIR.
#
#   tools/window-fit-check.sh [OUTPUT_DIR]   (default: build-run/window-fit; SCREEN=1366x768; RUN_DIR)
#
# Needs Xvfb, ImageMagick's import, xdotool and xwininfo (apt-get install xvfb imagemagick xdotool
# x11-utils).
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
rdir=${RUN_DIR:-build-run}
out=${1:-$rdir/window-fit}
screen=${SCREEN:-1366x768}
for tool in Xvfb import xdotool xwininfo; do
    command -v "$tool" >/dev/null || { echo "window-fit-check.sh: $tool is missing" >&2; exit 2; }
done
[[ -x $rdir/bin/VantrixV2 ]] || { echo "window-fit-check.sh: build the programs first (./dev.sh run)" >&2; exit 2; }
mkdir -p "$out"
out=$(cd "$out" && pwd)

source tools/virtual-display.sh
start_virtual_display window-fit-check.sh "$screen"
export QT_QPA_PLATFORM=xcb

traces_file() { # count, path
    {
        echo '<VantrixV2_config_file><VantrixMainWin><MainWindow state="0" width="867" height="700" x="0" y="0"/>'
        echo '<ConfigurationModel><HardwareConfigurations><Hardware factory="Vantrix-Tarvic" name="Tarvic PMCII 100001">'
        for ((i = 1; i <= $1; ++i)); do echo "<Trace factory=\"NuVel Ledgero\" name=\"Trace $i\"/>"; done
        echo '</Hardware></HardwareConfigurations></ConfigurationModel></VantrixMainWin></VantrixV2_config_file>'
    } >"$2"
}
traces_file 1000 "$work/traces-1000.cfg"
traces_file 30 "$work/traces-30.cfg"

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
now() { date +%s.%N; }

# Samples the window `wid` of process `pid` for 12 s from `since`: prints "W H idle_seconds", the
# largest width and height seen and when the process was first idle after `since`.
sample() { # pid wid since
    local pid=$1 wid=$2 since=$3 w=0 h=0 idle= last ticks t size
    local hz; hz=$(getconf CLK_TCK)
    last=$(cpu_ticks "$pid"); local lastAt; lastAt=$(now); local quietFrom=$lastAt
    while :; do
        t=$(now)
        awk -v t="$t" -v s="$since" 'BEGIN { exit !(t - s >= 12) }' && break
        if size=$(xwininfo -id "$wid" 2>/dev/null | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w, h}'); then
            read -r sw sh <<<"$size"
            ((sw > w)) && w=$sw
            ((sh > h)) && h=$sh
        fi
        ticks=$(cpu_ticks "$pid")
        # Busy: more than 5 % of a core since the last sample.
        if awk -v d=$((ticks - last)) -v hz="$hz" -v dt="$(awk -v a="$t" -v b="$lastAt" 'BEGIN{print a-b}')" \
            'BEGIN { exit !(d / hz > 0.05 * dt) }'; then
            quietFrom=$t
        elif [[ -z $idle ]] && awk -v a="$t" -v b="$quietFrom" 'BEGIN { exit !(a - b >= 0.5) }'; then
            idle=$(awk -v a="$quietFrom" -v s="$since" 'BEGIN { printf "%.2f", a - s }')
        fi
        last=$ticks lastAt=$t
        sleep 0.1
    done
    echo "$w $h ${idle:-busy}"
}

# Starts the analyser on `config` in folders of its own; sets pid and wid.
start() { # name config
    local home=$work/$1
    mkdir -p "$home/config/tarvic" "$home/state" "$home/run"
    chmod 700 "$home/run"
    cp "$2" "$home/config/tarvic/VantrixV2.cfg"
    XDG_CONFIG_HOME=$home/config XDG_STATE_HOME=$home/state XDG_RUNTIME_DIR=$home/run \
        "$rdir/bin/VantrixV2" >"$home/out.log" 2>&1 &
    pid=$!
    pids+=("$pid")
    started=$(now)
    wid=
    for _ in $(seq 600); do
        wid=$(xdotool search --all --onlyvisible --pid "$pid" --name 'VantrixV2' 2>/dev/null | head -n1) && [[ -n $wid ]] && break
        sleep 0.05
    done
    [[ -n $wid ]] || { echo "window-fit-check.sh: $1: no window" >&2; cat "$home/out.log" >&2; exit 1; }
    shown=$(now)
}

report() { # name what w h idle
    local sw=${screen%x*} sh=${screen#*x} verdict=fits
    (($3 > sw || $4 > sh)) && verdict="LARGER THAN THE SCREEN"
    printf '%-10s %-34s largest window %5d x %-5d on %s: %s; %s\n' "$1" "$2" "$3" "$4" "$screen" "$verdict" "$5"
}

end() { kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; }

start start-1000 "$work/traces-1000.cfg"
read -r w h idle < <(sample "$pid" "$wid" "$shown")
import -window root "$out/start-1000.png"
report start-1000 "window shown after $(awk -v a="$shown" -v b="$started" 'BEGIN{printf "%.2f", a-b}') s" "$w" "$h" \
    "idle $idle s after it showed"
end

start demo "$top/tools/vantrix-demo.cfg"
read -r w h idle < <(sample "$pid" "$wid" "$shown")
import -window root "$out/demo.png"
report demo "window shown" "$w" "$h" "idle $idle s after it showed"
end

for count in 1000 30; do
    start "load-$count" "$top/tools/vantrix-demo.cfg"
    sleep 2
    xdotool windowfocus --sync "$wid"
    xdotool key ctrl+l
    dialog=
    for _ in $(seq 200); do
        dialog=$(xdotool search --all --onlyvisible --pid "$pid" --name 'Open configuration' 2>/dev/null | head -n1) && [[ -n $dialog ]] && break
        sleep 0.05
    done
    [[ -n $dialog ]] || { echo "window-fit-check.sh: load-$count: no file dialog" >&2; exit 1; }
    # Without a window manager the dialog gets the keyboard only when told to, once it is up.
    sleep 1
    xdotool windowfocus --sync "$dialog"
    xdotool type --delay 20 "$work/traces-$count.cfg"
    asked=$(now)
    xdotool key Return
    read -r w h idle < <(sample "$pid" "$wid" "$asked")
    import -window root "$out/load-$count.png"
    report "load-$count" "File > Load" "$w" "$h" "idle $idle s after it was asked"
    end
done
echo "screenshots in $out"
