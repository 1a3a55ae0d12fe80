"""The rig's cases, in the order they run in one boot. Each is a function of the rig that starts
the simulators it needs (rig.device), runs our programs where the rig runs them (rig.run), and
records checks and figures; a case that returns a verdict ("NOT SHOWN") overrides the checks.
To add one, write a function and decorate it with @case; `on_pty=False` keeps it to the guest.
"""

import re
import time

ALL = []

# hil_guest prints what the operator is told with its line breaks as \n.
NO_RESPOND = "message: No Respond\\n Please Retry Again"
UPDATE_SUCCESS = " Update Success\\n"

# Bounds, each far from what is expected, so that a case fails instead of hanging the run.
UPDATE_TIMEOUT = 120          # a whole update of 40 small frames takes about 4 s (Joystick 9 s)
SILENCE_BOUND = 55            # about 40 s after the frame would have left the line (3 s here)
SILENCE_GIVE_UP = 65
CLOSE_BOUND = 5               # "within a second or two", not the driver's 30 s closing wait
CLOSE_PATIENCE = 40           # long enough to measure the 30 s wait when it is there
UNPLUG_MESSAGE_BOUND = 5      # the hang-up ends the transfer at once
REPLUG_PATIENCE = 30
LINK_PATIENCE = 35            # the guest waits 30 s for a COM link; it takes well under a second
ADAPTER_SERIAL = "OVRIN-A-0001"  # usb0's USB serial number, and its look-alike's


class Case:
    def __init__(self, name, run, on_pty):
        self.name = name
        self.run = run
        self.on_pty = on_pty


def case(name, on_pty=True):
    def register(run):
        ALL.append(Case(name, run, on_pty))
        return run
    return register


# --- reading what happened ---------------------------------------------------------------------

def facts(command, key):
    """Values of `key=` on the program's "hil" lines, in order."""
    found = []
    for line in command.lines():
        match = re.search(rf'\b{key}=("([^"]*)"|\S+)', line)
        if line.startswith("hil ") and match:
            found.append(match.group(2) if match.group(2) is not None else match.group(1))
    return found


def device_events(device, kind):
    """The simulator's log lines of one kind as dicts of their fields."""
    events = []
    for line in device.log.text():
        if line.startswith(kind + " "):
            events.append(dict(re.findall(r"(\S+?)=(\S+)", line)))
    return events


def ended(rig, command, timeout, what="the program ended with status 0"):
    end = command.end(timeout)
    rig.check(what, end is not None and end[1] == 0,
              "" if end else f"not within {timeout} s")
    return end


def check_speeds_and_image(rig, device, image, announce_speed, frame_speed, transfer="0"):
    announces = [a for a in device_events(device, "announce") if a["transfer"] == transfer]
    frames = [f for f in device_events(device, "frame") if f["transfer"] == transfer]
    announce_speeds = sorted({int(a["speed"]) for a in announces})
    frame_speeds = sorted({int(f["speed"]) for f in frames})
    if announce_speed is None:
        rig.check("no announce (the type is never announced)", not announces, f"{announces}")
    else:
        rig.check(f"announce seen at {announce_speed} bit/s on the host side",
                  announce_speeds == [announce_speed], f"seen {announce_speeds}")
    rig.check(f"every frame seen at {frame_speed} bit/s on the host side",
              frame_speeds == [frame_speed], f"seen {frame_speeds} over {len(frames)} frames")
    received = device.received()
    rig.check("the device received the image byte for byte", received == image,
              f"{len(received)} of {len(image)} bytes")
    rig.figure("speeds seen", f"announce {announce_speeds}, frames {frame_speeds}")
    return frames


def check_told_nothing_then_complete(rig, command):
    rig.check("the operator is told of no failure", not facts(command, "told"),
              "; ".join(facts(command, "told")))
    outcomes = facts(command, "outcome")
    rig.check("the update completed", outcomes[-1:] == ["complete"], f"{outcomes}")


def frames_image(count, size):
    """The image hil_guest sends: frames of `size` bytes after their 16-bit length, each of its
    own pattern (as the tests' FramesOfLengths makes them)."""
    image = bytearray()
    for seed in range(1, count + 1):
        image += size.to_bytes(2, "big")
        state = seed & 0xFF
        for _ in range(size):
            state = (state * 1103515245 + 12345) & 0xFFFFFFFF
            image.append((state >> 16) & 0xFF)
    return bytes(image)


