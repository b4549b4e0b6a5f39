#!/usr/bin/env python3
"""Benchmark of the Windows patch executable under wine against a copy-and-flush
yardstick of our own.

    bench/wine_bench.py BUILD_DIR [--runs N] [--seed S] [--maker LABEL=PATH ...]

The DOS and Windows maker (BUILD_DIR/korvanel unless --maker names others,
for instance a build of an older commit, to compare) makes each case into a
patch executable, which is run once under wine and checked against an
independent application of the IPS records. Then, in N rounds, each patch
executable, the yardstick and a do-nothing program are run in turn on a
fresh copy of the target (the copy and its sync are not timed), in both
states of wine's server: pinned to the program's CPU, and to another one.
The yardstick (copy_and_flush.cpp) reads the target once, writes the patched
length into a new file once and flushes it: what any patcher has to do. The
do-nothing program is the yardstick started without arguments: the floor of
starting a program under wine, subtracted from every median. Nothing is
asserted; the script prints medians, ratios and the calls each patch
executable makes (wine's server requests, and kernel32's file calls).
"""

import argparse
import os
import random
import re
import shutil
import statistics
import subprocess
import sys

from bench import (MIB, SUCCESS, TARGET, Spawner, apply_ips, make_patch, scattered_records,
                   sparse_records, write_case)

# The dense cases' records over 16 MiB.
DENSE_RECORDS = 185000
COPY_EXE = "COPY.EXE"
COPY_OUT = "COPY.OUT"


def build_yardstick(build):
    path = os.path.join(build, "bench", COPY_EXE)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    subprocess.run(["i686-w64-mingw32-g++", "-O2", "-static", "-Wall", "-Wextra", "-Werror",
                    "-o", path, os.path.join(os.path.dirname(__file__), "copy_and_flush.cpp")],
                   check=True)
    return path


def wine_environment(prefix, debug="-all"):
    env = dict(os.environ)
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    env["WINEPREFIX"] = prefix
    env["HOME"] = os.path.join(prefix, "home")
    env["WINEDLLOVERRIDES"] = "mscoree,mshtml=;winemenubuilder.exe=d;winevdm.exe=d"
    env["WINEDEBUG"] = debug
    return env


def fresh_target(case_dir, pristine):
    target = os.path.join(case_dir, TARGET)
    shutil.copyfile(pristine, target)
    # Out to the disk before the run, as a target that has long been there.
    with open(target, "rb") as copied:
        os.fsync(copied.fileno())
    copy = os.path.join(case_dir, COPY_OUT)
    if os.path.exists(copy):
        os.unlink(copy)


