#!/usr/bin/env python3
"""The figures of tools/quiet-bench.sh's runs beside their goals: for every goal the median and
the worst of its runs, the load average before each run, and the 10-minute run's memory table.

    tools/bench_summary.py RESULTS_DIR
"""
import glob
import json
import os
import re
import statistics
import sys

# benchmark program, benchmark (its name, or the part before a "/"), counter, goal text, which way
# is worse ("max": a higher figure is worse, "min": a lower one), unit
GOALS = [
    ("analyser_load", "BM_AnalyserLoad", "dropped_by_cards", "0 lost", "max", "records"),
    ("analyser_load", "BM_AnalyserLoad", "packets_per_s", "about 1.21 M", "min", "packets/s"),
    ("analyser_load", "BM_AnalyserLoad", "longest_refresh_gap_ms", "<= 150", "max", "ms"),
    ("analyser_load", "BM_AnalyserLoad", "input_delay_worst_ms", "< 50", "max", "ms"),
    ("analyser_load", "BM_AnalyserLoad", "input_delay_p99_ms", "(p99)", "max", "ms"),
    ("analyser_load", "BM_AnalyserLoad", "stop_all_ms", "< 250", "max", "ms"),
    ("analyser_load", "BM_AnalyserLoad", "stop_all_input_delay_worst_ms", "(waits for Stop All)", "max", "ms"),
    ("analyser_load", "BM_AnalyserLoad", "resident_MiB_at_10s", "(at 10 s)", "max", "MiB"),
    ("analyser_load", "BM_AnalyserLoad", "resident_MiB_growth", "< 32", "max", "MiB"),
    ("analyser_load", "BM_AnalyserLoad", "gui_thread_core_share", "(reported)", "max", "cores"),
    ("analyser_load", "BM_AnalyserLoad", "readers_cores", "(reported)", "max", "cores"),
    ("analyser_load", "BM_AnalyserLoggingLoad", "dropped_by_cards", "0 lost", "max", "records"),
    ("analyser_load", "BM_AnalyserLoggingLoad", "log_lines_per_s", "lines = packets", "min", "lines/s"),
    ("analyser_load", "BM_AnalyserLoggingLoad", "longest_refresh_gap_ms", "<= 150", "max", "ms"),
    ("analyser_load", "BM_AnalyserLoggingLoad", "input_delay_worst_ms", "< 50", "max", "ms"),
    ("analyser_load", "BM_AnalyserLoggingLoad", "stop_all_ms", "< 250", "max", "ms"),
    ("analyser_load", "BM_AnalyserLoggingLoad", "stop_all_input_delay_worst_ms", "(waits for Stop All)", "max", "ms"),
    ("analyser_load", "BM_AnalyserLoggingLoad", "gui_thread_core_share", "(reported)", "max", "cores"),
    ("analyser_load", "BM_SimulationAlone", "cpu_ms_per_bus_s", "(one card's model)", "max", "ms/s"),
    ("vantrix_receive", "BM_FourCardsThroughThePlugin", "packets_per_s", "about 1.21 M", "min", "packets/s"),
    ("vantrix_receive", "BM_FourCardsThroughThePlugin", "gui_thread_core_share", "< 0.5", "max", "cores"),
    ("vantrix_receive", "BM_FourCardsThroughThePlugin", "queue_peak_packets", "<= 262,144", "max", "packets"),
    ("vantrix_receive", "BM_FourCardsThroughThePlugin", "process_cores", "(reported)", "max", "cores"),
    ("vantrix_receive", "BM_FourCardsThroughThePlugin", "readers_cores", "(reported)", "max", "cores"),
    ("vantrix_receive", "BM_FourCardsThroughThePlugin", "reader_switches_per_s", "(reported)", "max", "/s"),
    ("vantrix_receive", "BM_FourCardsThroughThePlugin", "readers_pause_cores", "(the 10 us pauses)", "max", "cores"),
    ("vantrix_receive", "BM_TenMicrosecondPause", "cpu_ns_per_pause", "(one pause)", "max", "ns"),
    ("trace_view_load", "BM_TraceViewLoad", "longest_refresh_gap_ms", "<= 150", "max", "ms"),
    ("trace_view_load", "BM_TraceViewLoad", "input_delay_worst_ms", "< 50", "max", "ms"),
    ("trace_view_load", "BM_TraceViewLoad", "gui_cpu_percent", "(reported)", "max", "%"),
    ("trace_models", "BM_AddItemBothModels/1000", "cpu_ns_per_packet", "<= 200", "max", "ns"),
    ("trace_models", "BM_AddItemBothModels/250000", "cpu_ns_per_packet", "<= 3 x at 1,000", "max", "ns"),
    ("trace_models", "BM_Refresh", "refresh_ms", "<= 10", "max", "ms"),
    ("trace_models", "BM_Refresh", "refresh_worst_ms", "<= 10", "max", "ms"),
    ("trace_models", "BM_Refresh", "refresh_first_ms", "(the first)", "max", "ms"),
    ("trace_models", "BM_RefreshWithNewKeys/250", "refresh_ms", "<= 10", "max", "ms"),
    ("trace_models", "BM_RefreshWithNewKeys/250", "refresh_worst_ms", "<= 10", "max", "ms"),
    ("trace_models", "BM_RefreshWithNewKeys/250", "refresh_first_ms", "(the first)", "max", "ms"),
    ("trace_models", "BM_RefreshWithNewKeys/25000", "refresh_ms", "<= 10", "max", "ms"),
    ("trace_models", "BM_RefreshWithNewKeys/25000", "refresh_worst_ms", "<= 10", "max", "ms"),
    ("trace_models", "BM_RefreshWithNewKeys/25000", "refresh_first_ms", "(the first)", "max", "ms"),
    ("log_view", "BM_LogViewShown", "ms_per_message", "< 0.2", "max", "ms"),
    ("usbreceive", "BM_FullLoad/10", "receive_cpu_ms_per_s", "< 50", "max", "ms/s"),
    ("usbreceive", "BM_FullLoad/1", "receive_cpu_ms_per_s", "(1 ms pace)", "max", "ms/s"),
    ("usbreceive", "BM_FlatOut", "times_full_load", ">= 10", "min", "x"),
    ("tracer_level", "BM_TracerLevelChange", "debug_delay_worst_ms", "< 1000", "max", "ms"),
    ("tracer_level", "BM_TracerLevelChange", "none_delay_worst_ms", "< 1000", "max", "ms"),
    ("tracer_level", "BM_TracerLevelChange", "choices_not_felt", "0", "max", "choices"),
    ("tracer_level", "BM_TracerLevelChange", "packets_dropped", "(reported)", "max", "records"),
]