def worker_update(rig, line, kind, frames, size, announce_speed, frame_speed):
    device = rig.device(line)
    image = frames_image(frames, size)
    command = rig.run(rig.guest("update", rig.port(line), kind, frames, size,
                                UPDATE_TIMEOUT * 1000))
    ended(rig, command, UPDATE_TIMEOUT + 10)
    check_told_nothing_then_complete(rig, command)
    return device, check_speeds_and_image(rig, device, image, announce_speed, frame_speed)


# --- the cases ---------------------------------------------------------------------------------

@case("keyboard-16550")
def keyboard_16550(rig):
    """A whole Keyboard update over the 8250 driver."""
    worker_update(rig, "16550", "keyboard", 40, 256, 9600, 57600)


@case("keyboard-ftdi")
def keyboard_ftdi(rig):
    """A whole Keyboard update over usbserial/ftdi_sio."""
    worker_update(rig, "ftdi", "keyboard", 40, 256, 9600, 57600)


@case("joystick-ftdi")
def joystick_ftdi(rig):
    """A Joystick update: no announce; the port set to 9600 bit/s, closed, re-opened 5 s later,
    the frames at 9600 bit/s."""
    command_started = time.monotonic()
    device, frames = worker_update(rig, "ftdi", "joystick", 40, 256, None, 9600)
    transfer = device.wait(r"^transfer-start transfer=0", 0)
    if transfer:
        rig.figure("program start to first frame", f"{transfer[1] - command_started:.2f} s")


@case("dialog-ftdi")
def dialog_ftdi(rig):
    """The updater's own dialog on the offscreen platform, driven as ovrin-demo --drive drives
    it, through the FTDI driver."""
    device = rig.device("ftdi")
    package, image = rig.package("keyboard", 40, 256)
    command = rig.run(f"{rig.bin['demo']} --port {rig.port('ftdi')} --drive {package} "
                      "2>/dev/null")
    ended(rig, command, UPDATE_TIMEOUT)
    said = [line for line in command.lines() if line.startswith("Message:")]
    rig.check('the operator is told " Update Success"',
              said == ['Message: " Update Success'], f"{said}")
    check_speeds_and_image(rig, device, image, 9600, 57600)
    rig.figure("dialog run", f"{time.monotonic() - command.started_at:.1f} s")


@case("low-latency")
def low_latency(rig):
    """The port in low-latency mode while the updater holds it: ftdi_sio's latency timer reads
    1 ms, the 8250 keeps the flag; once it closes, the port is as it was found. The driver's
    defaults are put back first."""
    for line in ("ftdi", "16550"):
        command = rig.run(rig.guest("low-latency", rig.port(line)))
        ended(rig, command, 30, f"{line}: the program ended with status 0")
        states = {}
        for text in command.lines():
            words = text.split()
            if len(words) > 2 and words[0] == "hil":
                states[words[1]] = " ".join(w for w in words[2:] if not w.startswith("t="))
        rig.figure(f"{line} before / open / after", f"{states}")
        if rig.on_pty:
            continue
        if line == "ftdi":
            rig.check("ftdi_sio's latency_timer reads 1 while the port is open",
                      "latency_timer=1" in states.get("open", ""), states.get("open", ""))
        rig.check(f"{line}: low-latency flag set while the port is open",
                  "low_latency=1" in states.get("open", ""), states.get("open", ""))
        rig.check(f"{line}: the port is left as it was found once closed",
                  states.get("closed") == states.get("before"), states.get("closed", ""))
    if rig.on_pty:
        return "NOT SHOWN"  # a pseudo-terminal has no low-latency mode and no latency timer


@case("exclusive")
def exclusive(rig):
    """While the updater holds the port: a non-root program gets EBUSY, a second updater run by
    root is kept out by the lock."""
    for line in ("16550", "ftdi"):
        command = rig.run(rig.guest("exclusive", rig.port(line)))
        ended(rig, command, 30, f"{line}: the program ended with status 0")
        seen = {}
        for text in command.lines():
            match = re.match(r"hil second-opener=(\S+) (.*) t=", text)
            if match:
                seen[match.group(1)] = match.group(2)
        rig.check(f"{line}: a non-root second opener gets EBUSY",
                  seen.get("nobody") == "errno=EBUSY", seen.get("nobody", "nothing"))
        rig.check(f"{line}: a second updater run by root is refused (sharing violation)",
                  seen.get("root-updater") == "refused error=32", seen.get("root-updater", ""))
        rig.figure(f"{line}: root program without a lock", seen.get("root-plain", "nothing"))


