#!/usr/bin/env bash
# Developer entry point.
#   ./dev.sh test         install what is missing, build with ASan+UBSan into build/, run every test
#   ./dev.sh run [PROGRAM] [ARGS]
#                         build the programs optimised into build-run/ (or RUN_DIR), no test, and start
#                         PROGRAM on the simulated hardware: vantrix (the analyser, the default),
#                         renovo (the updater), tracercontrol or pocklet_sim
#   ./dev.sh bench        optimised build without sanitizers into build-bench/ (or BENCH_DIR), run the benchmarks;
#                         exits 1 when one failed, 77 when one could not be measured (the machine too busy)
#   ./dev.sh fuzz NAME [SECONDS] [-- FLAGS]   build NAME with clang+libFuzzer into build-fuzz/ (or FUZZ_DIR) and
#                         run it; FLAGS go to libFuzzer (-rss_limit_mb=512, -jobs=2, ...)
#   ./dev.sh tsan [ARGS]  build with ThreadSanitizer into build-tsan/ (or TSAN_DIR), run the tests of threaded code
#   ./dev.sh build        configure and build only (sanitized, build/)
# BUILD_DIR overrides the sanitized build directory; JOBS=N runs N build jobs and (test) N tests at once,
# the number of cores by default. TV_TEST_TIME_SCALE=F lengthens every time limit of the tests by F on a
# busy machine (testsupport/TestTime.h).
set -euo pipefail
cd "$(dirname "$0")"
# Plug-ins load only from folders and files that group and others cannot write.
umask 022
top=$PWD
jobs=${JOBS:-$(nproc)}

