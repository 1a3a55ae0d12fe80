#!/usr/bin/env python3
"""ovrin-flash updating 1, 4, 16 and 64 simulated devices at once, each paced at 57600 bit/s,
with a package of 200 frames of 256 bytes: the wall time of each command, its CPU time (the port
processes included) per port, and for every port the time from the device's last acknowledgement
to the command's `end` event for it. The runs take turns, three rounds; the median of each is
kept. JSON on standard output.
  flash_bench.py FLASH DEVSIM PACKAGE
"""

import json
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

PORT_COUNTS = (1, 4, 16, 64)
ROUNDS = 3
FRAMES = 200
# The simulator's log: "... t=MS" (milliseconds since it started) on every line.
LOG_TIME = re.compile(r" t=(\d+(?:\.\d+)?)\s*$")


def start_devices(devsim, count, logs):
    """Each device with its log in a file, and where its clock stands on ours: the time at which
    we read its port line, less the time its log gives for that line."""
    devices = []
    for index in range(count):
        log_path = os.path.join(logs, f"device-{index}.log")
        with open(log_path, "w") as log:
            device = subprocess.Popen(
                [devsim, "--pace", "--baud", "57600", "--exit-with-parent"],
                stdout=subprocess.PIPE, stderr=log, text=True)
        port = device.stdout.readline().strip()
        read_at = time.monotonic()
        devices.append({"process": device, "port": port, "log": log_path, "read_at": read_at})
    return devices


def stop_devices(devices):
    for device in devices:
        device["process"].terminate()
        device["process"].wait()


def last_ack_time(device):
    """Our clock's time of the acknowledgement of the device's last frame."""
    port_ms = ack_ms = None
    with open(device["log"]) as log:
        for line in log:
            found = LOG_TIME.search(line)
            if not found:
                continue
            if line.startswith("port ") and port_ms is None:
                port_ms = float(found.group(1))
            if line.startswith("frame ") and f" index={FRAMES - 1} " in line and "reply=11" in line:
                ack_ms = float(found.group(1))
    if port_ms is None or ack_ms is None:
        return None
    return device["read_at"] + (ack_ms - port_ms) / 1000


def run_command(flash, package, devices):
    """Wall time, CPU time of the command and its port processes, its verdicts, and when each
    port's end event was read."""
    start = time.monotonic()
    command = subprocess.Popen([flash, "--json", package, *[d["port"] for d in devices]],
                               stdout=subprocess.PIPE, text=True)
    ends = {}
    for line in command.stdout:
        event = json.loads(line)
        if event["event"] == "end":
            ends[event["port"]] = (time.monotonic(), event["verdict"])
    _, status, usage = os.wait4(command.pid, 0)
    wall = time.monotonic() - start
    latencies = []
    for device in devices:
        acked = last_ack_time(device)
        if device["port"] in ends and acked is not None:
            latencies.append(ends[device["port"]][0] - acked)
    return {"wall_s": wall, "cpu_s": usage.ru_utime + usage.ru_stime,
            "exit": os.waitstatus_to_exitcode(status),
            "done": sum(1 for _, verdict in ends.values() if verdict == "done"),
            "ack_to_end_s": latencies}


def main():
    flash, devsim, package = sys.argv[1:4]
    runs = {count: [] for count in PORT_COUNTS}
    with tempfile.TemporaryDirectory(prefix="flash-bench-") as logs:
        for _ in range(ROUNDS):
            for count in PORT_COUNTS:
                devices = start_devices(devsim, count, logs)
                try:
                    runs[count].append(run_command(flash, package, devices))
                finally:
                    stop_devices(devices)
    results = {}
    for count, measured in runs.items():
        wall = statistics.median(run["wall_s"] for run in measured)
        cpu = statistics.median(run["cpu_s"] for run in measured)
        latencies = [s for run in measured for s in run["ack_to_end_s"]]
        results[str(count)] = {
            "ports": count, "wall_s": wall, "cpu_s": cpu,
            "cpu_share_per_port": cpu / wall / count,
            "all_done": all(run["exit"] == 0 and run["done"] == count for run in measured),
            "ack_to_end_median_s": statistics.median(latencies) if latencies else None,
            "ack_to_end_max_s": max(latencies) if latencies else None,
            "runs": measured}
    json.dump(results, sys.stdout, indent=1)


if __name__ == "__main__":
    main()
