#!/usr/bin/env bash
# The measurements bench/README.md quotes: every load benchmark RUNS times (3 by default) on four
# cores of a quiet machine, then the analyser's 10-minute run for its memory table. Before each run
# it waits until the load average of the last minute is below MAX_LOAD (1 by default; a run of the
# analyser leaves some 2 behind, which takes a few minutes to fall) and records `uptime` beside the
# run's output. Then tools/bench_summary.py prints the median and the worst figure of every goal.
#
#   tools/quiet-bench.sh [RUNS]
#
# BENCH_DIR (build-bench), JOBS (3) as for ./dev.sh bench; RUNS instead of the argument; CORES,
# the cores the programs run on (0-3); LONG=0 leaves the 10-minute run out; BENCHMARKS, a list
# of some of the load benchmarks to run instead of all (a check of the script itself). Results: $BENCH_DIR/quiet-runs/<date-time>/, one
# NAME-N.txt (uptime, standard output and error, exit status) and one NAME-N.json per run.
set -euo pipefail
cd "$(dirname "$0")/.."
bdir=${BENCH_DIR:-build-bench}
runs=${1:-${RUNS:-3}}
cores=${CORES:-0-3}
max_load=${MAX_LOAD:-1}
read -ra benchmarks <<<"${BENCHMARKS:-analyser_load vantrix_receive trace_view_load trace_models log_view usbreceive tracer_level}"

# The optimised tree of ./dev.sh bench, built here; a filter that matches nothing runs nothing.
if [[ -f $bdir/build.ninja ]]; then
    cmake --build "$bdir" -j "${JOBS:-3}" >/dev/null
else
    BENCH_DIR=$bdir JOBS=${JOBS:-3} ./dev.sh bench --benchmark_filter='^$' >/dev/null
fi
out=$bdir/quiet-runs/$(date +%Y%m%d-%H%M%S)
mkdir -p "$out"
echo "quiet-bench: results in $out"

wait_for_quiet() {
    local since=$SECONDS
    while awk -v max="$max_load" '{ exit !($1 >= max) }' /proc/loadavg; do
        if (((SECONDS - since) % 60 < 10)); then
            echo "quiet-bench: waiting for a load below $max_load:$(uptime | sed 's/.*load average://')"
        fi
        sleep 10
    done
}

run() { # name, file stem, arguments...
    local name=$1 stem=$2
    shift 2
    wait_for_quiet
    {
        echo "uptime before the run: $(uptime)"
        echo "command: taskset -c $cores $bdir/bench/bench_$name $*"
    } >"$out/$stem.txt"
    local rc=0
    taskset -c "$cores" "$bdir/bench/bench_$name" --benchmark_out="$out/$stem.json" --benchmark_out_format=json \
        "$@" >>"$out/$stem.txt" 2>&1 || rc=$?
    echo "exit status: $rc" >>"$out/$stem.txt"
    echo "quiet-bench: $stem exit status $rc"
}

for ((n = 1; n <= runs; ++n)); do
    for name in "${benchmarks[@]}"; do
        run "$name" "$name-$n"
    done
done
if [[ ${LONG:-1} != 0 ]]; then
    run analyser_load analyser_load-long --long --benchmark_filter='BM_SimulationAlone|BM_AnalyserLoad/'
fi
python3 tools/bench_summary.py "$out" | tee "$out/summary.md"
