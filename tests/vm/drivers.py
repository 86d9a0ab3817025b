#!/usr/bin/python3
"""The line through the kernel's own serial drivers, in a virtual machine.

    drivers.py [--arch arm64 --controller PLCSIM] SOURCE BUILD [CASE...]

Boots Debian's kernel in QEMU and runs in it, as an operator would, the program of the plain build
BUILD on a virtual X server (tests/vm/guest.py, one case per boot), with a root read-only over 9p
and a memory layer over it, and the log on a virtio console.

amd64 (the default): this machine's own kernel and root, KVM where /dev/kvm can run the guest,
else TCG; the console on the virtio console, so that ttyS0 stays free.

    16550    ttyS0 a 16550 whose far end is the simulated controller on a host pseudo-terminal
    console  ttyS0 the kernel's console, nothing else: port 1 refused, nothing sent on the UART
    usb      no 16550; QEMU's FTDI adapter on an xHCI controller, unplugged and plugged again
             through QEMU's monitor while the guest waits, mid-answer and between requests
    suites   the project's own CTest suites, only when named

arm64: a board (QEMU's virt, a Cortex-A57, under TCG) with Debian's arm64 kernel, whose console
is its own UART, the PL011 ttyAMA0, as on a panel PC; BUILD is an arm64 build, and PLCSIM a
simulated controller that runs here. The root is made of Debian's arm64 packages, unpacked (the
few steps of their maintainer scripts that the program needs done here), so that everything in
the guest runs natively. The cases 16550 (on PCI, the 8250_pci driver), console (no 16550: port 1
has no UART, the board's is the console) and usb; in every one, the board's UART carries nothing
of the program's. Then three boards where port 1 fails, for the error's advice alone (no X
server): ttyS0-console (two 16550s on PCI, the first the console), ttyAMA0-free (the console on
the virtio console only, no 16550), no-ttyS (8250.nr_uarts=0). The suites, which under TCG take
longer than the other cases together, run only when named; their emulator (qemu-user, named by
the arm64 build) is a script that runs each test natively.

Every case by default. What each case saw is printed; the status is 0 when every case passed. The
initramfs (busybox and the modules the guest needs, from Debian's busybox-static and
linux-image-ARCH), and for arm64 the kernel and the root, are made afresh in a temporary folder,
which goes when this ends.
"""
import argparse
import glob
import json
import os
import pwd
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import uuid

CASES = {"amd64": ("16550", "console", "usb"),
         "arm64": ("16550", "console", "usb", "ttyS0-console", "ttyAMA0-free", "no-ttyS")}
# The boards whose port 1 fails, for the advice of the error alone (guest.py's ADVICE): QEMU's
# devices and the kernel's console and parameters.
BOARDS = {
    # Two 16550s on PCI, the first the console.
    "ttyS0-console": (["-device", "pci-serial-2x"], "ttyS0 console=hvc0"),
    # The board's UART free, the ttyS devices without one.
    "ttyAMA0-free": ([], "hvc0"),
    # No ttyS devices at all.
    "no-ttyS": ([], "ttyAMA0 console=hvc0 8250.nr_uarts=0"),
}
# Run only when named: on arm64 the suites take longer under TCG than the other cases together, and
# on amd64 they are the same suites that CI runs on this machine's kernel already, minutes that a
# two-core CI run does not have.
NAMED_ONLY = {"amd64": ("suites",), "arm64": ("suites",)}
# For one boot, whatever the case: under TCG on two cores the slowest (the suites, or the USB
# case) takes under two minutes on amd64, under three on arm64; the suites on arm64 under ten.
BOOT_LIMIT_S = 900
# A kernel under KVM prints its first line within a fraction of a second.
KVM_PROBE_S = 5
MODULES = ("virtio_pci", "virtio_console", "9pnet_virtio", "9p", "overlay", "xhci_pci",
           "ftdi_sio")
# apt's downloads go to this process's own temporary folder, which apt's own user may not enter.
SANDBOX = pwd.getpwuid(os.getuid()).pw_name
# What the arm64 guest runs: guest.py's programs (python3 with the accessibility bus's client, a
# virtual X server, a window manager, xdotool, xprop, stty) and the program's libraries and font.
# dash, coreutils, libc-bin and base-passwd are essential, which no package names as a
# dependency.
ARM64_ROOT = ("dash", "coreutils", "libc-bin", "base-passwd", "python3", "python3-gi",
              "python3-pyatspi", "at-spi2-core", "dbus-daemon", "dbus-bin",
              "dbus-session-bus-common", "xvfb", "openbox", "x11-utils", "xdotool",
              "libqt6widgets6", "qt6-qpa-plugins", "fonts-nanum-coding",
              "fontconfig-config")
