#!/usr/bin/env bash
# The analyser's window on small screens, as a user meets it: the optimised analyser (build-run/, as
# ./dev.sh run builds it) on virtual X displays without a window manager, on SCREEN (1366x768)
# unless said otherwise:
#   start-1000   a start from one card with 1,000 traces, the file naming a window of 867 x 700
#                (a MainWindow element) and no dock layout
#   saved-30     a start from the file that a start on one card with 30 traces saved on a screen of
#                1600 x 3000 (its window and its layout, every dock that fitted there open)
#   saved-1000   the same with 1,000 traces saved on 1600 x 16000
#   demo         a start from the demo configuration (tools/vantrix-demo.cfg)
#   demo-moved   the demo with its window 400 x 300 at (600,400), on 1024 x 768
#   int-max      the demo with its window 2147483647 wide at x=100, in the sanitized build (build/
#                as ./dev.sh build makes it, or SANITIZED_DIR); left out without it
#   open-8       one card with 8 traces on 1024 x 768: the last trace, closed for lack of room,
#                opened from the window's menu of docks (by the rule "open" on its item follows),
#                then the next start from the file that saved
#   load-1000    File > Load of the first file in the analyser started on the demo
#   load-30      File > Load of the same file with 30 traces in the analyser started on the demo
# For 8 s after the window shows (or the load or the open is asked) the window's place and size are
# sampled every 100 ms: printed are the outermost edges and the largest size seen beside the
# screen's, whether the window lay within the screen in every sample, the seconds until the program
# was idle (below 5 % of a core over half a second) since the start (or the load, or the open), and
# the sanitizer's "runtime error" lines the program printed. A screenshot of each ends in OUTPUT_DIR.
# Exits 1 when a window left its screen, a program printed a runtime error, or a window or dialog
# did not show.
#
#   tools/window-fit-check.sh [OUTPUT_DIR]   (default: build-run/window-fit; SCREEN=1366x768; RUN_DIR;
#                                             SANITIZED_DIR)
#
# Needs Xvfb, ImageMagick's import, xdotool and xwininfo (apt-get install xvfb imagemagick xdotool
# x11-utils).
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
rdir=${RUN_DIR:-build-run}
sdir=${SANITIZED_DIR:-build}
out=${1:-$rdir/window-fit}
screen=${SCREEN:-1366x768}
small=1024x768
sample_seconds=8
source tools/virtual-display.sh
require_window_tools window-fit-check.sh "$rdir"
mkdir -p "$out"
out=$(cd "$out" && pwd)
start_virtual_display window-fit-check.sh "$screen"
main_display=$DISPLAY
start_display window-fit-check.sh "$small"
small_display=$display
export QT_QPA_PLATFORM=xcb
failed=0

traces_file 1000 "$work/traces-1000.cfg"
traces_file 30 "$work/traces-30.cfg"
traces_file 8 "$work/traces-8.cfg"
# The demo with another window element.
demo_with() { # MainWindow attributes, path
    sed "s|<MainWindow [^>]*>|<MainWindow $1/>|" tools/vantrix-demo.cfg >"$2"
}
demo_with 'state="0" width="400" height="300" x="600" y="400"' "$work/demo-moved.cfg"
demo_with 'state="0" width="2147483647" height="300" x="100" y="0"' "$work/int-max.cfg"

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
now() { date +%s.%N; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a - b }'; }