@case("line-pacing")
def line_pacing(rig):
    """What a real line's pace would show (a close that waits for a drain at 9600 bit/s, the
    line's efficiency) cannot be shown here: the emulation does not pace the line."""
    device, frames = worker_update(rig, "16550", "keyboard", 20, 1024, 9600, 57600)
    if len(frames) > 1:
        took = (float(frames[-1]["t"]) - float(frames[0]["t"])) / 1000
        line_time = (len(frames) - 1) * 1026 * 10 / 57600
        rig.figure("frames 1..19 took", f"{took:.3f} s against {line_time:.3f} s of line time "
                   f"at 57600 bit/s")
    return "NOT SHOWN"


# Frames longer than the guest's transmit buffer (4 KiB), so that the line stops while the
# frame's write is still under way.
STALLED_FRAMES = (4, 16384)


def stalled_update(rig, program):
    """An update on the 16550 whose line stops taking bytes once frame 1 has begun."""
    device = rig.device("16550", "--stall-at", "1")
    command = rig.run(program)
    stall = device.wait(r"^stall transfer=0 index=1 held=(\d+)", UPDATE_TIMEOUT)
    rig.check("the line stopped taking bytes mid-frame", stall is not None,
              f"{stall[2].group(1)} of {STALLED_FRAMES[1] + 2} bytes taken" if stall else
              "no stall")
    return device, command, stall


CLOSE_CHECK = (f"the program ended within {CLOSE_BOUND} s of the close (unsent output "
               "discarded, not the driver's 30 s closing wait)")


@case("close-stalled-16550")
def close_stalled(rig):
    """The line stops taking bytes mid-frame, then the updater's dialog is closed: the program
    ends within a second or two, not after the driver's 30 s closing wait."""
    package, _ = rig.package("keyboard", *STALLED_FRAMES)
    _, command, stall = stalled_update(
        rig, rig.guest("dialog-close-on-cue", rig.port("16550"), package) + " 2>/dev/null")
    if not stall or not command.wait(r"^hil waiting-for-cue", 10):
        return None
    cued = time.monotonic()
    command.send("close\n")
    end = command.end(CLOSE_PATIENCE)
    closed = command.wait(r"^hil dialog-closed ms=(\d+)", 0)
    if closed:
        rig.figure("the dialog's close held its UI thread", f"{int(closed[1].group(1)) / 1000:.2f} s")
    if end:
        took = end[0] - cued
        rig.figure("close to program end", f"{took:.2f} s")
        rig.check(CLOSE_CHECK, took <= CLOSE_BOUND, f"{took:.2f} s")
        rig.check("the program ended with status 0", end[1] == 0)
    else:
        rig.figure("close to program end", f"more than {CLOSE_PATIENCE} s")
        rig.check(CLOSE_CHECK, False, f"still running after {CLOSE_PATIENCE} s")


SILENCE_CHECK = (f"the operator is told within {SILENCE_BOUND} s (the silence counted from when "
                 "the frame would have left the line, not from a write that never ends)")


@case("silence-16550")
def silence(rig):
    """A device that stops reading the line mid-frame: " No Respond" within the silence bound."""
    _, command, stall = stalled_update(rig, rig.guest("update", rig.port("16550"), "keyboard",
                                                      *STALLED_FRAMES, SILENCE_GIVE_UP * 1000))
    if not stall:
        return None
    told = command.wait(r'^hil told="', SILENCE_GIVE_UP + 5)
    if told:
        took = told[0] - stall[1]
        rig.figure("stall to message", f"{took:.1f} s")
        rig.check(SILENCE_CHECK, took <= SILENCE_BOUND, f"{took:.1f} s")
        rig.check('the message is " No Respond\\n Please Retry Again"',
                  facts(command, "told")[:1] == [NO_RESPOND], f"{facts(command, 'told')}")
    else:
        rig.figure("stall to message", f"none within {SILENCE_GIVE_UP} s (the program gave up)")
        rig.check(SILENCE_CHECK, False, f"nothing after {SILENCE_GIVE_UP} s")


