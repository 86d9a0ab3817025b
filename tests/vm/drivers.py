#!/usr/bin/python3
"""The line through the kernel's own serial drivers, in a virtual machine.

    drivers.py SOURCE BUILD [CASE...]

Boots Debian's kernel in QEMU (KVM where /dev/kvm can run the guest, else TCG) with the host's root
read-only over 9p and a memory layer over it, the console on a virtio console so that ttyS0 stays
free, and runs in it, as an operator would, the program of the plain build BUILD on a virtual X
server (tests/vm/guest.py, one case per boot):

    16550    ttyS0 a 16550 whose far end is the simulated controller on a host pseudo-terminal
    console  ttyS0 the kernel's console, nothing else: port 1 refused, nothing sent on the UART
    usb      no 16550; QEMU's FTDI adapter on an xHCI controller, unplugged and plugged again
             through QEMU's monitor while the guest waits, mid-answer and between requests
    suites   the project's own CTest suites

Every case by default. What each case saw is printed; the status is 0 when every case passed. The
initramfs (busybox and the modules the guest needs, from Debian's busybox-static and
linux-image-amd64) is made afresh in a temporary folder, which goes when this ends.
"""
import glob
import json
import os
import re
import select
import signal
import socket
import subprocess
import sys
import tempfile
import time

CASES = ("16550", "console", "usb", "suites")
# For one boot, whatever the case: under TCG on two cores the slowest (the suites, or the USB
# case) takes under two minutes.
BOOT_LIMIT_S = 420
# A kernel under KVM prints its first line within a fraction of a second.
KVM_PROBE_S = 5
MODULES = ("virtio_pci", "virtio_console", "9pnet_virtio", "9p", "overlay", "xhci_pci",
           "ftdi_sio")


def kernel():
    """Debian's newest kernel image here, and its version."""
    def by_number(path):
        return [int(t) if t.isdigit() else t for t in re.split(r"(\d+)", path)]

    images = sorted(glob.glob("/boot/vmlinuz-*"), key=by_number)
    if not images:
        raise SystemExit("drivers: no /boot/vmlinuz-*: install linux-image-amd64")
    image = images[-1]
    return image, image[len("/boot/vmlinuz-"):]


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


def make_initramfs(folder, version, init):
    """busybox, /init and the modules with what they depend on, in their order of loading."""
    order = []
    for module in MODULES:
        shown = subprocess.run(["modprobe", "-S", version, "--show-depends", module],
                               check=True, capture_output=True, text=True).stdout
        for line in shown.splitlines():
            words = line.split()
            if words[0] == "insmod" and words[1] not in order:
                order.append(words[1])
    members = [cpio_entry(d, 0o40755) for d in ("bin", "dev", "proc", "sys", "modules")]
    with open("/bin/busybox", "rb") as f:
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
        self.process = subprocess.Popen([plcsim, "--link", link] + args, stdout=subprocess.PIPE,
                                        text=True)
        self.path = self.process.stdout.readline().strip()
        if not self.path:
            raise RuntimeError("plcsim did not start: " + " ".join(args))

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


