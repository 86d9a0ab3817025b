#!/usr/bin/python3
"""One case of the drivers test, inside its virtual machine (tests/vm/drivers.py boots it).

    guest.py CASE BUILD

Runs the program of the plain build BUILD on a virtual X server as an operator does: xdotool
clicks on the menu and the buttons, at the places the accessibility bus gives, and reads what the
windows show through that bus. Prints what it saw; a failure ends it with the exact text it got.
The host's side of the line is reached through the control port (plclink.control): "plug ARGS"
puts QEMU's USB adapter in, with a simulated controller started with ARGS at its far end,
"unplug" takes it out through QEMU's monitor.
"""
import glob
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from session import Failure, Session, find, limit, wait_for  # noqa: E402


# The displays as a screen reader reads them: the marks by their names, a space either side.
WRITE_ANSWER = "ACK 00WSS ETX"
READ_INT_ANSWER = "ACK 00R0602040000040000 ETX"
WRITE_WAITING = "PLC와 통신 확인중 잠시 기다려주세요."
# The line settings of port 1 as stty reads them while a request runs.
LINE_SETTINGS = ("9600", "cs8", "-parenb", "-cstopb", "-crtscts", "-ixon", "-ixoff",
                 "hupcl")


def expect(what, got, wanted):
    print(f"  {what}: {got}", flush=True)
    if got != wanted:
        raise Failure(f"{what}: got {got!r}, expected {wanted!r}")


def run(*command):
    return subprocess.run(command, capture_output=True, text=True).stdout.strip()


class Host:
    """The host's side of the line, through the control port."""

    def __init__(self):
        ports = [name.split("/")[-2] for name in glob.glob("/sys/class/virtio-ports/*/name")
                 if open(name).read().strip() == "plclink.control"]
        if not ports:
            raise Failure("no control port plclink.control")
        self.port = os.open("/dev/" + ports[0], os.O_RDWR)

    def ask(self, request):
        began = time.monotonic()
        os.write(self.port, (request + "\n").encode())
        reply = b""
        while not reply.endswith(b"\n"):
            reply += os.read(self.port, 4096)
        reply = reply.decode().strip()
        if reply != "done":
            raise Failure(f"the host, asked to {request}: {reply}")
        return time.monotonic() - began