@case("unplug-ftdi", on_pty=False)
def unplug(rig):
    """The adapter pulled mid-transfer (QMP device_del): " No Respond" at once, no crash, the
    dead port closed; plugged back (device_add), Update again completes on whichever node the
    adapter comes back as."""
    machine = rig.runner
    # Replies 20 ms late: the 200 frames take seconds, so the pull lands mid-transfer however
    # fast the emulated line is.
    device = rig.device("ftdi", "--reply-delay", "20")
    image = frames_image(200, 256)
    command = rig.run(rig.guest("update", rig.port("ftdi"), "keyboard", 200, 256,
                                UPDATE_TIMEOUT * 1000, "replug"))
    if not rig.check("frame 20 reached the device", device.wait(r"^frame transfer=0 index=20 ",
                                                                 UPDATE_TIMEOUT)):
        return None
    mark = machine.qmp_replies.mark()
    pulled = time.monotonic()
    rig.check("device_del accepted", "return" in machine.qmp("device_del", id="usb0"))
    told = command.wait(r'^hil told="', UNPLUG_MESSAGE_BOUND)
    if told:
        rig.figure("unplug to message", f"{(told[0] - pulled) * 1000:.0f} ms")
    rig.check('the operator is told " No Respond\\n Please Retry Again" at once',
              told is not None and facts(command, "told")[:1] == [NO_RESPOND],
              f"{facts(command, 'told')}")
    outcome = command.wait(r"^hil outcome=(\S+) ms=\d+ port-closed=(\S+)", 10)
    rig.check("the dead port is closed", outcome is not None and outcome[1].group(2) == "yes")
    rig.check("the adapter's node went", command.wait(r"^hil unplugged", REPLUG_PATIENCE))
    rig.check("QEMU reported the device gone", machine.wait_event("DEVICE_DELETED", 10, mark))
    rig.check("device_add accepted", machine.plug("usb0"))
    back = command.wait(r"^hil replugged node=(\S+)", REPLUG_PATIENCE)
    rig.check("the adapter came back", back is not None)
    if back:
        rig.figure("came back as", back[1].group(1))
    ended(rig, command, UPDATE_TIMEOUT, "the program ended with status 0 (no crash)")
    rig.check("Update again completed", facts(command, "outcome")[-1:] == ["complete"],
              f"{facts(command, 'outcome')}")
    check_speeds_and_image(rig, device, image, 9600, 57600, transfer="1")


# --- COM numbers: the udev rule and ovrin-comports with the real FTDI driver -------------------

def start_com_links(rig, how):
    """What keeps /dev/com<n> in the guest: the real systemd-udevd with our rule, or mdev."""
    words = [rig.com_links, how, rig.bin["comports"]] + ([rig.com_rule] if how == "udevd" else [])
    ended(rig, rig.run(" ".join(map(str, words))), 60, f"{how} started, calling ovrin-comports")


def check_rule_applied(rig, applied):
    """ovrin-comports list says that nothing applies its rule exactly when neither udevd nor
    mdev is running."""
    listing = rig.run(str(rig.bin["comports"]))
    ended(rig, listing, 30, "ovrin-comports ran")
    said = any("neither udev nor mdev is running" in line for line in listing.lines())
    rig.check("ovrin-comports list says " + ("nothing of udev" if applied else
                                              "that neither udev nor mdev is running"),
              said != applied, " | ".join(listing.lines()))


def link_follows(rig, change, path, target, figure=None):
    """Makes a change (a plug, a pull) while the guest watches /dev until `path` names `target`
    ("none": until nothing is there); the time from the change to what the guest saw is the
    figure, when one is named."""
    command = rig.run(rig.guest("wait-link", path, target))
    if not command.wait(r"^hil watching ", LINK_PATIENCE):
        ended(rig, command, 0, f"the guest watched {path}")
        return
    changed_at = time.monotonic()
    change()
    seen = command.wait(r"^hil link=\S+ target=(\S+)", LINK_PATIENCE)
    ended(rig, command, 10, f"{path} -> {target}" if target != "none" else f"{path} gone")
    if seen and figure:
        rig.figure(figure, f"{(seen[0] - changed_at) * 1000:.0f} ms")


