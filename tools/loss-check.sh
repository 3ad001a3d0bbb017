#!/usr/bin/env bash
# Whether the analyser loses records unseen, as a user meets it: the optimised analyser (build-run/,
# as ./dev.sh run builds it) on a virtual X display without a window manager, one simulated PMC II
# card at its built-in traffic (some 8,400 records a second) with N traces, the first LOGGING of
# them writing their log file; Start All (the tool bar button), RUN seconds, Stop All, then an end:
#   END=wait     wait until the stop has handed everything over (Stop All grey again), then Ctrl+Q
#   END=ctrl-q   Ctrl+Q END_AFTER seconds after Stop All
#   END=sigterm  SIGTERM END_AFTER seconds after Stop All
# BUSY busy loops run beside it from the start to the end; STOP_AT and STOP_FOR stop the analyser
# (SIGSTOP) STOP_AT seconds after Start All for STOP_FOR seconds, as a machine that leaves it no
# time would. Each log file is then read by tools/trace-log-gaps.py: every record the card made is
# in it or inside a gap that a "TarvicOverflow" row marks. A screenshot of the window just before
# the end is kept in OUTPUT_DIR (the log view's last lines and its warning and error counts).
#
#   tools/loss-check.sh N   (LOGGING=4 RUN=10 END=wait END_AFTER=0.3 BUSY=0 STOP_AT= STOP_FOR=10
#                            SCREEN=1366x768 RUN_DIR OUTPUT_DIR)
#
# Exits 1 when a log file has a gap no overflow row marks. Needs Xvfb, ImageMagick's import,
# xdotool and xwininfo (apt-get install xvfb imagemagick xdotool x11-utils).
set -euo pipefail
cd "$(dirname "$0")/.."
n=${1:?usage: tools/loss-check.sh N}
rdir=${RUN_DIR:-build-run}
out=${OUTPUT_DIR:-$rdir/loss-check}
screen=${SCREEN:-1366x768}
logging=${LOGGING:-4}
run_s=${RUN:-10}
end=${END:-wait}
end_after=${END_AFTER:-0.3}
busy=${BUSY:-0}
stop_at=${STOP_AT:-}
stop_for=${STOP_FOR:-10}
source tools/virtual-display.sh
require_window_tools loss-check.sh "$rdir"
mkdir -p "$out"
out=$(cd "$out" && pwd)
start_virtual_display loss-check.sh "$screen"
export QT_QPA_PLATFORM=xcb

now() { date +%s.%N; }
ms() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.0f", (a - b) * 1000 }'; }

# The tool bar's Start All and Stop All buttons, where the window at (0,0) shows them.
start_button=(191 38)
stop_button=(224 38)
crop() { import -window root -crop 22x22+$(($1 - 11))+$(($2 - 11)) +repage png:- 2>/dev/null | md5sum | cut -d' ' -f1; }

home=$work/home
mkdir -p "$home/config/tarvic" "$home/state" "$home/run" "$home/logs"
chmod 700 "$home/run"
{
    echo '<VantrixV2_config_file><VantrixMainWin><MainWindow state="0" width="1270" height="740" x="0" y="0"/>'
    echo '<ConfigurationModel><HardwareConfigurations><Hardware factory="Vantrix-Tarvic" name="Tarvic PMCII 100001">'
    for ((i = 1; i <= n; ++i)); do
        if ((i <= logging)); then
            echo "<Trace factory=\"NuVel Ledgero\" name=\"Trace $i\"><mode value=\"Continuous\"/><Logger path=\"$home/logs/trace$i.log\" enabled=\"1\"/></Trace>"
        else
            echo "<Trace factory=\"NuVel Ledgero\" name=\"Trace $i\"><mode value=\"Continuous\"/></Trace>"
        fi
    done
    echo '</Hardware></HardwareConfigurations></ConfigurationModel></VantrixMainWin></VantrixV2_config_file>'
} >"$home/config/tarvic/VantrixV2.cfg"

XDG_CONFIG_HOME=$home/config XDG_STATE_HOME=$home/state XDG_RUNTIME_DIR=$home/run \
    "$rdir/bin/VantrixV2" >"$home/out.log" 2>&1 &
pid=$!
pids+=("$pid")
wid=$(window_of "$pid" VantrixV2 1200)
[[ -n $wid ]] || { echo "loss-check.sh: $n traces: no window" >&2; cat "$home/out.log" >&2; exit 1; }
xdotool windowmove "$wid" 0 0
sleep 1
stop_disabled=$(crop "${stop_button[@]}")

busy_pids=()
for ((i = 0; i < busy; ++i)); do
    sh -c 'while :; do :; done' &
    busy_pids+=($!)
    pids+=($!)
done

xdotool mousemove "${start_button[@]}" click 1 mousemove 700 700
begin=$(now)
until [[ $(crop "${stop_button[@]}") != "$stop_disabled" ]]; do
    (($(ms "$(now)" "$begin") < 60000)) || { echo "loss-check.sh: Start All did not start" >&2; exit 1; }
done
if [[ -n $stop_at ]]; then
    while (($(ms "$(now)" "$begin") < ${stop_at%.*} * 1000)); do sleep 0.02; done
    kill -STOP "$pid"
    sleep "$stop_for"
    kill -CONT "$pid"
fi
while (($(ms "$(now)" "$begin") < run_s * 1000)); do sleep 0.05; done
xdotool mousemove "${stop_button[@]}" click 1 mousemove 700 700
stop_clicked=$(now)

case $end in
wait)
    until [[ $(crop "${stop_button[@]}") == "$stop_disabled" && $(crop "${start_button[@]}") != "$(crop "${stop_button[@]}")" ]]; do
        (($(ms "$(now)" "$stop_clicked") < 600000)) || { echo "loss-check.sh: the stop never ended" >&2; break; }
        sleep 0.05
    done
    stop_ms=$(ms "$(now)" "$stop_clicked")
    sleep 1.2 # the log view's last lines
    import -window root "$out/loss-$n.png"
    xdotool windowfocus --sync "$wid" key ctrl+q
    ;;
ctrl-q)
    sleep "$end_after"
    import -window root "$out/loss-$n.png"
    xdotool windowfocus --sync "$wid" key ctrl+q
    ;;
sigterm)
    sleep "$end_after"
    import -window root "$out/loss-$n.png"
    kill -TERM "$pid"
    ;;
esac
quit_at=$(now)
status=0
wait "$pid" || status=$?
quit_ms=$(ms "$(now)" "$quit_at")
for b in "${busy_pids[@]}"; do kill "$b" 2>/dev/null || true; done
load=$(cut -d' ' -f1 /proc/loadavg)
echo "loss-check.sh: $n traces ($logging logging), ${run_s} s${stop_at:+, stopped at ${stop_at} s for ${stop_for} s}, $busy busy loops, end $end: exit $status, ${stop_ms:+stop ${stop_ms} ms, }quit ${quit_ms} ms, load average $load"
grep -v '^QStandardPaths' "$home/out.log" | head -5 || true
result=0
for log in "$home"/logs/*.log; do
    [[ -f $log ]] || continue
    tools/trace-log-gaps.py "$log" | sed "s|$home/logs/||" || result=1
done
exit $result