def load_runs(folder, program):
    """The benchmarks of each numbered run of `program`: {run number: [benchmark dict]}."""
    runs = {}
    for path in glob.glob(os.path.join(folder, program + "-[0-9]*.json")):
        number = int(re.search(r"-(\d+)\.json$", path).group(1))
        try:
            with open(path) as f:
                runs[number] = json.load(f).get("benchmarks", [])
        except (OSError, ValueError):
            runs[number] = []
    return runs


def uptimes(folder, program):
    loads = []
    for path in sorted(glob.glob(os.path.join(folder, program + "-[0-9]*.txt"))):
        with open(path) as f:
            first = f.readline()
        m = re.search(r"load average: ([\d.]+)", first)
        loads.append(m.group(1) if m else "?")
    return loads


def exit_statuses(folder, program):
    statuses = []
    for path in sorted(glob.glob(os.path.join(folder, program + "-[0-9]*.txt"))):
        with open(path) as f:
            m = re.search(r"^exit status: (\d+)", f.read(), re.M)
        statuses.append(m.group(1) if m else "?")
    return statuses


def figure(value):
    if abs(value) >= 1e5:
        return f"{value / 1e6:.3f} M" if abs(value) >= 1e6 else f"{value:,.0f}"
    if abs(value) >= 100:
        return f"{value:.0f}"
    return f"{value:.3g}"


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    folder = sys.argv[1]
    print("| benchmark | figure | goal | median | worst | runs |")
    print("|---|---|---|---|---|---|")
    cache = {}
    for program, prefix, counter, goal, worse, unit in GOALS:
        runs = cache.setdefault(program, load_runs(folder, program))
        values = []
        for benchmarks in runs.values():
            for b in benchmarks:
                name = b.get("name", "")
                if (name == prefix or name.startswith(prefix + "/")) and counter in b:
                    values.append(float(b[counter]))
                    break
        if not values:
            continue
        worst = max(values) if worse == "max" else min(values)
        print(f"| `{program}` {prefix} | {counter} ({unit}) | {goal} | "
              f"{figure(statistics.median(values))} | {figure(worst)} | {len(values)} |")
    print()
    for program in sorted(cache):
        if not cache[program]:
            continue
        print(f"- `{program}`: load average before each run {', '.join(uptimes(folder, program))}; "
              f"exit statuses {', '.join(exit_statuses(folder, program))}")
    long_run = os.path.join(folder, "analyser_load-long.txt")
    if os.path.exists(long_run):
        with open(long_run) as f:
            text = f.read()
        table = re.search(r"analyser_load: resident memory (.*)", text)
        load = re.search(r"load average: ([\d.]+)", text)
        print()
        print(f"10-minute run (load average {load.group(1) if load else '?'} before it): "
              f"resident memory {table.group(1) if table else 'not reported'}")


if __name__ == "__main__":
    main()