def dialog_run(rig, port, package):
    """The updater's dialog, COM name chosen in its list and resolved as the updater resolves
    it, checked to tell the operator " Update Success": what it reported of its choice (port,
    path, node), or None."""
    command = rig.run(rig.guest("dialog", package, port) + " 2>/dev/null")
    ended(rig, command, UPDATE_TIMEOUT, f"{port}: the dialog ran to its end")
    chosen = command.wait(r"^hil chosen=(\S+) path=(\S+) node=(\S+)", 0)
    told = facts(command, "told")
    rig.check(f'{port}: the operator is told " Update Success"', told == [UPDATE_SUCCESS],
              f"{told}")
    return chosen[1].groups() if chosen else None


def dialog_update(rig, line, port, node, package, image):
    """The dialog's update through `port`: it led to /dev/com<n> -> `node` and the device on
    `line` got the image."""
    device = rig.device(line)
    chosen = dialog_run(rig, port, package)
    number = int(port[3:])
    rig.check(f"{port} in the list led to /dev/com{number} -> {node}",
              chosen == (port, f"/dev/com{number}", node), f"{chosen}")
    check_speeds_and_image(rig, device, image, 9600, 57600)


@case("com-numbers-udevd", on_pty=False)
def com_numbers_udevd(rig):
    """The real systemd-udevd with our rule: the FTDI adapter plugged in becomes COM03 and the
    dialog's COM03 updates the device through it; pulled, its link goes; plugged back while its
    old node is still held open (so it comes back as ttyUSB1), COM03 follows it and the next
    Update reaches the device; a second adapter (another serial number) gets COM04; ovrin-comports
    lists both."""
    machine = rig.runner
    package, image = rig.package("keyboard", 40, 256)
    # Pulled before udevd starts, so that udevd sees it come.
    rig.check("the adapter pulled", machine.unplug("usb0"))
    link_follows(rig, lambda: None, "/dev/ttyUSB0", "none")
    check_rule_applied(rig, False)
    start_com_links(rig, "udevd")
    check_rule_applied(rig, True)

    link_follows(rig, lambda: rig.check("the adapter plugged in", machine.plug("usb0")),
                 "/dev/com3", "ttyUSB0", "plug to /dev/com3 (udevd)")
    dialog_update(rig, "ftdi", "COM03", "ttyUSB0", package, image)

    # Held by the agent's shell across commands. clocal first: the open must not wait for a
    # carrier, whatever settings an earlier program left on the port.
    hold = rig.run("stty -F /dev/ttyUSB0 clocal && exec 3<>/dev/ttyUSB0")
    ended(rig, hold, 10, "/dev/ttyUSB0 held open by the guest's shell")
    link_follows(rig, lambda: rig.check("the adapter pulled again", machine.unplug("usb0")),
                 "/dev/com3", "none", "unplug to /dev/com3 gone (udevd)")
    link_follows(rig, lambda: rig.check("the adapter plugged back", machine.plug("usb0")),
                 "/dev/com3", "ttyUSB1", "replug to /dev/com3 (udevd)")
    dialog_update(rig, "ftdi", "COM03", "ttyUSB1", package, image)

    # ttyUSB0 still held: the second adapter takes the next free node.
    link_follows(rig, lambda: rig.check("the second adapter plugged in", machine.plug("usb1")),
                 "/dev/com4", "ttyUSB2", "second adapter plug to /dev/com4 (udevd)")
    dialog_update(rig, "ftdi2", "COM04", "ttyUSB2", package, image)

    listing = rig.run(str(rig.bin["comports"]))
    ended(rig, listing, 30, "ovrin-comports ran")
    rows = [line.split() for line in listing.lines()]
    for number, node, serial in (("COM03", "ttyUSB1", "OVRIN-A-0001"),
                                 ("COM04", "ttyUSB2", "OVRIN-B-0002")):
        rig.check(f"ovrin-comports lists {number} on /dev/{node}, serial {serial}, plugged in",
                  any(row[:2] == [number, f"/dev/{node}"] and row[-2:] == [serial, "yes"]
                      for row in rows), " | ".join(listing.lines()))

    link_follows(rig, lambda: rig.check("the second adapter pulled", machine.unplug("usb1")),
                 "/dev/com4", "none", "second adapter unplug to /dev/com4 gone (udevd)")
    ended(rig, rig.run("exec 3<&-"), 10, "the old node let go")


