#!/usr/bin/env python3
"""ovrin-flash updating 1, 4 and 16 simulated devices at once, each paced at 57600 bit/s, with a
package of 200 frames of 256 bytes: the wall time of each command, and its CPU time (the port
processes included) per port. The three runs take turns, three rounds; the median of each is
kept. JSON on standard output.
  flash_bench.py FLASH DEVSIM PACKAGE
"""

import json
import os
import statistics
import subprocess
import sys
import time

PORT_COUNTS = (1, 4, 16)
ROUNDS = 3


def start_devices(devsim, count):
    devices = []
    for _ in range(count):
        device = subprocess.Popen(
            [devsim, "--pace", "--baud", "57600", "--no-frame-log", "--exit-with-parent"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        devices.append((device, device.stdout.readline().strip()))
    return devices


def stop_devices(devices):
    for device, _ in devices:
        device.terminate()
        device.wait()


def run_command(flash, package, ports):
    """Wall time, CPU time of the command and its port processes, and its verdicts."""
    start = time.monotonic()
    command = subprocess.Popen([flash, "--json", package, *ports], stdout=subprocess.PIPE,
                               text=True)
    output = command.stdout.read()
    _, status, usage = os.wait4(command.pid, 0)
    wall = time.monotonic() - start
    ends = [json.loads(line) for line in output.splitlines() if '"event":"end"' in line]
    return {"wall_s": wall, "cpu_s": usage.ru_utime + usage.ru_stime,
            "exit": os.waitstatus_to_exitcode(status),
            "done": sum(1 for end in ends if end["verdict"] == "done")}


def main():
    flash, devsim, package = sys.argv[1:4]
    runs = {count: [] for count in PORT_COUNTS}
    for _ in range(ROUNDS):
        for count in PORT_COUNTS:
            devices = start_devices(devsim, count)
            try:
                runs[count].append(run_command(flash, package, [port for _, port in devices]))
            finally:
                stop_devices(devices)
    results = {}
    for count, measured in runs.items():
        wall = statistics.median(run["wall_s"] for run in measured)
        cpu = statistics.median(run["cpu_s"] for run in measured)
        results[str(count)] = {
            "ports": count, "wall_s": wall, "cpu_s": cpu,
            "cpu_share_per_port": cpu / wall / count,
            "all_done": all(run["exit"] == 0 and run["done"] == count for run in measured),
            "runs": measured}
    json.dump(results, sys.stdout, indent=1)


if __name__ == "__main__":
    main()
