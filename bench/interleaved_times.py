#!/usr/bin/env python3
"""Times commands against an anchor on a shared, busy machine: every round runs each command once,
in turn, so a change of the machine's load falls on all of them alike; the medians of the wall
time and of the CPU time (user + system, from wait4) are compared with the anchor's.

    interleaved_times.py [--runs N] [--warmup N] --anchor NAME [--less NAME=A-B]... [--ratio A/B]...
                         NAME=COMMAND...

--less adds a row of the per-round differences A - B of two commands: the cost of what A does
beyond B (a program's own work without its start-up, say), set beside the anchor too. --ratio
prints the ratio of the medians of two rows, commands or differences alike (one program's work
without its start-up to another's without its own).
"""

import argparse
import os
import shlex
import statistics
import subprocess
import sys
import time


def run_once(argv):
    start = time.perf_counter()
    with open(os.devnull, "wb") as devnull:
        child = subprocess.Popen(argv, stdout=devnull, stderr=devnull)
        _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        sys.exit(f"{shlex.join(argv)} failed with {child.returncode}")
    return wall, usage.ru_utime + usage.ru_stime


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=100)
    parser.add_argument("--warmup", type=int, default=5)
    parser.add_argument("--anchor", required=True)
    parser.add_argument("--less", action="append", default=[], metavar="NAME=A-B")
    parser.add_argument("--ratio", action="append", default=[], metavar="A/B")
    parser.add_argument("commands", nargs="+", metavar="NAME=COMMAND")
    args = parser.parse_args()

    commands = []
    for spec in args.commands:
        name, _, command = spec.partition("=")
        commands.append((name, shlex.split(command)))
    if args.anchor not in (name for name, _ in commands):
        sys.exit(f"no command named {args.anchor}")

    for _ in range(args.warmup):
        for _, argv in commands:
            run_once(argv)
    walls = {name: [] for name, _ in commands}
    cpus = {name: [] for name, _ in commands}
    for round_ in range(args.runs):
        # Each round starts with another command, so none always runs first.
        shift = round_ % len(commands)
        for name, argv in commands[shift:] + commands[:shift]:
            wall, cpu = run_once(argv)
            walls[name].append(wall)
            cpus[name].append(cpu)

    names = [name for name, _ in commands]
    for spec in args.less:
        name, _, pair = spec.partition("=")
        minuend, _, subtrahend = pair.partition("-")
        if minuend not in walls or subtrahend not in walls:
            sys.exit(f"--less {spec}: both must name commands")
        walls[name] = [a - b for a, b in zip(walls[minuend], walls[subtrahend])]
        cpus[name] = [a - b for a, b in zip(cpus[minuend], cpus[subtrahend])]
        names.append(name)
    medians = {name: (statistics.median(walls[name]), statistics.median(cpus[name])) for name in names}
    anchor_wall, anchor_cpu = medians[args.anchor]
    print(f"{args.runs} interleaved rounds; medians")
    for name in names:
        wall, cpu = medians[name]
        line = f"{name:<22} wall {wall * 1000:8.2f} ms   CPU {cpu * 1000:8.2f} ms"
        if name != args.anchor:
            line += f"   ratio to {args.anchor}: {wall / anchor_wall:.3f} wall, {cpu / anchor_cpu:.3f} CPU"
        print(line)
    for spec in args.ratio:
        top, _, bottom = spec.partition("/")
        if top not in medians or bottom not in medians:
            sys.exit(f"--ratio {spec}: both must name rows")
        print(f"{top} / {bottom}: {medians[top][0] / medians[bottom][0]:.3f} wall, {medians[top][1] / medians[bottom][1]:.3f} CPU")


if __name__ == "__main__":
    main()