def machine(case, folder, accel, image, initramfs, source, build):
    """QEMU's command line for one case, and the controllers it needs on the host first."""
    plcsim = os.path.join(build, "tools/plcsim/plcsim")
    console = "hvc0"
    controllers = []
    devices = []
    if case == "16550":
        # Slow enough that the guest can look at the line while the answer comes.
        controllers.append(Controller(plcsim, os.path.join(folder, "ttyPLC"), ["--trickle", "150"]))
        devices += ["-chardev", f"serial,id=uart,path={controllers[0].path}",
                    "-device", "isa-serial,chardev=uart"]
    elif case == "console":
        devices += ["-chardev", f"file,id=uart,path={os.path.join(folder, 'uart.out')}",
                    "-device", "isa-serial,chardev=uart"]
        console = "ttyS0 console=hvc0"
    elif case == "usb":
        devices += ["-device", "qemu-xhci,id=xhci"]
    append = (f"console={console} panic=-1 loglevel=4 plclink.case={case} "
              f"plclink.source={source} plclink.build={build}")
    command = [
        "qemu-system-x86_64", "-nodefaults", "-no-user-config", "-display", "none", "-no-reboot",
        "-accel", accel, "-cpu", "host" if accel == "kvm" else "max", "-smp", "2", "-m", "2048",
        "-kernel", image, "-initrd", initramfs, "-append", append,
        "-fsdev", "local,id=host,path=/,security_model=none,readonly=on,multidevs=remap",
        "-device", "virtio-9p-pci,fsdev=host,mount_tag=host",
        # The checkout and its build once more, wherever they lie: the guest's /tmp is its own.
        "-fsdev", f"local,id=source,path={source},security_model=none,readonly=on,multidevs=remap",
        "-device", "virtio-9p-pci,fsdev=source,mount_tag=source",
        "-fsdev", f"local,id=build,path={build},security_model=none,readonly=on,multidevs=remap",
        "-device", "virtio-9p-pci,fsdev=build,mount_tag=build",
        "-device", "virtio-serial-pci",
        "-chardev", "stdio,id=console,signal=off", "-device", "virtconsole,chardev=console",
        "-chardev", f"socket,id=control,path={os.path.join(folder, 'control')},server=on,wait=off",
        "-device", "virtserialport,chardev=control,name=plclink.control",
        "-qmp", f"unix:{os.path.join(folder, 'qmp')},server=on,wait=off",
    ] + devices
    return command, controllers


def serve(control, adapter):
    """Answers one line of the guest's case on the control port: plug ARGS..., unplug."""
    words = control.readline().split()
    if not words:
        return False
    try:
        if words[0] == "plug":
            adapter.plug(words[1:])
        elif words[0] == "unplug":
            adapter.unplug()
        else:
            raise RuntimeError("unknown request " + words[0])
        control.write("done\n")
    except RuntimeError as e:
        control.write(f"failed {e}\n")
    control.flush()
    return True


def run(case, folder, accel, image, initramfs, source, build):
    """Boots the guest for one case; its status, the boot's and the case's times."""
    command, controllers = machine(case, folder, accel, image, initramfs, source, build)
    began = time.monotonic()
    qemu = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT)
    monitor = Monitor(os.path.join(folder, "qmp"))
    adapter = Adapter(monitor, os.path.join(build, "tools/plcsim/plcsim"), folder)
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
            if control_socket in ready and not serve(control, adapter):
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
    if case == "console":
        status = status if status else check_uart(os.path.join(folder, "uart.out"))
    return status, up, time.monotonic() - began


def check_uart(path):
    """The console's UART carries the kernel's messages and not a byte of a request."""
    with open(path, "rb") as f:
        sent = f.read()
    enq = b"\x05" in sent
    print(f"[console] the console's UART carried {len(sent)} bytes, ENQ among them: {enq}")
    if enq:
        print("[console] FAIL: a request was written to the console: " + repr(sent[-200:]))
        return 1
    return 0


def main():
    source, build = (os.path.abspath(a) for a in sys.argv[1:3])
    cases = sys.argv[3:] or CASES
    image, version = kernel()
    accel = accelerator(image)
    print(f"drivers: kernel {version} under {accel.upper()}", flush=True)
    results = []
    with tempfile.TemporaryDirectory(prefix="plclink-vm-") as folder:
        initramfs = make_initramfs(folder, version, os.path.join(source, "tests/vm/init"))
        for case in cases:
            case_folder = os.path.join(folder, case)
            os.mkdir(case_folder)
            results.append((case,) + run(case, case_folder, accel, image, initramfs, source,
                                         build))
    for case, status, up, took in results:
        verdict = "passed" if status == 0 else f"FAILED ({status})"
        boot = f"{up:.1f} s" if up is not None else "never"
        print(f"drivers: {case:8} {verdict}, up after {boot}, {took:.1f} s in all")
    return 0 if all(r[1] == 0 for r in results) else 1


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    sys.exit(main())
