#!/usr/bin/env python3
"""The hardware-in-the-loop rig: our programs in a QEMU guest against two real Linux serial
drivers (the 8250 driver of an emulated 16550 UART as /dev/ttyS1, usbserial/ftdi_sio of an
emulated FTDI adapter on xHCI as /dev/ttyUSB0), with ovrin-devsim on this machine at the other end
of each line. With --on-pty the same cases run here against pseudo-terminals instead, for the
figures next to them. Cases live in cases.py; this file holds the machinery they use.

Every wait is on a condition (a console line, a log line, a QMP reply, a process end) and has a
bound, so a case that goes wrong fails and the run goes on; nothing waits a fixed time.
"""

import argparse
import json
import os
import pathlib
import re
import shutil
import socket
import subprocess
import sys
import termios
import threading
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import cases  # noqa: E402

HERE = pathlib.Path(__file__).resolve().parent
# The emulated FTDI adapters, by QMP id: the chardev and line each is wired to, and its USB serial
# number (fixed, so that a replug brings back the same adapter, not one named by its USB port).
# usb0 is plugged in at boot; usb1 only when a case plugs it; usb2, a look-alike of usb0 (its
# serial number) on usb1's line, only when a case plugs it instead of usb1.
ADAPTERS = {
    "usb0": {"chardev": "u0", "line": "ftdi", "serial": "OVRIN-A-0001"},
    "usb1": {"chardev": "u1", "line": "ftdi2", "serial": "OVRIN-B-0002"},
    "usb2": {"chardev": "u1", "line": "ftdi2", "serial": "OVRIN-A-0001"},
}
# How long a case's programs may take to end once its lines take bytes again.
SETTLE_PATIENCE = 60


class RigBroken(Exception):
    """The guest can run nothing more: the remaining cases are not run."""


class Lines:
    """Lines of text arriving from a thread, each with its arrival time, waited on by others."""

    def __init__(self, echo=None):
        self._lines = []
        self._done = False
        self._changed = threading.Condition()
        self._echo = echo

    def add(self, text):
        with self._changed:
            self._lines.append((time.monotonic(), text))
            self._changed.notify_all()
        if self._echo:
            self._echo.write(text + "\n")
            self._echo.flush()

    def close(self):
        with self._changed:
            self._done = True
            self._changed.notify_all()
        if self._echo:
            self._echo.close()

    def mark(self):
        with self._changed:
            return len(self._lines)

    def wait(self, pattern, timeout, start=0):
        """The first line from `start` on that matches: (index, time, match), or None."""
        regex = re.compile(pattern)
        deadline = time.monotonic() + timeout
        index = start
        with self._changed:
            while True:
                while index < len(self._lines):
                    at, text = self._lines[index]
                    found = regex.search(text)
                    if found:
                        return index, at, found
                    index += 1
                left = deadline - time.monotonic()
                if left <= 0 or self._done:
                    return None
                self._changed.wait(left)

    def text(self, start=0):
        with self._changed:
            return [text for _, text in self._lines[start:]]


def pump(stream, lines, binary=True):
    """Splits what a process writes into lines until it closes the stream."""
    def run():
        pending = b""
        while True:
            chunk = os.read(stream.fileno(), 65536)
            if not chunk:
                break
            pending += chunk
            *whole, pending = pending.split(b"\n")
            for line in whole:
                lines.add(line.decode(errors="replace").rstrip("\r"))
        if pending:
            lines.add(pending.decode(errors="replace").rstrip("\r"))
        lines.close()
    thread = threading.Thread(target=run, daemon=True)
    thread.start()
    return thread


class Line:
    """A serial line's pseudo-terminal, held by the rig for the whole run: the port side for the
    guest's UART or adapter (or for our programs directly, on a pseudo-terminal), the device side
    for each case's simulator in turn."""

    def __init__(self, name):
        self.name = name
        self.device_fd, self.port_fd = os.openpty()
        os.set_inheritable(self.device_fd, True)
        self.port_path = os.ttyname(self.port_fd)

    def resume(self):
        """Whatever a simulator left the line in, it takes bytes again."""
        termios.tcflow(self.port_fd, termios.TCOON)