install_packages() {
    local missing=()
    while read -r pkg; do
        [[ -z "$pkg" || "$pkg" == \#* ]] && continue
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
    done < tools/packages.txt
    ((${#missing[@]} == 0)) && return 0
    echo "dev.sh: installing ${missing[*]}"
    local sudo=()
    [[ $(id -u) -eq 0 ]] || sudo=(sudo)
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# The compiler cache sees paths relative to the checkout, so a clone in another folder (CI's) hits
# what this one compiled.
export CCACHE_BASEDIR=$top CCACHE_NOHASHDIR=1

configure() { # dir, extra cmake args...
    local dir=$1; shift
    local launcher=()
    command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
    cmake -S "$top" -B "$dir" -G Ninja "${launcher[@]}" "$@" >/dev/null
}

sanitized_build() {
    local dir=${BUILD_DIR:-build}
    configure "$dir" -DCMAKE_BUILD_TYPE=Debug -DTV_SANITIZE=ON
    cmake --build "$dir" -j "$jobs"
}

cmd=${1:-test}
shift || true
case "$cmd" in
    test)
        install_packages
        sanitized_build
        ctest --test-dir "${BUILD_DIR:-build}" --output-on-failure -j "$jobs" "$@"
        ;;
    tsan)
        install_packages
        tdir=${TSAN_DIR:-build-tsan}
        configure "$tdir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTV_SANITIZE=OFF -DTV_TSAN=ON
        cmake --build "$tdir" -j "$jobs"
        # Threaded code: platform, kernel layer, driver, simulated cards and their host, the simulated
        # network device and Relayo, the USB transport and its stand-in, the PCI cards, the card
        # table, a listing against a stalled driver-host daemon and against an ending one, the card
        # API tour with its driver-host daemon, every test of the analyser's card
        # plug-in (its receive threads, its windows, the real reader on the real card API), the
        # firmware writer (also on a simulated card, and with its progress dialog) and the flat
        # receive of the card API wrapper, the data trace's log writer and the runs of records it
        # shares with the card's reader, a program that ends with its cards open, and a card operation made in a worker
        # as the program is asked to end. What the system's Qt, which is not built with the sanitizer, hands between threads
        # behind its own locks is in tools/tsan.supp.
        ctest --test-dir "$tdir" --output-on-failure -j "$jobs" \
            -R '^((platform|kernel|driver|simcard|simpci|devicehost|simpocklet|relayo|simusb|cardapi_usb|cardapi_ftdi|cardapi_pci|cardapi_card|cardapi_stalled|cardapi_ending|cardapi_process|card_api_tour|vantrixhw|ledgero_logger|ledgero_trace|interfaces_program_end)_|mantlet_(firmware|firmware_card|firmware_sinks|flat)_test$)' \
            "$@"
        ;;
    build)
        install_packages
        sanitized_build
        ;;
    run)
        install_packages
        # Optimised, without sanitizers, and only what the programs need: no test is built.
        rdir=${RUN_DIR:-build-run}
        # Configured once: the build runs CMake again by itself when a CMakeLists.txt changes.
        [[ -f $rdir/build.ninja ]] || configure "$rdir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTV_SANITIZE=OFF -DTV_TESTS=OFF
        cmake --build "$rdir" -j "$jobs" --target programs
        program=VantrixV2
        case ${1:-} in
            vantrix) shift ;;
            renovo) program=Renovo; shift ;;
            tracercontrol) program=tvTracerControl; shift ;;
            pocklet_sim) program=pocklet_sim; shift ;;
        esac
        if [[ $program == VantrixV2 ]]; then
            # On a first start the demo configuration becomes the user's: the simulated PMC II and
            # USB cards with a stacked trace each and the log view, so Start All shows live traffic.
            config_home=${XDG_CONFIG_HOME:-}
            [[ $config_home == /* ]] || config_home=$HOME/.config
            config=$config_home/tarvic/VantrixV2.cfg
            if [[ ! -e $config ]]; then
                mkdir -p -m 700 "$config_home/tarvic"
                install -m 600 tools/vantrix-demo.cfg "$config"
                echo "dev.sh: first start; $config holds the demo configuration"
            fi
        fi
        if [[ $program != pocklet_sim && -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} && -z ${QT_QPA_PLATFORM:-} ]]; then
            echo "dev.sh: no display to open $program's window on (DISPLAY and WAYLAND_DISPLAY are empty);" \
                "run it in a virtual one: xvfb-run -a ./dev.sh run ... (package xvfb), or log in with ssh -X" >&2
            exit 1
        fi
        exec "$rdir/bin/$program" "$@"
        ;;
    bench)
        install_packages
        bdir=${BENCH_DIR:-build-bench}
        configure "$bdir" -DCMAKE_BUILD_TYPE=Release -DTV_SANITIZE=OFF -DTV_BENCH=ON
        cmake --build "$bdir" -j "$jobs"
        # A program answers 77 when the machine could not produce the load it measures: its figures
        # say nothing, which is neither a pass nor a failure of the code.
        failed=() unmeasured=()
        for b in "$bdir"/bench/*; do
            [[ -x "$b" && -f "$b" ]] || continue
            name=$(basename "$b")
            echo "== $name"
            rc=0
            "$b" "$@" || rc=$?
            case $rc in
                0) ;;
                77) echo "== $name: not measured"; unmeasured+=("$name") ;;
                *) echo "== $name: failed ($rc)"; failed+=("$name") ;;
            esac
        done
        ((${#unmeasured[@]} == 0)) || echo "dev.sh: not measured: ${unmeasured[*]}"
        if ((${#failed[@]} > 0)); then
            echo "dev.sh: failed: ${failed[*]}"
            exit 1
        fi
        ((${#unmeasured[@]} == 0)) || exit 77
        exit 0
        ;;
    fuzz)
        install_packages
        name=${1:?usage: ./dev.sh fuzz NAME [SECONDS] [-- LIBFUZZER_FLAGS]}
        seconds=${2:-60}
        shift $(($# < 2 ? $# : 2))
        [[ ${1:-} == -- ]] && shift
        fdir=${FUZZ_DIR:-build-fuzz}
        CC=clang CXX=clang++ configure "$fdir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTV_SANITIZE=ON -DTV_FUZZ=ON
        cmake --build "$fdir" -j "$jobs" --target "fuzz_$name"
        corpus=$(find "$top/fuzz" -type d -path "*/$name/corpus" | head -n1)
        work=$fdir/corpus-$name
        mkdir -p "$work"
        exec "$fdir"/fuzz/fuzz_"$name" -max_total_time="$seconds" "$@" "$work" "$corpus"
        ;;
    *)
        sed -n '2,15p' "$0"
        exit 2
        ;;
esac
