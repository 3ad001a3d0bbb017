#!/usr/bin/env bash
# The analyser's window on the screens users have, as a user meets it: the optimised analyser
# (build-run/, as ./dev.sh run builds it) on virtual X displays without a window manager, on each
# of SCREENS (800x600 1024x768 1366x768):
#   demo          a start from the demo configuration (tools/vantrix-demo.cfg)
#   demo-600-400  the demo with its window 400 x 300 at (600,400); demo-1200-900 at (1200,900)
#   saved-30      a start from the file that a start on one card with 30 traces saved on a screen of
#                 1600 x 3000 (its window and its layout); saved-1000 with 1,000 on 1600 x 16000
#   load-1000     File > Load of the 1,000 traces saved so, in the analyser started on the demo
#   damaged-*     the demo with its dock layout cut in half, of odd length, a dock name 0x7ffffffe
#                 long, an area of 0x7fffffff docks, an area numbered beyond the four, every byte
#                 flipped, random bytes
# For 6 s after the window shows (or the load is asked) the window's place and size are sampled
# every 100 ms; printed are the outermost edges beside the screen's, whether the window lay within
# the screen in every sample, and for the damaged layouts whether the program said "The saved
# layout of the windows could not be read". A screenshot of each ends in OUTPUT_DIR.
# Exits 1 when a window left its screen, a damaged layout was not told, or a window did not show.
#
#   tools/screens-check.sh [OUTPUT_DIR]   (default: build-run/screens; SCREENS; RUN_DIR)
#
# Needs Xvfb, ImageMagick's import, xdotool and xwininfo (apt-get install xvfb imagemagick xdotool
# x11-utils).
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
rdir=${RUN_DIR:-build-run}
out=${1:-$rdir/screens}
screens=${SCREENS:-800x600 1024x768 1366x768}
sample_seconds=6
source tools/virtual-display.sh
require_window_tools screens-check.sh "$rdir"
mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$(mktemp -d)
trap cleanup EXIT
export QT_QPA_PLATFORM=xcb
failed=0

now() { date +%s.%N; }

demo_with() { # MainWindow attributes, path
    sed "s|<MainWindow [^>]*>|<MainWindow $1/>|" tools/vantrix-demo.cfg >"$2"
}
demo_with 'state="0" width="400" height="300" x="600" y="400"' "$work/demo-600-400.cfg"
demo_with 'state="0" width="400" height="300" x="1200" y="900"' "$work/demo-1200-900.cfg"

# The demo's layout damaged: NAME and the new layout as hexadecimal text, a line each.
python3 - "$top/tools/vantrix-demo.cfg" >"$work/damaged.txt" <<'EOF'
import random, re, sys
text = re.search(r'Version="1">([0-9a-f]+)<', open(sys.argv[1]).read()).group(1)
b = bytes.fromhex(text)
def number_before(marker, value):
    at = b.index(marker)
    return (b[:at - 4] + value.to_bytes(4, 'big') + b[at:]).hex()