# Samples the window `wid` of process `pid` on `display` for sample_seconds: prints "LEFT TOP RIGHT
# BOTTOM W H idle_seconds", the outermost edges and the largest size seen (a W of 0: no sample), and
# when the process was first idle after `since`.
sample() { # display pid wid since
    local display=$1
    shift
    local pid=$1 wid=$2 since=$3 left=999999 top=999999 right=-999999 bottom=-999999 w=0 h=0 idle=
    local last ticks t geometry x y sw sh hz lastAt quietFrom end
    hz=$(getconf CLK_TCK)
    last=$(cpu_ticks "$pid"); lastAt=$(now); quietFrom=$lastAt
    end=$(awk -v s="$lastAt" -v d="$sample_seconds" 'BEGIN { printf "%.3f", s + d }')
    while awk -v t="$(now)" -v e="$end" 'BEGIN { exit !(t < e) }'; do
        if geometry=$(DISPLAY=$display xwininfo -id "$wid" 2>/dev/null | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4}
                      /Width:/ {w=$2} /Height:/ {h=$2} END {print x, y, w, h}') && [[ -n $geometry ]]; then
            read -r x y sw sh <<<"$geometry"
            ((x < left)) && left=$x
            ((y < top)) && top=$y
            ((x + sw > right)) && right=$((x + sw))
            ((y + sh > bottom)) && bottom=$((y + sh))
            ((sw > w)) && w=$sw
            ((sh > h)) && h=$sh
        fi
        t=$(now)
        ticks=$(cpu_ticks "$pid")
        # Busy: more than 5 % of a core since the last sample.
        if awk -v d=$((ticks - last)) -v hz="$hz" -v dt="$(seconds "$t" "$lastAt")" 'BEGIN { exit !(d / hz > 0.05 * dt) }'; then
            quietFrom=$t
        elif [[ -z $idle ]] && awk -v a="$t" -v b="$quietFrom" 'BEGIN { exit !(a - b >= 0.5) }'; then
            idle=$(seconds "$quietFrom" "$since")
        fi
        last=$ticks lastAt=$t
        sleep 0.1
    done
    echo "$left $top $right $bottom $w $h ${idle:-busy}"
}

# Waits until the process `pid` is idle, at most `max` seconds.
wait_idle() { # pid max
    local pid=$1 deadline last ticks quiet=0
    deadline=$(awk -v s="$(now)" -v d="$2" 'BEGIN { printf "%.3f", s + d }')
    last=$(cpu_ticks "$pid")
    while awk -v t="$(now)" -v e="$deadline" 'BEGIN { exit !(t < e) }'; do
        sleep 0.25
        ticks=$(cpu_ticks "$pid")
        if ((ticks == last)); then ((++quiet >= 2)) && return 0; else quiet=0; fi
        last=$ticks
    done
}

# Starts the analyser of folder `bindir` on `display` with the configuration file `config` in the
# folders of `name`, a first start copying `config` there; sets pid, wid, started and shown.
start() { # name config display [bindir]
    local home=$work/$1 display=$3 bindir=${4:-$rdir}
    mkdir -p "$home/config/tarvic" "$home/state" "$home/run"
    chmod 700 "$home/run"
    [[ -z $2 ]] || cp "$2" "$home/config/tarvic/VantrixV2.cfg"
    started=$(now)
    XDG_CONFIG_HOME=$home/config XDG_STATE_HOME=$home/state XDG_RUNTIME_DIR=$home/run DISPLAY=$display \
        "$bindir/bin/VantrixV2" >>"$home/out.log" 2>&1 &
    pid=$!
    pids+=("$pid")
    wid=$(DISPLAY=$display window_of "$pid" VantrixV2 1200)
    [[ -n $wid ]] || { echo "window-fit-check.sh: $1: no window" >&2; cat "$home/out.log" >&2; exit 1; }
    shown=$(now)
}

# Ends the analyser as a desktop session does (SIGTERM), which saves its configuration.
end() {
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}