# What the suites need besides: Qt Test, CTest, the shells and tools of their scripts (awk, cmp
# and diff among them, essential packages that no package names), the locale sources and gzip,
# through which localedef reads their character maps, lupdate of the translations' tests and the
# toolkit's own Korean of the language's tests, and a desktop's fonts for the on-screen tests.
ARM64_SUITES = ("libqt6test6", "cmake", "bash", "util-linux", "grep", "sed", "mawk", "diffutils",
                "findutils", "xauth", "xclip", "locales", "gzip", "qt6-l10n-tools",
                "qt6-translations-l10n", "fonts-noto-core", "fonts-noto-mono", "fonts-noto-cjk",
                "fonts-dejavu-core", "fonts-freefont-ttf", "fonts-urw-base35",
                "fonts-droid-fallback", "fonts-unfonts-core")
# The arm64 build's tests name qemu-user as their emulator (cmake/toolchain-arm64.cmake); on the
# board they run natively.
EMULATOR = """#!/bin/sh
[ "$1" = -L ] && shift 2
exec "$@"
"""


def kernel():
    """Debian's newest kernel image here, its version, and where its modules lie."""
    def by_number(path):
        return [int(t) if t.isdigit() else t for t in re.split(r"(\d+)", path)]

    images = sorted(glob.glob("/boot/vmlinuz-*"), key=by_number)
    if not images:
        raise SystemExit("drivers: no /boot/vmlinuz-*: install linux-image-amd64")
    image = images[-1]
    return image, image[len("/boot/vmlinuz-"):], "/"


def fetch(folder, packages, arch):
    """Debian's packages of `arch`, fetched through apt from this machine's sources and unpacked
    into `folder`."""
    debs = os.path.join(folder, "debs")
    os.makedirs(debs, exist_ok=True)
    subprocess.run(["apt-get", "-q", "-o", "APT::Sandbox::User=" + SANDBOX, "download"]
                   + [f"{p}:{arch}" for p in packages], cwd=debs, check=True,
                   stdout=subprocess.DEVNULL)
    for name in os.listdir(debs):
        subprocess.run(["dpkg-deb", "-x", os.path.join(debs, name), folder], check=True)
    shutil.rmtree(debs)


def arm64_kernel(folder):
    """Debian's arm64 kernel unpacked in `folder`: its image, its version, where its modules lie
    (their dependencies found here, by depmod), and an arm64 busybox."""
    depends = subprocess.run(["apt-cache", "depends", "linux-image-arm64:arm64"], check=True,
                             capture_output=True, text=True).stdout
    image = re.search(r"Depends: (linux-image-\S+?)(:arm64)?$", depends, re.M).group(1)
    fetch(folder, [image, "busybox-static"], "arm64")
    version = image[len("linux-image-"):]
    subprocess.run(["depmod", "-b", folder, version], check=True)
    return os.path.join(folder, "boot", "vmlinuz-" + version), version, folder