class Device:
    """ovrin-devsim serving a line for one case; its log is waited on line by line."""

    def __init__(self, rig, line, switches):
        self.line = line
        self.image_path = rig.work / f"{rig.case_name}-{line.name}-received.bin"
        self.log_path = rig.work / f"{rig.case_name}-{line.name}-devsim.log"
        self.log = Lines(echo=open(self.log_path, "w"))
        self.process = subprocess.Popen(
            [str(rig.bin["devsim"]), "--device-fd", str(line.device_fd), "--exit-with-parent",
             "--image-out", str(self.image_path), *switches],
            pass_fds=[line.device_fd], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        pump(self.process.stderr, self.log)
        if not self.log.wait(r"^port path=", 10):
            raise RuntimeError(f"ovrin-devsim did not start on {line.name}")

    def wait(self, pattern, timeout, start=0):
        return self.log.wait(pattern, timeout, start)

    def received(self):
        return self.image_path.read_bytes() if self.image_path.exists() else b""

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.line.resume()


class Command:
    """One of our programs running where the case runs them (the guest, or here)."""

    def __init__(self, output, start_mark, send):
        self.output = output
        self.start = start_mark
        self.started_at = time.monotonic()
        self._send = send

    def wait(self, pattern, timeout):
        """(time, match) of the first output line from its start that matches, or None."""
        found = self.output.wait(pattern, timeout, self.start)
        return (found[1], found[2]) if found else None

    def end(self, timeout):
        """(time, status) once it has ended, or None after the timeout."""
        found = self.output.wait(r"^@@hil-rc=(\d+)$", timeout, self.start)
        return (found[1], int(found[2].group(1))) if found else None

    def lines(self):
        """What it has written so far (up to its end)."""
        own = []
        for line in self.output.text(self.start):
            if line.startswith("@@hil-rc="):
                break
            own.append(line)
        return own

    def send(self, text):
        """A line on its standard input."""
        self._send(text)


class GuestMachine:
    """QEMU with TCG: Debian's kernel, the host's tree over 9p, an agent on the serial console
    that runs one command at a time, and QMP for plugging the USB adapters."""

    def __init__(self, rig, lines):
        self.rig = rig
        self.console = Lines(echo=open(rig.work / "console.log", "w"))
        self.qmp_path = rig.work / "qmp.sock"
        self.qmp_replies = Lines(echo=open(rig.work / "qmp.log", "w"))
        self._qmp = None
        guest = rig.guest_dir
        command = [
            "qemu-system-x86_64", "-nodefaults", "-display", "none", "-machine", "q35",
            "-accel", "tcg", "-m", "512", "-smp", "1", "-no-reboot",
            "-kernel", str(guest / "vmlinuz"), "-initrd", str(guest / "initrd.gz"),
            "-append", "console=ttyS0 quiet loglevel=1 panic=-1 "
                       f"HIL_AGENT={HERE / 'guest' / 'agent.sh'} "
                       f"HIL_KEEP={':'.join(str(folder) for folder in rig.folders)}",
            "-chardev", "stdio,id=con,signal=off", "-serial", "chardev:con",
            "-qmp", f"unix:{self.qmp_path},server=on,wait=off",
            "-virtfs", "local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap",
            "-device", "qemu-xhci,id=xhci",
            "-chardev", f"serial,id=s1,path={lines['16550'].port_path}", "-serial", "chardev:s1",
        ]
        wiring = {adapter["chardev"]: adapter["line"] for adapter in ADAPTERS.values()}
        for chardev, line in wiring.items():
            command += ["-chardev", f"serial,id={chardev},path={lines[line].port_path}"]
        command += ["-device", ",".join(f"{key}={value}" for key, value in
                                        self.adapter_properties("usb0").items())]
        self.booted_at = time.monotonic()
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT)
        pump(self.process.stdout, self.console)

    def boot(self):
        if not self.console.wait(r"^@@hil-agent$", self.rig.args.boot_timeout):
            raise RuntimeError("the guest did not boot to its agent; see console.log")
        self.boot_seconds = time.monotonic() - self.booted_at
        self._connect_qmp()

    def port(self, line):
        return {"16550": "/dev/ttyS1", "ftdi": "/dev/ttyUSB0"}[line]

    def _write(self, text):
        self.process.stdin.write(text.encode())
        self.process.stdin.flush()

    def start(self, command):
        mark = self.console.mark()
        self._write(command + "\n")
        return Command(self.console, mark, self._write)

    def _connect_qmp(self):
        self._qmp = socket.socket(socket.AF_UNIX)
        self._qmp.connect(str(self.qmp_path))
        pump(self._qmp.makefile("rb"), self.qmp_replies)
        self.qmp("qmp_capabilities")

    def qmp(self, execute, **arguments):
        """Sends a QMP command; its reply (or error) as a dict."""
        mark = self.qmp_replies.mark()
        message = {"execute": execute}
        if arguments:
            message["arguments"] = arguments
        self._qmp.sendall(json.dumps(message).encode() + b"\n")
        found = self.qmp_replies.wait(r'"(return|error)"', 10, mark)
        if not found:
            raise RuntimeError(f"no QMP reply to {execute}")
        return json.loads(self.qmp_replies.text(found[0])[0])

    @staticmethod
    def adapter_properties(adapter):
        wiring = ADAPTERS[adapter]
        return {"driver": "usb-serial", "id": adapter, "chardev": wiring["chardev"],
                "bus": "xhci.0", "serial": wiring["serial"]}

    def plug(self, adapter):
        """Plugs an emulated adapter in (device_add); true once QEMU took it."""
        return "return" in self.qmp("device_add", **self.adapter_properties(adapter))

    def unplug(self, adapter):
        """Pulls an emulated adapter (device_del); true once QEMU reports it gone."""
        mark = self.qmp_replies.mark()
        return ("return" in self.qmp("device_del", id=adapter) and
                self.wait_event("DEVICE_DELETED", 10, mark) is not None)

    def wait_event(self, name, timeout, start):
        return self.qmp_replies.wait(f'"event": "{name}"', timeout, start)

    def shut_down(self):
        try:
            self._write("\n")
            self.process.wait(20)
        except (subprocess.TimeoutExpired, BrokenPipeError):
            self.process.kill()
            self.process.wait()