report() { # name what display-size left top right bottom w h idle-text home
    local sw=${3%x*} sh=${3#*x} verdict=within errors
    (($4 < 0 || $5 < 0 || $6 > sw || $7 > sh)) && { verdict="OUTSIDE THE SCREEN"; failed=1; }
    (($8 > 0)) || { verdict="NOT SAMPLED"; failed=1; }
    errors=$(grep -c 'runtime error' "${11}/out.log" || true)
    ((errors == 0)) || failed=1
    printf '%-11s %-30s on %-9s window %4d x %-5d edges %d,%d .. %d,%d: %s; %s; runtime errors: %d\n' \
        "$1" "$2" "$3" "$8" "$9" "$4" "$5" "$6" "$7" "$verdict" "${10}" "$errors"
}

# A start on `display` of `size`, sampled, photographed and ended.
check_start() { # name config display size what [bindir]
    start "$1" "$2" "$3" "${6:-}"
    read -r l t r b w h idle < <(sample "$3" "$pid" "$wid" "$started")
    DISPLAY=$3 import -window root "$out/$1.png"
    report "$1" "$5, shown after $(seconds "$shown" "$started") s" "$4" "$l" "$t" "$r" "$b" "$w" "$h" \
        "idle $idle s after the start" "$work/$1"
    end
}

check_start start-1000 "$work/traces-1000.cfg" "$main_display" "$screen" "start"

# The files a start saves on a larger screen.
for saved in 30:1600x3000 1000:1600x16000; do
    count=${saved%%:*} large=${saved#*:}
    start_display window-fit-check.sh "$large"
    start "saved-$count" "$work/traces-$count.cfg" "$display"
    wait_idle "$pid" 120
    DISPLAY=$display import -window root "$out/saved-$count-on-$large.png"
    end
    check_start "saved-$count" "" "$main_display" "$screen" "saved on $large, started"
done

check_start demo "$top/tools/vantrix-demo.cfg" "$main_display" "$screen" "start"
check_start demo-moved "$work/demo-moved.cfg" "$small_display" "$small" "400 x 300 at 600,400"
if [[ -x $sdir/bin/VantrixV2 ]]; then
    ASAN_OPTIONS=detect_leaks=0 check_start int-max "$work/int-max.cfg" "$main_display" "$screen" \
        "2147483647 wide at x=100, sanitized" "$sdir"
else
    echo "int-max     left out: no sanitized build in $sdir (./dev.sh build)"
fi

# "open" on the last trace, closed for lack of room: through the window's menu of docks, whose
# entries are the docks in the order they were made (the tree's, the log's, the card's, the traces')
# and which the keyboard walks.
start open-8 "$work/traces-8.cfg" "$small_display"
wait_idle "$pid" 30
DISPLAY=$small_display import -window root "$out/open-8-before.png"
read -r x y < <(DISPLAY=$small_display xwininfo -id "$wid" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4} END {print x, y}')
# The tool bar area right of the tool bars: the window's own context menu.
DISPLAY=$small_display xdotool mousemove $((x + 600)) $((y + 38)) click 3
sleep 1
for _ in $(seq 11); do DISPLAY=$small_display xdotool key Down; done
asked=$(now)
DISPLAY=$small_display xdotool key Return
read -r l t r b w h idle < <(sample "$small_display" "$pid" "$wid" "$asked")
DISPLAY=$small_display import -window root "$out/open-8-opened.png"
report open-8 "Trace 8 opened" "$small" "$l" "$t" "$r" "$b" "$w" "$h" "idle $idle s after it was asked" "$work/open-8"
end
check_start open-8 "" "$small_display" "$small" "the next start"
mv "$out/open-8.png" "$out/open-8-next-start.png"

for count in 1000 30; do
    start "load-$count" "$top/tools/vantrix-demo.cfg" "$main_display"
    sleep 2
    xdotool windowfocus --sync "$wid"
    xdotool key ctrl+l
    dialog=$(window_of "$pid" 'Open configuration' 200)
    [[ -n $dialog ]] || { echo "window-fit-check.sh: load-$count: no file dialog" >&2; exit 1; }
    # Without a window manager the dialog gets the keyboard only when told to, once it is up.
    sleep 1
    xdotool windowfocus --sync "$dialog"
    xdotool type --delay 20 "$work/traces-$count.cfg"
    asked=$(now)
    xdotool key Return
    read -r l t r b w h idle < <(sample "$main_display" "$pid" "$wid" "$asked")
    import -window root "$out/load-$count.png"
    report "load-$count" "File > Load" "$screen" "$l" "$t" "$r" "$b" "$w" "$h" "idle $idle s after it was asked" \
        "$work/load-$count"
    end
done
echo "screenshots in $out"
exit "$failed"