def arm64_root(folder, packages):
    """A root of Debian's arm64 packages for the guest, `packages` and what they depend on, as apt
    resolves them for an empty arm64 system from this machine's sources, unpacked. Of their
    maintainer scripts only what the program, guest.py and the suites need is done: the system's
    users and groups, a machine ID for the session bus, awk, fontconfig's choices, the font cache
    (its files are the same for every 64-bit little-endian machine, so this machine's fc-cache
    makes them) and the settings schemas that the accessibility bus's launcher reads."""
    state = os.path.join(folder, "apt")
    archives = os.path.join(state, "cache", "archives")
    os.makedirs(os.path.join(archives, "partial"))
    open(os.path.join(state, "status"), "w").close()
    subprocess.run(
        ["apt-get", "-q", "-y", "--download-only", "--no-install-recommends",
         "-o", "APT::Architecture=arm64", "-o", "APT::Architectures::=arm64",
         "-o", f"Dir::State::status={state}/status", "-o", f"Dir::Cache={state}/cache",
         "-o", f"Dir::State::extended_states={state}/extended_states",
         "-o", "Debug::NoLocking=1", "-o", "APT::Sandbox::User=" + SANDBOX, "install"]
        + list(packages),
        check=True, stdout=subprocess.DEVNULL)
    root = os.path.join(folder, "root")
    debs = sorted(glob.glob(os.path.join(archives, "*.deb")))
    for deb in debs:
        subprocess.run(["dpkg-deb", "-x", deb, root], check=True)
    shutil.rmtree(state)
    for mount_point in ("proc", "sys", "dev", "run", "tmp", "root"):
        os.makedirs(os.path.join(root, mount_point), exist_ok=True)
    for table in ("passwd", "group"):
        shutil.copy(os.path.join(root, f"usr/share/base-passwd/{table}.master"),
                    os.path.join(root, "etc", table))
    with open(os.path.join(root, "etc/machine-id"), "w") as f:
        f.write(uuid.uuid4().hex + "\n")
    emulator = os.path.join(root, "usr/bin/qemu-aarch64-static")
    with open(emulator, "w") as f:
        f.write(EMULATOR)
    os.chmod(emulator, 0o755)
    # awk, which mawk's maintainer script names as an alternative.
    os.symlink("mawk", os.path.join(root, "usr/bin/awk"))
    # fontconfig-config's choices, which its maintainer script makes from Debian's defaults: slight
    # hinting and no bitmap fonts. Without them the glyphs' widths are not those of a Debian system.
    for choice in ("10-hinting-slight.conf", "70-no-bitmaps.conf"):
        link = os.path.join(root, "etc/fonts/conf.d", choice)
        if not os.path.lexists(link):
            os.symlink("/usr/share/fontconfig/conf.avail/" + choice, link)
    subprocess.run(["fc-cache", "--sysroot", root], check=True)
    subprocess.run(["glib-compile-schemas", os.path.join(root, "usr/share/glib-2.0/schemas")],
                   check=True)
    return root, len(debs)