class HostRunner:
    """The same commands run on this machine against the lines' pseudo-terminals."""

    def __init__(self, lines):
        self.lines = lines

    def port(self, line):
        return self.lines[line].port_path

    def start(self, command):
        output = Lines()
        process = subprocess.Popen(["/bin/sh", "-c", command + "; echo @@hil-rc=$?"],
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL,
                                   env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
        pump(process.stdout, output)

        def send(text):
            process.stdin.write(text.encode())
            process.stdin.flush()
        return Command(output, 0, send)


class Rig:
    """What a case works with: the place our programs run, the lines, the simulators, the
    programs' paths, and the verdict it builds up."""

    def __init__(self, args):
        self.args = args
        build = pathlib.Path(args.build).resolve()
        self.bin = {
            "devsim": build / "bin/ovrin-devsim",
            "pkg": build / "bin/ovrin-pkg",
            "demo": build / "bin/ovrin-demo",
            "guest": build / "tests/hil/hil_guest",
            "comports": build / "bin/ovrin-comports",
        }
        # What makes /dev/com<n> in the guest, and the udev rule it installs there.
        self.com_links = HERE / "guest" / "com-links.sh"
        self.com_rule = HERE.parents[1] / "tools/comports/60-ovrin-comports.rules.in"
        # Under the build tree, not /tmp: the guest has a /tmp of its own and sees this folder
        # at the same path through the read-only host tree (self.folders).
        self.work = build / "hil" / ("pty" if args.on_pty else "vm")
        shutil.rmtree(self.work, ignore_errors=True)
        self.work.mkdir(parents=True)
        self.guest_dir = build / "hil" / "guest"
        # What the guest must see at the same paths as here, whatever it mounts (a tmpfs over
        # /tmp, say): this checkout, and the build tree when it lies elsewhere.
        checkout = HERE.parents[1]
        self.folders = [checkout] + ([] if build.is_relative_to(checkout) else [build])
        self.lines = {name: Line(name) for name in ("16550", "ftdi", "ftdi2")}
        self.on_pty = args.on_pty
        self.runner = None
        self.devices = {}
        self.case_name = ""
        self.commands = []
        self.checks = []
        self.figures = {}

    def boot(self):
        if self.on_pty:
            self.runner = HostRunner(self.lines)
            return
        self.runner = GuestMachine(self, self.lines)
        self.runner.boot()

    # --- for the cases -------------------------------------------------------------------------

    def port(self, line):
        return self.runner.port(line)

    def device(self, line, *switches):
        """The simulator for this case on `line` (one is started on every line: the FTDI lines
        must be read at all times, or the whole machine stops)."""
        self.devices[line].stop()
        self.devices[line] = Device(self, self.lines[line], list(switches))
        return self.devices[line]

    def run(self, command):
        started = self.runner.start(command)
        self.commands.append(started)
        return started

    def guest(self, *words):
        return " ".join([str(self.bin["guest"]), *map(str, words)])

    def check(self, what, ok, detail=""):
        self.checks.append((what, bool(ok), detail))
        return bool(ok)

    def figure(self, name, value):
        self.figures[name] = value

    def package(self, kind, frames, size):
        """A package made by ovrin-pkg, and the image it holds."""
        path = self.work / f"{self.case_name}.pkg"
        subprocess.run([str(self.bin["pkg"]), "make", "--type", kind, "--frames",
                        f"{frames}:{size}", str(path)], check=True, stdout=subprocess.DEVNULL)
        image = self.work / f"{self.case_name}-image.bin"
        subprocess.run([str(self.bin["pkg"]), "image", str(path), str(image)], check=True,
                       stdout=subprocess.DEVNULL)
        return path, image.read_bytes()

    def settle(self):
        """Ends a case: the lines take bytes again, every program the case started has ended
        (the simulators still reading meanwhile, as the FTDI lines need), the simulators stop."""
        for line in self.lines.values():
            line.resume()
        stuck = [command for command in self.commands if command.end(SETTLE_PATIENCE) is None]
        for device in self.devices.values():
            device.stop()
        self.commands = []
        if stuck:
            raise RigBroken(f"a program of {self.case_name} did not end within "
                            f"{SETTLE_PATIENCE} s of its case")

    # --- running -------------------------------------------------------------------------------

    def run_case(self, case):
        self.case_name = case.name
        self.commands = []
        self.checks = []
        self.figures = {}
        self.devices = {name: Device(self, line, []) for name, line in self.lines.items()}
        started = time.monotonic()
        verdict = None
        try:
            verdict = case.run(self)
        except Exception as error:  # a broken case is reported, the run goes on
            self.check("case ran to its end", False, repr(error))
        finally:
            self.settle()
        seconds = time.monotonic() - started
        if verdict is None:
            verdict = "PASS" if self.checks and all(ok for _, ok, _ in self.checks) else "FAIL"
        return {"name": case.name, "verdict": verdict, "seconds": seconds,
                "checks": list(self.checks), "figures": dict(self.figures)}


def report(results, boot_seconds, total_seconds, on_pty, out):
    where = "pseudo-terminals on this machine" if on_pty else "QEMU guest, real drivers"
    print(f"\nhil: {len(results)} cases on {where}", file=out)
    if boot_seconds is not None:
        print(f"hil: boot to the guest's agent {boot_seconds:.1f} s", file=out)
    for result in results:
        print(f"\n[{result['verdict']}] {result['name']} ({result['seconds']:.1f} s)", file=out)
        for what, ok, detail in result["checks"]:
            print(f"    {'ok  ' if ok else 'FAIL'} {what}" + (f": {detail}" if detail else ""),
                  file=out)
        for name, value in result["figures"].items():
            print(f"    figure {name} = {value}", file=out)
    counts = {}
    for result in results:
        counts[result["verdict"]] = counts.get(result["verdict"], 0) + 1
    summary = ", ".join(f"{count} {verdict}" for verdict, count in sorted(counts.items()))
    print(f"\nhil: {summary}; whole run {total_seconds:.0f} s", file=out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True, help="the build tree (build/dev)")
    parser.add_argument("--on-pty", action="store_true",
                        help="run the cases here on pseudo-terminals, without the guest")
    parser.add_argument("--case", action="append", default=[],
                        help="run only this case (repeatable)")
    parser.add_argument("--boot-timeout", type=float, default=90)
    args = parser.parse_args()

    started = time.monotonic()
    rig = Rig(args)
    chosen = [case for case in cases.ALL
              if (not args.case or case.name in args.case) and (case.on_pty or not args.on_pty)]
    results = []
    try:
        rig.boot()
    except (RuntimeError, OSError) as error:
        print(f"hil: {error}", file=sys.stderr)
        if isinstance(rig.runner, GuestMachine):
            rig.runner.shut_down()
        return 1
    try:
        for case in chosen:
            print(f"hil: {case.name} ...", flush=True)
            results.append(rig.run_case(case))
            print(f"hil: {case.name}: {results[-1]['verdict']}", flush=True)
    except RigBroken as error:
        print(f"hil: {error}; the remaining cases were not run", flush=True)
        results.append({"name": rig.case_name, "verdict": "FAIL", "seconds": 0,
                        "checks": [(str(error), False, "")], "figures": {}})
    finally:
        if isinstance(rig.runner, GuestMachine):
            rig.runner.shut_down()
    boot = None if args.on_pty else rig.runner.boot_seconds
    total = time.monotonic() - started
    with open(rig.work / "report.txt", "w") as saved:
        report(results, boot, total, args.on_pty, saved)
    report(results, boot, total, args.on_pty, sys.stdout)
    json.dump(results, open(rig.work / "report.json", "w"), indent=1)
    return 0 if all(result["verdict"] in ("PASS", "NOT SHOWN") for result in results) else 1


if __name__ == "__main__":
    sys.exit(main())