def call_counts(taskset, wine, wineserver, env, cpu, case_dir, exe, pristine):
    """One run under +server and one under +relay: the requests the program's
    main thread sent wine's server (all, its start included, and
    add_fd_completion among them), and its kernel32 file calls."""
    counts = {}
    for debug in ("+server", "+relay"):
        fresh_target(case_dir, pristine)
        log_path = os.path.join(case_dir, f"calls{debug[1:]}.log")
        with open(log_path, "w") as log:
            subprocess.run([taskset, "-c", str(cpu), wine, exe], cwd=case_dir,
                           env=wine_environment(env["WINEPREFIX"], debug),
                           stdout=subprocess.DEVNULL, stderr=log, check=True)
            # The server it started ends a few seconds after its last client.
            subprocess.run([wineserver, "-w"], env=wine_environment(env["WINEPREFIX"]),
                           check=True)
        with open(log_path, errors="replace") as log:
            lines = log.readlines()
        os.unlink(log_path)
        # The main thread is the one that opens the target.
        thread = None
        for line in lines:
            if TARGET in line and ("create_file" in line or "CreateFileW" in line):
                thread = line[:4]
                break
        if thread is None:
            continue
        mine = [line for line in lines if line.startswith(thread + ":")]
        if debug == "+server":
            requests = [line for line in mine if re.match(r"^[0-9a-f]{4}: \w+\(", line)]
            counts["server requests"] = len(requests)
            counts["add_fd_completion"] = sum("add_fd_completion(" in line for line in requests)
        else:
            for name in ("ReadFile", "WriteFile", "SetFilePointerEx", "SetEndOfFile",
                         "FlushFileBuffers"):
                counts[name] = sum(f"Call KERNEL32.{name}(" in line for line in mine)
    return counts


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--runs", type=int, default=11)
    parser.add_argument("--seed", type=int, default=20270102)
    parser.add_argument("--maker", action="append", default=[],
                        help="LABEL=PATH of a DOS and Windows maker (repeatable)")
    args = parser.parse_args()

    build = os.path.abspath(args.build_dir)
    makers = [tuple(m.split("=", 1)) for m in args.maker] or \
        [("ours", os.path.join(build, "korvanel"))]
    makers = [(label, os.path.abspath(path)) for label, path in makers]
    wine = shutil.which("wine")
    taskset = shutil.which("taskset")
    wineserver = shutil.which("wineserver") or os.path.join(os.path.dirname(wine), "wineserver")
    if wine is None or taskset is None:
        sys.exit("the benchmark needs wine (Debian's wine, wine32, wine64) and taskset")
    spawner = Spawner.built_in(build)
    yardstick = build_yardstick(build)
    data = os.path.join(build, "wine-bench-data")
    shutil.rmtree(data, ignore_errors=True)
    os.makedirs(data)
    prefix = os.path.join(build, "wine-bench-prefix")
    os.makedirs(os.path.join(prefix, "home"), exist_ok=True)
    env = wine_environment(prefix)
    # Every program below, the spawn helper's children too, runs in it.
    os.environ.clear()
    os.environ.update(env)

    # Two CPUs of those this process may use: the programs run on the first;
    # the server runs there too, or on the second.
    cpus = sorted(os.sched_getaffinity(0))
    if len(cpus) < 2:
        sys.exit("the benchmark needs two CPUs")
    program_cpu, other_cpu = cpus[len(cpus) // 2], cpus[len(cpus) // 2 + 1]

    rng = random.Random(args.seed)
    big_target = rng.randbytes(16 * MIB)
    cases = [
        ("dense", big_target, scattered_records(rng, 16 * MIB, DENSE_RECORDS)),
        ("sparse", big_target, sparse_records(rng, 16 * MIB)),
        ("small", big_target, scattered_records(rng, 16 * MIB, 100)),
        ("growing", big_target[:8 * MIB], scattered_records(rng, 16 * MIB, DENSE_RECORDS)),
    ]

    # A server of our own for the prefix, in the foreground so that its
    # process is ours to pin and to end.
    server = subprocess.Popen([wineserver, "-f", "-p"], env=env)
    try:
        subprocess.run([taskset, "-c", str(program_cpu), wine, yardstick], env=env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        prepared = []
        for index, (name, target, records) in enumerate(cases):
            case_dir, ips_path, pristine, stream = write_case(data, index, target, records)
            expected = apply_ips(target, stream)
            exes = []
            for label, maker in makers:
                exe = make_patch(maker, spawner, case_dir, ips_path)
                labelled = os.path.join(case_dir, f"{label.upper()}.EXE")
                os.replace(exe, labelled)
                fresh_target(case_dir, pristine)
                out = subprocess.run([taskset, "-c", str(program_cpu), wine, labelled],
                                     cwd=case_dir, env=env, capture_output=True).stdout
                result = open(os.path.join(case_dir, TARGET), "rb").read()
                if SUCCESS not in out or result != expected:
                    sys.exit(f"case {name}, {label}: the patch executable did not patch "
                             f"correctly: {out!r}")
                exes.append((label, labelled))
            prepared.append((name, len(records), len(expected), case_dir, pristine, exes))
        os.sync()

        states = (("server on the program's CPU", program_cpu), ("server on another CPU",
                                                                 other_cpu))
        times = {}
        for _ in range(args.runs):
            for state, server_cpu in states:
                os.sched_setaffinity(server.pid, {server_cpu})
                for name, _, length, case_dir, pristine, exes in prepared:
                    programs = [(label, [exe]) for label, exe in exes]
                    programs.append(("yardstick", [yardstick, "pristine.bin", COPY_OUT,
                                                   str(length)]))
                    programs.append(("nothing", [yardstick]))
                    for label, command in programs:
                        fresh_target(case_dir, pristine)
                        seconds, _, status = spawner.run(
                            [taskset, "-c", str(program_cpu), wine] + command,
                            cwd=case_dir, stdout=os.devnull)
                        if status != 0:
                            sys.exit(f"case {name}: {label} exited with {status}")
                        times.setdefault((state, name, label), []).append(seconds)

    finally:
        server.terminate()
        server.wait()

    # Counted with a server of each run's own, which wine starts with the
    # run's debug channels: the server itself logs the requests it serves.
    counts = {}
    for name, _, _, case_dir, pristine, exes in prepared:
        for label, exe in exes:
            counts[(name, label)] = call_counts(taskset, wine, wineserver, env, program_cpu,
                                                case_dir, exe, pristine)

    load = ", ".join(f"{x:.2f}" for x in os.getloadavg())
    print(f"korvanel under wine: medians of {args.runs} interleaved runs, seed {args.seed}; "
          f"load average at the end {load} on {os.cpu_count()} CPUs; programs on CPU "
          f"{program_cpu}, the server on it or on CPU {other_cpu}")
    print("(ms above the do-nothing program's median; ratio = patch executable / yardstick)")
    for state, _ in states:
        print()
        print(state)
        labels = [label for label, _ in makers]
        header = f"{'case':<8} {'records':>8} {'nothing ms':>11} {'yardstick ms':>13}" + \
            "".join(f" {label + ' ms':>12} {label + ' ratio':>14}" for label in labels)
        print(header)
        print("-" * len(header))
        for name, count, *_ in prepared:
            floor = statistics.median(times[(state, name, "nothing")])
            yard = statistics.median(times[(state, name, "yardstick")]) - floor
            line = f"{name:<8} {count:>8} {floor * 1000:>11.1f} {yard * 1000:>13.1f}"
            for label in labels:
                ours = statistics.median(times[(state, name, label)]) - floor
                line += f" {ours * 1000:>12.1f} {ours / yard:>14.2f}"
            print(line)
    print()
    print("Calls of the patch executable's main thread (one run each)")
    names = ["server requests", "add_fd_completion", "ReadFile", "WriteFile",
             "SetFilePointerEx", "SetEndOfFile", "FlushFileBuffers"]
    header = f"{'case':<8} {'maker':<8}" + "".join(f" {n:>17}" for n in names)
    print(header)
    print("-" * len(header))
    for name, *_ in prepared:
        for label, _ in makers:
            c = counts[(name, label)]
            print(f"{name:<8} {label:<8}" + "".join(f" {c.get(n, '-'):>17}" for n in names))


if __name__ == "__main__":
    main()