@case("com-numbers-lookalikes", on_pty=False)
def com_numbers_lookalikes(rig):
    """Two FTDI adapters with one USB serial number, plugged in at once (usb0 and its look-alike
    usb2 on the second line), under udevd: each gets its own COM number (COM03 and COM05, COM04
    being the second adapter's), the dialog's update through each number reaches its own device
    and not the other, and ovrin-comports lists both. The look-alike's number is forgotten
    afterwards, so that usb0 alone is COM03 again."""
    machine = rig.runner
    package, image = rig.package("keyboard", 40, 256)
    link_follows(rig, lambda: rig.check("the adapter pulled", machine.unplug("usb0")),
                 "/dev/com3", "none")

    def plug_both():
        rig.check("both adapters plugged in at once", machine.plug("usb0") and machine.plug("usb2"))
    link_follows(rig, plug_both, "/dev/com5", "any", "two look-alikes plugged to /dev/com5 (udevd)")
    link_follows(rig, lambda: None, "/dev/com3", "any")

    reached = {}  # port: (the line whose device got the image, the node the port led to)
    for port in ("COM03", "COM05"):
        devices = {line: rig.device(line) for line in ("ftdi", "ftdi2")}
        chosen = dialog_run(rig, port, package)
        got = [line for line, device in devices.items() if device.received() == image]
        untouched = [line for line, device in devices.items() if device.received() == b""]
        rig.check(f"{port}: one device got the image byte for byte, the other not a byte",
                  len(got) == 1 and len(untouched) == 1,
                  f"image on {got}, nothing on {untouched}")
        reached[port] = (got[0] if len(got) == 1 else None, chosen[2] if chosen else None)
    lines_reached = {line for line, _ in reached.values()}
    nodes_reached = {node for _, node in reached.values()}
    rig.check("COM03 and COM05 reach the two devices through two nodes",
              lines_reached == {"ftdi", "ftdi2"} and len(nodes_reached) == 2 and
              None not in nodes_reached, f"{reached}")

    listing = rig.run(str(rig.bin["comports"]))
    ended(rig, listing, 30, "ovrin-comports ran")
    rows = [line.split() for line in listing.lines()]
    listed = sorted(row[0] for row in rows
                    if row[-2:] == [ADAPTER_SERIAL, "yes"] and row[1].startswith("/dev/ttyUSB"))
    rig.check(f"ovrin-comports lists both adapters of serial {ADAPTER_SERIAL} as plugged in",
              listed == ["COM03", "COM05"], " | ".join(listing.lines()))

    twin = next((port for port, (line, _) in reached.items() if line == "ftdi2"), "COM05")
    link_follows(rig, lambda: rig.check("the look-alike pulled", machine.unplug("usb2")),
                 f"/dev/com{int(twin[3:])}", "none")
    ended(rig, rig.run(f"{rig.bin['comports']} forget COM05"), 30, "COM05 forgotten")


@case("com-numbers-mdev", on_pty=False)
def com_numbers_mdev(rig):
    """The same ovrin-comports under busybox mdev instead of udevd (`hotplug --link`: the program
    makes and removes the link itself), keeping its table: the adapter plugged in now is linked
    when mdev starts; pulled, its link goes; plugged in, it is COM03 again and the dialog's COM03
    updates the device."""
    machine = rig.runner
    package, image = rig.package("keyboard", 40, 256)
    start_com_links(rig, "mdev")
    check_rule_applied(rig, True)
    linked = rig.run("readlink /dev/com3")
    ended(rig, linked, 10, "mdev linked the adapter plugged in when it started")
    rig.check("/dev/com3 names a USB serial node", re.fullmatch(r"ttyUSB\d+",
                                                                 "".join(linked.lines())),
              " ".join(linked.lines()))
    link_follows(rig, lambda: rig.check("the adapter pulled", machine.unplug("usb0")),
                 "/dev/com3", "none", "unplug to /dev/com3 gone (mdev)")
    link_follows(rig, lambda: rig.check("the adapter plugged in", machine.plug("usb0")),
                 "/dev/com3", "ttyUSB0", "plug to /dev/com3 (mdev)")
    dialog_update(rig, "ftdi", "COM03", "ttyUSB0", package, image)