class Operator:
    """The program on the screen, and what an operator does with it."""

    def __init__(self, session, screen, program):
        self.screen = screen
        began = time.monotonic()
        self.process = session.start([program], env=screen.env, name="the program")
        self.app = session.registered(self.process)
        self.started_s = time.monotonic() - began
        Operator.all.append(self)

    def click(self, accessible):
        import pyatspi

        box = accessible.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        self.screen.xdotool("mousemove", "--sync", box.x + box.width // 2,
                            box.y + box.height // 2, "click", "1")

    def showing(self, predicate):
        import pyatspi

        return lambda: find(self.app, lambda o: predicate(o) and o.getState().contains(
            pyatspi.STATE_SHOWING))

    def tree(self):
        """The program's accessible objects, for the log of a failure."""
        import pyatspi

        lines = []

        def walk(o, depth):
            states = [pyatspi.stateToString(s) for s in o.getState().getStates()]
            text = repr(o.queryText().getText(0, -1)) if o.getRoleName() == "text" else ""
            lines.append(f"{'  ' * depth}{o.getRoleName()} {o.name!r} {' '.join(states)} {text}")
            for child in o:
                if child:
                    walk(child, depth + 1)

        walk(self.app, 1)
        return "\n".join(lines)

    def open_menu(self):
        self.click(wait_for("the menu File", self.showing(
            lambda o: o.getRoleName() == "menu item" and o.name == "File")))

    def choose(self, item):
        self.open_menu()
        self.click(wait_for("the menu item " + item, self.showing(
            lambda o: o.getRoleName() == "menu item" and o.name == item)))

    def window(self, title):
        return wait_for("the window " + title, lambda: find(
            self.app, lambda o: o.getRoleName() == "frame" and o.name == title))

    def press(self, window, caption):
        self.click(find(window, lambda o: o.getRoleName() == "push button" and o.name == caption))

    def boxes(self):
        import pyatspi

        return pyatspi.findAllDescendants(
            self.app, lambda o: o.getRoleName() in ("alert", "dialog") and o.name == "에러")

    def error(self):
        """The error box's text, once it is up."""
        box = wait_for("the error box", lambda: self.boxes() and self.boxes()[0])
        label = wait_for("the error box's text", lambda: find(
            box, lambda o: o.getRoleName() == "label" and o.name))
        return box, label.name

    def dismiss(self, box):
        self.click(find(box, lambda o: o.getRoleName() == "push button"))
        wait_for("the error box to go", lambda: not self.boxes())

    def cpu_s(self):
        with open(f"/proc/{self.process.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def open_devices(self):
        found = []
        for fd in glob.glob(f"/proc/{self.process.pid}/fd/*"):
            try:
                target = os.readlink(fd)
            except OSError:
                continue
            if target.startswith("/dev/tty"):
                found.append(target)
        return found

    def quit(self):
        self.choose("종료")
        self.process.wait(limit())


def read_display(window):
    return find(window, lambda o: o.getRoleName() == "text"
                and o.name == "수신 데이터").queryText()


def write_display(window):
    group = find(window, lambda o: o.name == "수신 Form")
    return find(group, lambda o: o.getRoleName() in ("label", "static"))


def ended(shown):
    """An answer complete, or the number of an error."""
    return shown == "ETX" or shown.endswith(" ETX") or shown.isdigit()


def answered(operator, window, caption, answer):
    """Presses the read window's button and waits for the answer; the time it took. The display
    still shows the previous answer, whose ETX ends nothing: the answer is the one that ends
    after the display has changed."""
    text = read_display(window)
    before = text.getText(0, -1)
    changed = []

    def new_answer():
        shown_now = text.getText(0, -1)
        if shown_now != before:
            changed.append(True)
        return changed and ended(shown_now)

    began = time.monotonic()
    operator.press(window, caption)
    wait_for("the answer", new_answer)
    took = time.monotonic() - began
    expect(f"{caption} shows", text.getText(0, -1), answer)
    return took


def babbled_before(operator, window, host, count):
    """Has the controller send `count` characters while the port is closed, then asks the INT
    variables: the display shows their answer alone."""
    if operator.open_devices():
        raise Failure("the port is open before the babble: " + " ".join(operator.open_devices()))
    # Emptied first: an answer like the last one, come between two looks, would not be seen.
    operator.press(window, "화면삭제")
    text = read_display(window)
    wait_for("the display to be empty", lambda: text.getText(0, -1) == "")
    host.ask(f"babble {count}")
    # Time for the characters to reach the driver, as far as the closed port lets them.
    time.sleep(0.5)
    answered(operator, window, "액세스 INT형 변수 읽기", READ_INT_ANSWER)
    print(f"  {count} characters sent while the port was closed: none shown")


def uart():
    """What the 8250 driver tells of ttyS0, its modem lines among it, without opening it."""
    with open("/proc/tty/driver/serial") as f:
        return next(line.strip() for line in f if line.startswith("0:"))


def modem_lines(told):
    """The modem lines raised in what uart() tells, its last field: "RTS|CTS|DTR|DSR|CD"."""
    last = told.split()[-1]
    return set(last.split("|")) if ":" not in last else set()


FRAME_STOPPED = 100000


def sent_count():
    """How many characters the 8250 driver has sent on ttyS0."""
    return int(re.search(r" tx:(\d+)", uart()).group(1))


def stopped_mid_frame(operator, writer, host):
    """A frame of 100,000 characters to a controller that reads at the line's speed, stopped by the
    write window's 종료 once the driver holds what the line has not taken (the host's terminal
    takes some 70,000 characters at once, QEMU's UART sends at once): the port is released at once
    and nothing more goes out."""
    box = find(writer, lambda o: o.getRoleName() == "text" and o.name == "Write Data 0")
    box.queryEditableText().setTextContents("7" * FRAME_STOPPED)
    host.ask("reading at-line-speed")
    before = sent_count()
    operator.press(writer, "직접 변수 개별 쓰기")
    # What the driver takes at once lies in its queue; the rest goes at the line's speed.
    wait_for("the frame to go out", lambda: sent_count() > before + 1000)
    time.sleep(1)
    began = time.monotonic()
    operator.press(writer, "종료")
    wait_for("the port to be released", lambda: not operator.open_devices())
    released_s = time.monotonic() - began
    sent = sent_count() - before
    time.sleep(1)
    after = sent_count() - before
    print(f"  a frame of {FRAME_STOPPED:,} characters stopped by 종료: the port released after "
          f"{released_s:.2f} s, {sent} characters sent, {after} a second later")
    host.ask("reading at-once")
    if after != sent:
        raise Failure(f"the line went on sending after the stop: {sent}, then {after}")
    if sent >= FRAME_STOPPED:
        raise Failure(f"the whole frame went out before the stop ({sent} characters)")
    if released_s > 2:
        raise Failure(f"the port was released {released_s:.2f} s after the stop")


def case_16550(session, screen, program, build):
    print("  ttyS0:", uart())
    before = run("stty", "-F", "/dev/ttyS0", "-g")
    operator = Operator(session, screen, program)
    other_screen = session.screen(window_manager=True)
    second = Operator(session, other_screen, program)
    print(f"  the program up on the screen after {operator.started_s:.1f} s")
    second.choose("읽기")
    second_window = second.window("변수 읽기")
    operator.choose("읽기")
    window = operator.window("변수 읽기")

    # While the ten words come, slowly: the settings on the line and a second opener.
    text = read_display(window)
    operator.press(window, "직접 변수 연속 읽기")
    wait_for("the program to open ttyS0", lambda: "/dev/ttyS0" in operator.open_devices())
    settings = run("stty", "-F", "/dev/ttyS0", "-a")
    print("  stty while the answer comes:", " ".join(settings.split()))
    words = settings.replace(";", " ").split()
    for setting in LINE_SETTINGS:
        if setting not in words:
            raise Failure(f"stty -a: no {setting!r} in {settings!r}")
    during = uart()
    print("  ttyS0 while the answer comes:", during)
    if not {"RTS", "DTR"} <= modem_lines(during):
        raise Failure("DTR and RTS are not raised while the request runs: " + during)
    second.press(second_window, "직접 변수 개별 읽기")
    box, message = second.error()
    print("  the second program's message:", message)
    expect("the second program's display", read_display(second_window).getText(0, -1), "8005")
    second.dismiss(box)
    wait_for("the ten words", lambda: ended(text.getText(0, -1)))
    answer = text.getText(0, -1)
    print("  the ten words:", answer)
    if not (answer.startswith("ACK 00R") and ended(answer)):
        raise Failure(f"the ten words: got {answer!r}")
    if "/dev/ttyS0" in operator.open_devices():
        raise Failure("ttyS0 still open after the answer: " + " ".join(operator.open_devices()))
    after = uart()
    print("  ttyS0 after the answer:", after)
    if {"RTS", "DTR"} & modem_lines(after):
        raise Failure("DTR or RTS still raised after the answer: " + after)

    uart_s = answered(operator, window, "액세스 INT형 변수 읽기", READ_INT_ANSWER)
    host = Host()
    for count in (5, 200):
        babbled_before(operator, window, host, count)
    operator.choose("쓰기")
    writer = operator.window("변수 쓰기")
    operator.press(writer, "직접 변수 개별 쓰기")
    label = write_display(writer)
    wait_for("the write's answer", lambda: label.description == WRITE_ANSWER)
    expect("the write's answer", label.description, WRITE_ANSWER)
    stopped_mid_frame(operator, writer, host)
    second.quit()
    other_screen.stop()
    operator.quit()
    expect("ttyS0's settings after the program ended are those before it",
           run("stty", "-F", "/dev/ttyS0", "-g"), before)

    # The same request on a pseudo-terminal, in this machine: the one figure to compare with.
    link = os.path.join(build, "tests/shell/ttyPLC")
    pty = session.start([os.path.join(build, "tools/plcsim/plcsim"), "--link", link,
                         "--trickle", "150"], stdout=subprocess.PIPE,
                        name="the simulated controller")
    if not pty.stdout.readline():
        pty.wait()
        raise Failure(session.said(pty))
    on_pty = Operator(session, screen, os.path.join(build, "tests/shell/plclink_on_sim"))
    on_pty.choose("읽기")
    pty_s = answered(on_pty, on_pty.window("변수 읽기"), "액세스 INT형 변수 읽기",
                     READ_INT_ANSWER)
    on_pty.quit()
    session.stop(pty)
    print(f"  the INT variables answered in {uart_s:.2f} s through the 16550, "
          f"{pty_s:.2f} s through a pseudo-terminal (the controller sends a character every "
          "0.15 s on both)")


def case_console(session, screen, program, build):
    print("  the console:", run("cat", "/sys/class/tty/console/active"))
    operator = Operator(session, screen, program)
    operator.choose("읽기")
    window = operator.window("변수 읽기")
    operator.press(window, "직접 변수 개별 읽기")
    box, message = operator.error()
    print("  the message:", message)
    expect("the display", read_display(window).getText(0, -1), "68")
    if "system console" not in message:
        raise Failure("the message does not say that ttyS0 is the console: " + message)
    operator.dismiss(box)
    operator.quit()


def plugged(host, args=""):
    host.ask(f"plug {args}".strip())
    wait_for("ttyUSB0", lambda: os.path.exists("/dev/ttyUSB0"))


def unplugged_during(operator, host, writer, moment, after_s):
    """Unplugs the adapter `after_s` after the program began to wait for the answer to the
    first write request; checks what follows."""
    label = write_display(writer)
    operator.press(writer, "직접 변수 개별 쓰기")
    wait_for("the program to wait", lambda: label.description == WRITE_WAITING)
    time.sleep(after_s)
    took = host.ask("unplug")
    print(f"  unplugged {moment}, {after_s} s after the waiting began (the monitor took "
          f"{took:.2f} s)")
    box, message = operator.error()
    print("  the message:", message)
    expect("Label2", label.description, "8020")
    cpu = operator.cpu_s()
    time.sleep(2)
    spent = operator.cpu_s() - cpu
    print(f"  the program's processor time in 2 s with the message up: {spent:.2f} s")
    if spent > 0.5:
        raise Failure(f"the program spins: {spent:.2f} s of processor time in 2 s")
    expect("error boxes up after 2 s", len(operator.boxes()), 1)
    operator.dismiss(box)
    expect("descriptors on a terminal device", operator.open_devices(), [])
    operator.open_menu()
    wait_for("the menu to open", operator.showing(
        lambda o: o.getRoleName() == "menu item" and o.name == "읽기"))
    operator.screen.xdotool("key", "Escape")
    print("  the menu opens")


def case_usb(session, screen, program, build):
    host = Host()
    wait_for("ttyUSB0", lambda: os.path.exists("/dev/ttyUSB0"))
    driver = os.readlink("/sys/class/tty/ttyUSB0/device/driver")
    print("  ttyUSB0's driver:", os.path.basename(driver))
    operator = Operator(session, screen, program)
    operator.choose("쓰기")
    writer = operator.window("변수 쓰기")
    label = write_display(writer)
    operator.press(writer, "직접 변수 개별 쓰기")
    wait_for("the write's answer", lambda: label.description == WRITE_ANSWER)
    expect("the write's answer", label.description, WRITE_ANSWER)
    host.ask("unplug")

    # No answer: the time-out would come a second after the request.
    plugged(host, "--silent")
    unplugged_during(operator, host, writer, "while waiting", 0)
    # A character every 0.7 s: three of the answer's seven have come when the adapter goes. The
    # display shows each only until the next poll, too briefly to be seen from here.
    plugged(host, "--trickle 700")
    unplugged_during(operator, host, writer, "mid-answer", 2.2)

    plugged(host)
    operator.press(writer, "직접 변수 개별 쓰기")
    wait_for("the write's answer", lambda: label.description == WRITE_ANSWER)
    expect("after the re-plug, the write's answer", label.description, WRITE_ANSWER)
    took = host.ask("unplug")
    wait_for("ttyUSB0 to go", lambda: not os.path.exists("/dev/ttyUSB0"))
    print(f"  unplugged between requests (the monitor took {took:.2f} s)")
    time.sleep(2)
    expect("error boxes after an unplug between requests", len(operator.boxes()), 0)
    operator.press(writer, "직접 변수 개별 쓰기")
    box, message = operator.error()
    print("  a request with the adapter out:", message)
    expect("Label2", label.description, "68")
    operator.dismiss(box)
    plugged(host)
    operator.press(writer, "직접 변수 개별 쓰기")
    wait_for("the write's answer", lambda: label.description == WRITE_ANSWER)
    expect("after the second re-plug, the write's answer", label.description, WRITE_ANSWER)
    # The read window last: it comes up over the write window's buttons.
    operator.choose("읽기")
    reader = operator.window("변수 읽기")
    for count in (5, 200):
        babbled_before(operator, reader, host, count)
    operator.quit()


# What port 1's failure tells on each board of drivers.py's BOARDS: "NUMBER DESCRIPTION".
PIN = "; plug in a USB adapter, or pin a device when building: cmake -DPLCLINK_PORT1_DEVICE="
ADVICE = {
    "ttyS0-console": "68 Device unavailable (/dev/ttyS0: this is the system console, which is "
                     "never a port unless pinned; this system's other serial ports are /dev/ttyS1, "
                     "/dev/ttyAMA0" + PIN + "/dev/ttyS1)",
    "ttyAMA0-free": "68 Device unavailable (/dev/ttyS0: Input/output error; no UART stands behind "
                    "this device; this system's serial ports are /dev/ttyAMA0" + PIN +
                    "/dev/ttyAMA0)",
    "no-ttyS": "68 Device unavailable (/dev/ttyS0: No such file or directory; this system's "
               "serial ports are /dev/ttyAMA0 (the system console)" + PIN + "DEVICE)",
}


def case_advice(case, build):
    """Port 1 on this board, opened as the program opens it, by the fault matrix's port probe."""
    print("  the console:", run("cat", "/sys/class/tty/console/active"))
    print("  serial devices:", " ".join(sorted(os.path.basename(p) for p in glob.glob("/dev/ttyS*")
                                                + glob.glob("/dev/ttyAMA*"))))
    told = run(os.path.join(build, "tests/port_probe"), "")
    print("  port 1:", told)
    if told != ADVICE[case]:
        print(f"FAIL ({case}): expected {ADVICE[case]}")
        return 1
    return 0


def case_suites(build):
    began = time.monotonic()
    # All but the screen reader's: on the emulated processor Orca answers each key of the
    # program's later than the toolkit waits for it, as under qemu-user, where it does not run
    # either; the host runs it.
    status = subprocess.run(["ctest", "--test-dir", build, "--output-on-failure", "-j2",
                             "--exclude-regex", "^test_orca$"]).returncode
    print(f"  the suites took {time.monotonic() - began:.1f} s")
    return status


def main():
    case, build = sys.argv[1:3]
    program = os.path.join(build, "src/shell/plclink")
    if case == "suites":
        return case_suites(build)
    if case in ADVICE:
        return case_advice(case, build)
    import gi

    gi.require_version("Atspi", "2.0")
    Operator.all = []
    began = time.monotonic()
    with Session() as session:
        try:
            screen = session.screen(window_manager=True)
            {"16550": case_16550, "console": case_console, "usb": case_usb}[case](
                session, screen, program, build)
        except Failure as failure:
            print(f"FAIL ({case}): {failure}", flush=True)
            for operator in Operator.all:
                if operator.process.poll() is None:
                    print(f"  what the program (PID {operator.process.pid}) shows:\n"
                          f"{operator.tree()}")
            return 1
    print(f"  the {case} case passed in {time.monotonic() - began:.1f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