def accelerator(image):
    """KVM where /dev/kvm can run the guest, else TCG. Some hosts (nested ones among them) offer
    a /dev/kvm whose guests never get past the boot loader's hand-over: the kernel is booted once
    to see whether it starts."""
    if not os.access("/dev/kvm", os.R_OK | os.W_OK):
        return "tcg"
    probe = subprocess.Popen(
        ["qemu-system-x86_64", "-nodefaults", "-no-user-config", "-display", "none", "-no-reboot",
         "-accel", "kvm", "-cpu", "host", "-m", "256", "-kernel", image,
         "-append", "console=ttyS0 earlyprintk=ttyS0 panic=-1", "-serial", "stdio"],
        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    seen = b""
    deadline = time.monotonic() + KVM_PROBE_S
    while b"Linux version" not in seen and time.monotonic() < deadline:
        if select.select([probe.stdout], [], [], 0.1)[0]:
            chunk = os.read(probe.stdout.fileno(), 4096)
            if not chunk:
                break
            seen += chunk
    probe.kill()
    probe.wait()
    return "kvm" if b"Linux version" in seen else "tcg"


def cpio_entry(name, mode, data=b""):
    """One member of a cpio archive in the "newc" form, the one the kernel unpacks."""
    name_bytes = name.encode() + b"\0"
    fields = [0, mode, 0, 0, 1, 0, len(data), 0, 0, 0, 0, len(name_bytes), 0]
    header = b"070701" + b"".join(b"%08X" % f for f in fields)
    pad = lambda n: b"\0" * (-n % 4)  # noqa: E731
    return header + name_bytes + pad(len(header) + len(name_bytes)) + data + pad(len(data))


def make_initramfs(folder, version, modules, busybox, init):
    """busybox, /init and the modules with what they depend on, in their order of loading."""
    order = []
    for module in MODULES:
        shown = subprocess.run(["modprobe", "-d", modules, "-S", version, "--show-depends", module],
                               check=True, capture_output=True, text=True).stdout
        for line in shown.splitlines():
            words = line.split()
            if words[0] == "insmod" and words[1] not in order:
                order.append(words[1])
    members = [cpio_entry(d, 0o40755) for d in ("bin", "dev", "proc", "sys", "modules")]
    with open(busybox, "rb") as f:
        members.append(cpio_entry("bin/busybox", 0o100755, f.read()))
    for applet in ("sh", "mount", "insmod", "mkdir", "chroot", "sed", "cat", "cut", "echo", "ln",
                   "poweroff", "sync"):
        members.append(cpio_entry("bin/" + applet, 0o120777, b"busybox"))
    with open(init, "rb") as f:
        members.append(cpio_entry("init", 0o100755, f.read()))
    for path in order:
        with open(path, "rb") as f:
            members.append(cpio_entry("modules/" + os.path.basename(path), 0o100644, f.read()))
    names = "\n".join(os.path.basename(p) for p in order) + "\n"
    members.append(cpio_entry("modules/order", 0o100644, names.encode()))
    members.append(cpio_entry("TRAILER!!!", 0))
    path = os.path.join(folder, "initramfs.cpio")
    with open(path, "wb") as f:
        f.write(b"".join(members))
    return path


class Controller:
    """The simulated controller on a host pseudo-terminal, as the far end of a guest's line."""

    def __init__(self, plcsim, link, args):
        self.process = subprocess.Popen([plcsim, "--link", link, "--commands"] + args,
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.path = self.process.stdout.readline().strip()
        if not self.path:
            raise RuntimeError("plcsim did not start: " + " ".join(args))

    def tell(self, command, answer):
        """Gives plcsim one of its commands (plcsim --commands) and checks its answer."""
        self.process.stdin.write(command + "\n")
        self.process.stdin.flush()
        told = self.process.stdout.readline().strip()
        if told != answer:
            raise RuntimeError(f"plcsim, told {command!r}: {told!r}")

    def stop(self):
        self.process.terminate()
        self.process.wait(10)


class Monitor:
    """QEMU's machine protocol (QMP) on a Unix socket."""

    def __init__(self, path):
        self.socket = socket.socket(socket.AF_UNIX)
        for _ in range(200):
            try:
                self.socket.connect(path)
                break
            except (FileNotFoundError, ConnectionRefusedError):
                time.sleep(0.05)
        self.file = self.socket.makefile("rw")
        self.events = []
        self.read()  # the greeting
        self.command("qmp_capabilities")

    def read(self):
        line = self.file.readline()
        if not line:
            raise RuntimeError("QEMU's monitor closed")
        return json.loads(line)

    def command(self, name, **arguments):
        self.file.write(json.dumps({"execute": name, "arguments": arguments}) + "\n")
        self.file.flush()
        while True:
            reply = self.read()
            if "event" in reply:
                self.events.append(reply)
            elif "error" in reply:
                raise RuntimeError(f"{name}: {reply['error']['desc']}")
            else:
                return reply["return"]

    def wait_event(self, name, device, limit_s=30):
        deadline = time.monotonic() + limit_s
        while time.monotonic() < deadline:
            if any(e["event"] == name and e.get("data", {}).get("device") == device
                   for e in self.events):
                return
            self.socket.settimeout(max(0.01, deadline - time.monotonic()))
            try:
                self.events.append(self.read())
            except socket.timeout:
                pass
            finally:
                self.socket.settimeout(None)
        raise RuntimeError(f"no {name} for {device}")


class Adapter:
    """QEMU's FTDI adapter on the guest's xHCI controller, each plug with a controller of its own
    on a fresh host pseudo-terminal."""

    def __init__(self, monitor, plcsim, folder):
        self.monitor, self.plcsim, self.folder = monitor, plcsim, folder
        self.plugs = 0
        self.controller = None

    def plug(self, args):
        self.plugs += 1
        chardev = f"adapter{self.plugs}"
        self.controller = Controller(self.plcsim, os.path.join(self.folder, chardev), args)
        self.monitor.command("chardev-add", id=chardev, backend={
            "type": "serial", "data": {"device": self.controller.path}})
        self.monitor.command("device_add", driver="usb-serial", id="adapter", bus="xhci.0",
                             chardev=chardev)

    def unplug(self):
        self.monitor.events.clear()
        self.monitor.command("device_del", id="adapter")
        self.monitor.wait_event("DEVICE_DELETED", "adapter")
        self.monitor.command("chardev-remove", id=f"adapter{self.plugs}")
        self.controller.stop()
        self.controller = None


class Setup:
    """What every boot shares: the architecture, the accelerator, the kernel, the initramfs, the
    guest's root, the checkout, the build the guest runs, and a simulated controller that runs
    here."""

    def __init__(self, arch, accel, image, initramfs, root, source, build, plcsim):
        self.arch, self.accel, self.image, self.initramfs = arch, accel, image, initramfs
        self.root, self.source, self.build, self.plcsim = root, source, build, plcsim


def machine(case, folder, setup):
    """QEMU's command line for one case, and the controllers it needs on the host first."""
    console = "hvc0"
    controllers = []
    devices = []
    uart = "isa-serial" if setup.arch == "amd64" else "pci-serial"
    if case == "16550":
        # Slow enough that the guest can look at the line while the answer comes.
        controllers.append(Controller(setup.plcsim, os.path.join(folder, "ttyPLC"),
                                      ["--trickle", "150"]))
        devices += ["-chardev", f"serial,id=uart,path={controllers[0].path}",
                    "-device", f"{uart},chardev=uart"]
    elif case == "console" and setup.arch == "amd64":
        devices += ["-chardev", f"file,id=uart,path={os.path.join(folder, 'uart.out')}",
                    "-device", "isa-serial,chardev=uart"]
        console = "ttyS0 console=hvc0"
    elif case == "usb":
        devices += ["-device", "qemu-xhci,id=xhci"]
    if setup.arch == "amd64":
        board = ["qemu-system-x86_64", "-accel", setup.accel,
                 "-cpu", "host" if setup.accel == "kvm" else "max"]
    else:
        # A Cortex-A57 boots in a third of the time of "max", whose pointer authentication
        # costs much under TCG. The board's PL011 is the console in every case.
        board = ["qemu-system-aarch64", "-M", "virt", "-accel", "tcg", "-cpu", "cortex-a57",
                 "-chardev", f"file,id=board,path={os.path.join(folder, 'uart.out')}",
                 "-serial", "chardev:board"]
        console = "ttyAMA0 console=hvc0"
        if case in BOARDS:
            devices += BOARDS[case][0]
            console = BOARDS[case][1]
    append = (f"console={console} panic=-1 loglevel=4 plclink.case={case} "
              f"plclink.source={setup.source} plclink.build={setup.build}")
    command = board + [
        "-nodefaults", "-no-user-config", "-display", "none", "-no-reboot", "-smp", "2",
        "-m", "2048", "-kernel", setup.image, "-initrd", setup.initramfs, "-append", append,
        "-fsdev",
        f"local,id=host,path={setup.root},security_model=none,readonly=on,multidevs=remap",
        "-device", "virtio-9p-pci,fsdev=host,mount_tag=host",
        # The checkout and its build once more, wherever they lie: the guest's /tmp is its own.
        "-fsdev",
        f"local,id=source,path={setup.source},security_model=none,readonly=on,multidevs=remap",
        "-device", "virtio-9p-pci,fsdev=source,mount_tag=source",
        "-fsdev",
        f"local,id=build,path={setup.build},security_model=none,readonly=on,multidevs=remap",
        "-device", "virtio-9p-pci,fsdev=build,mount_tag=build",
        "-device", "virtio-serial-pci",
        "-chardev", "stdio,id=console,signal=off", "-device", "virtconsole,chardev=console",
        "-chardev", f"socket,id=control,path={os.path.join(folder, 'control')},server=on,wait=off",
        "-device", "virtserialport,chardev=control,name=plclink.control",
        "-qmp", f"unix:{os.path.join(folder, 'qmp')},server=on,wait=off",
    ] + devices
    return command, controllers


def serve(control, adapter, controllers):
    """Answers one line of the guest's case on the control port: plug ARGS..., unplug, babble N
    (the line's controller sends N characters unasked), reading HOW (at-once, at-line-speed,
    nothing: how the controller reads the line)."""
    words = control.readline().split()
    if not words:
        return False
    try:
        if words[0] == "plug":
            adapter.plug(words[1:])
        elif words[0] == "unplug":
            adapter.unplug()
        elif words[0] == "babble":
            (adapter.controller or controllers[0]).tell(f"babble {int(words[1])}",
                                                        f"babbled {int(words[1])}")
        elif words[0] == "reading":
            (adapter.controller or controllers[0]).tell(" ".join(words), " ".join(words))
        else:
            raise RuntimeError("unknown request " + words[0])
        control.write("done\n")
    except RuntimeError as e:
        control.write(f"failed {e}\n")
    control.flush()
    return True


def run(case, folder, setup):
    """Boots the guest for one case; its status, the boot's and the case's times."""
    command, controllers = machine(case, folder, setup)
    began = time.monotonic()
    qemu = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT)
    monitor = Monitor(os.path.join(folder, "qmp"))
    adapter = Adapter(monitor, setup.plcsim, folder)
    if case == "usb":
        adapter.plug([])
    control_socket = socket.socket(socket.AF_UNIX)
    control_socket.connect(os.path.join(folder, "control"))
    control = control_socket.makefile("rw")
    status, up = None, None
    pending = b""
    try:
        while qemu.poll() is None or pending:
            if time.monotonic() - began > BOOT_LIMIT_S:
                print(f"[{case}] FAIL: not done within {BOOT_LIMIT_S} s")
                break
            ready, _, _ = select.select([qemu.stdout, control_socket], [], [], 1)
            if control_socket in ready and not serve(control, adapter, controllers):
                control_socket.close()
                control_socket = socket.socket()  # never ready again
            if qemu.stdout not in ready:
                continue
            chunk = os.read(qemu.stdout.fileno(), 65536)
            if not chunk:
                break
            pending += chunk
            *lines, pending = pending.split(b"\n")
            for raw in lines:
                line = raw.decode(errors="replace").rstrip("\r")
                print(f"[{case}] {line}", flush=True)
                if line.startswith("plclink-vm: up") and up is None:
                    up = time.monotonic() - began
                if line.startswith("plclink-vm: exit "):
                    status = int(line.split()[-1])
    finally:
        if qemu.poll() is None:
            qemu.kill()
        qemu.wait()
        for controller in controllers:
            controller.stop()
        if adapter.controller:
            adapter.controller.stop()
    uart = os.path.join(folder, "uart.out")
    if os.path.exists(uart):
        status = status if status else check_uart(case, uart)
    return status, up, time.monotonic() - began


def check_uart(case, path):
    """The console's UART carries the kernel's messages and not a byte of a request."""
    with open(path, "rb") as f:
        sent = f.read()
    enq = b"\x05" in sent
    print(f"[{case}] the console's UART carried {len(sent)} bytes, ENQ among them: {enq}")
    if enq:
        print(f"[{case}] FAIL: a request was written to the console: " + repr(sent[-200:]))
        return 1
    return 0


def main():
    parser = argparse.ArgumentParser(description="The line through the kernel's serial drivers.")
    parser.add_argument("--arch", choices=sorted(CASES), default="amd64")
    parser.add_argument("--controller", help="a simulated controller that runs here "
                        "(default: BUILD's, which must then be of this machine)")
    parser.add_argument("source")
    parser.add_argument("build")
    parser.add_argument("cases", nargs="*", metavar="CASE")
    args = parser.parse_args()
    known = CASES[args.arch] + NAMED_ONLY[args.arch]
    if set(args.cases) - set(known):
        parser.error(f"the cases on {args.arch} are " + ", ".join(known))
    source, build = os.path.abspath(args.source), os.path.abspath(args.build)
    plcsim = os.path.abspath(args.controller or os.path.join(build, "tools/plcsim/plcsim"))
    results = []
    with tempfile.TemporaryDirectory(prefix="plclink-vm-") as folder:
        began = time.monotonic()
        if args.arch == "amd64":
            image, version, modules = kernel()
            busybox, root, accel = "/bin/busybox", "/", accelerator(image)
        else:
            image, version, modules = arm64_kernel(os.path.join(folder, "kernel"))
            busybox, accel = os.path.join(modules, "bin/busybox"), "tcg"
            wanted = ARM64_ROOT + (ARM64_SUITES if "suites" in args.cases else ())
            root, packages = arm64_root(folder, wanted)
            print(f"drivers: a root of {packages} arm64 packages made in "
                  f"{time.monotonic() - began:.1f} s", flush=True)
        print(f"drivers: kernel {version} under {accel.upper()}", flush=True)
        initramfs = make_initramfs(folder, version, modules, busybox,
                                   os.path.join(source, "tests/vm/init"))
        setup = Setup(args.arch, accel, image, initramfs, root, source, build, plcsim)
        for case in args.cases or CASES[args.arch]:
            case_folder = os.path.join(folder, case)
            os.mkdir(case_folder)
            results.append((case,) + run(case, case_folder, setup))
    for case, status, up, took in results:
        verdict = "passed" if status == 0 else f"FAILED ({status})"
        boot = f"{up:.1f} s" if up is not None else "never"
        print(f"drivers: {case:8} {verdict}, up after {boot}, {took:.1f} s in all")
    return 0 if all(r[1] == 0 for r in results) else 1


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    sys.exit(main())