beyond = bytearray(b); beyond[13] = 0x7f
random.seed(110)
print('half', b[:len(b) // 2].hex())
print('odd', text[:-1])
print('name', number_before(b'\x00H\x00a\x00r\x00d', 0x7ffffffe))
print('count', number_before(b'\xfb\x00\x00\x00\x24\x00H', 0x7fffffff))
print('area', bytes(beyond).hex())
print('flipped', bytes(x ^ 0xff for x in b).hex())
print('random', bytes(random.randrange(256) for _ in b).hex())
EOF
demo_layout=$(grep -o 'Version="1">[0-9a-f]*' tools/vantrix-demo.cfg | cut -c13-)
while read -r name layout; do
    sed "s|$demo_layout|$layout|" tools/vantrix-demo.cfg >"$work/damaged-$name.cfg"
done <"$work/damaged.txt"

# Starts the analyser on `display` with `config` in the folders of `name` (a first start copying
# `config` there); sets pid and wid.
start() { # name config display
    local home=$work/$1
    mkdir -p "$home/config/tarvic" "$home/state" "$home/run"
    chmod 700 "$home/run"
    [[ -z $2 ]] || cp "$2" "$home/config/tarvic/VantrixV2.cfg"
    XDG_CONFIG_HOME=$home/config XDG_STATE_HOME=$home/state XDG_RUNTIME_DIR=$home/run DISPLAY=$3 \
        "$rdir/bin/VantrixV2" >>"$home/out.log" 2>&1 &
    pid=$!
    pids+=("$pid")
    wid=$(DISPLAY=$3 window_of "$pid" VantrixV2 2400)
    [[ -n $wid ]] || { echo "screens-check.sh: $1: no window" >&2; cat "$home/out.log" >&2; exit 1; }
}
end() {
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}
# Waits until the process is idle (no CPU time over half a second), at most `max` seconds.
wait_idle() { # max
    local last ticks quiet=0
    last=$(awk '{print $14 + $15}' "/proc/$pid/stat")
    for _ in $(seq $(($1 * 4))); do
        sleep 0.25
        ticks=$(awk '{print $14 + $15}' "/proc/$pid/stat")
        if ((ticks == last)); then ((++quiet >= 2)) && return 0; else quiet=0; fi
        last=$ticks
    done
}
# The outermost edges of the window over sample_seconds: "LEFT TOP RIGHT BOTTOM".
sample() { # display
    local left=999999 top=999999 right=-999999 bottom=-999999 x y w h end
    end=$(awk -v s="$(now)" -v d="$sample_seconds" 'BEGIN { printf "%.3f", s + d }')
    while awk -v t="$(now)" -v e="$end" 'BEGIN { exit !(t < e) }'; do
        if read -r x y w h < <(DISPLAY=$1 xwininfo -id "$wid" 2>/dev/null | awk '/Absolute upper-left X/ {x=$4}
                /Absolute upper-left Y/ {y=$4} /Width:/ {w=$2} /Height:/ {h=$2} END {print x, y, w, h}') && [[ -n $h ]]; then
            ((x < left)) && left=$x
            ((y < top)) && top=$y
            ((x + w > right)) && right=$((x + w))
            ((y + h > bottom)) && bottom=$((y + h))
        fi
        sleep 0.1
    done
    echo "$left $top $right $bottom"
}
report() { # name what screen left top right bottom [told]
    local sw=${3%x*} sh=${3#*x} verdict=within
    (($4 < 0 || $5 < 0 || $6 > sw || $7 > sh)) && { verdict="OUTSIDE THE SCREEN"; failed=1; }
    printf '%-14s %-34s on %-9s window %4d x %-4d at %d,%d: %s%s\n' "$1" "$2" "$3" $(($6 - $4)) $(($7 - $5)) \
        "$4" "$5" "$verdict" "${8:-}"
}

# The files starts of 30 and 1,000 traces save on larger screens.
traces_file 30 "$work/traces-30.cfg"
traces_file 1000 "$work/traces-1000.cfg"
for saved in 30:1600x3000 1000:1600x16000; do
    count=${saved%%:*}
    start_display screens-check.sh "${saved#*:}"
    start "large-$count" "$work/traces-$count.cfg" "$display"
    wait_idle 120
    end
    cp "$work/large-$count/config/tarvic/VantrixV2.cfg" "$work/saved-$count.cfg"
done

for size in $screens; do
    start_display screens-check.sh "$size"
    d=$display
    for name in demo demo-600-400 demo-1200-900 saved-30 saved-1000; do
        config=$work/$name.cfg
        [[ $name == demo ]] && config=$top/tools/vantrix-demo.cfg
        start "$name-$size" "$config" "$d"
        read -r l t r b < <(sample "$d")
        DISPLAY=$d import -window root "$out/$name-$size.png"
        report "$name" "start" "$size" "$l" "$t" "$r" "$b"
        end
    done

    start "load-1000-$size" "$top/tools/vantrix-demo.cfg" "$d"
    wait_idle 30
    DISPLAY=$d xdotool windowfocus --sync "$wid" key ctrl+l
    dialog=$(DISPLAY=$d window_of "$pid" 'Open configuration' 200)
    [[ -n $dialog ]] || { echo "screens-check.sh: load-1000: no file dialog" >&2; exit 1; }
    # Without a window manager the dialog gets the keyboard only when told to, once it is up.
    sleep 1
    DISPLAY=$d xdotool windowfocus --sync "$dialog" type --delay 20 "$work/saved-1000.cfg"
    DISPLAY=$d xdotool key Return
    read -r l t r b < <(sample "$d")
    DISPLAY=$d import -window root "$out/load-1000-$size.png"
    report load-1000 "File > Load of saved-1000" "$size" "$l" "$t" "$r" "$b"
    end

    while read -r name _; do
        start "damaged-$name-$size" "$work/damaged-$name.cfg" "$d"
        read -r l t r b < <(sample "$d")
        DISPLAY=$d import -window root "$out/damaged-$name-$size.png"
        told="; not told"
        if grep -q 'The saved layout of the windows could not be read' "$work/damaged-$name-$size/out.log"; then
            told="; told"
        else
            failed=1
        fi
        report "damaged-$name" "start" "$size" "$l" "$t" "$r" "$b" "$told"
        end
    done <"$work/damaged.txt"
done
echo "screenshots in $out"
exit "$failed"
