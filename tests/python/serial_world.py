"""A fixture world for serial discovery: a private mount namespace of our own in which
/sys/class/tty and /sys/devices are tmpfs trees built from a description, and /dev is a tmpfs
holding only what a test puts there (pty slaves bind-mounted at names such as /dev/ttyUSB0), so
the real listing and open code read fixtures through their real paths.

Nothing of it is visible outside the namespace: the host's /sys and /dev are never written. A
holder process (this file run with --hold under `unshare -m`) makes the mounts and keeps the
namespace alive until close(); snippets and programs run inside it through nsenter, and every
snippet checks first that it is in that namespace and that /dev and the tty class are fixtures.

Trees are lists of devices and ttys:
- device: (path below /sys/devices, subsystem or None, {attribute: text or bytes})
- tty: (name, path of its parent device or None for a virtual tty, {attribute: text or bytes},
  options) with options "vanished" (the class entry points at nothing) and "fifo" (a list of
  attributes made FIFOs, whose reads block until a test writes them).
A tty's uevent defaults to "MAJOR=..\\nMINOR=..\\nDEVNAME=<name>\\n".
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile

# Refuses to go on unless this process is in the world's mount namespace, with fixtures over
# /dev and the tty class.
PRELUDE = """\
import os as _os
def _zelkor_world_guard():
    expected = int(_os.environ["ZELKOR_MNTNS_INODE"])
    tmpfs = set()
    with open("/proc/self/mountinfo") as mounts:
        for line in mounts:
            fields, _, rest = line.partition(" - ")
            point, kind = fields.split()[4], rest.split()[0]
            (tmpfs.add if kind == "tmpfs" else tmpfs.discard)(point)
    if (_os.stat("/proc/self/ns/mnt").st_ino != expected
            or expected == int(_os.environ["ZELKOR_HOST_MNTNS_INODE"])
            or "/dev" not in tmpfs or not tmpfs & {"/sys/class/tty", "/sys/class"}):
        raise SystemExit("refusing to run outside the serial fixture world's private mount namespace")
_zelkor_world_guard()
del _os, _zelkor_world_guard
"""

# A machine with one of each kind of port and each kind of entry the listing must leave out.
_CONTROLLER = "pci0000:00/0000:00:14.0"
_HUB = _CONTROLLER + "/usb1"
_FTDI = _HUB + "/1-1"
_ARDUINO = _HUB + "/1-2"
_PCI_PORT = "pci0000:00/0000:00:1c.0/0000:03:00.0/0000:03:00.0:0/0000:03:00.0:0.0"
_CONSOLE_PORT = "pnp0/00:00/00:00:0/00:00:0.0"
_PLACEHOLDER_PORT = "platform/serial8250/serial8250:0/serial8250:0.1"

STANDARD_DEVICES = [
    ("pci0000:00", None, {}),
    (_CONTROLLER, "pci", {}),
    (_HUB, "usb", {"idVendor": "1d6b\n", "idProduct": "0002\n", "uevent": "DEVTYPE=usb_device\n"}),
    (_FTDI, "usb", {"idVendor": "0403\n", "idProduct": "6001\n", "serial": "A10K5\n", "manufacturer": "FTDI\n",
                    "product": "FT232R USB UART\n", "uevent": "DEVTYPE=usb_device\n"}),
    (_FTDI + "/1-1:1.0", "usb", {"uevent": "DEVTYPE=usb_interface\n"}),
    (_FTDI + "/1-1:1.0/ttyUSB0", "usb-serial", {}),
    (_FTDI + "/1-1:1.0/ttyUSB2", "usb-serial", {}),
    (_FTDI + "/1-1:1.0/ttyUSB10", "usb-serial", {}),
    (_ARDUINO, "usb", {"idVendor": "2341\n", "idProduct": "0043\n", "product": b"Uno\xff\n",
                       "uevent": "DEVTYPE=usb_device\n"}),
    (_ARDUINO + "/1-2:1.0", "usb", {"uevent": "DEVTYPE=usb_interface\n"}),
    ("pci0000:00/0000:00:1c.0", "pci", {}),
    ("pci0000:00/0000:00:1c.0/0000:03:00.0", "pci", {}),
    ("pci0000:00/0000:00:1c.0/0000:03:00.0/0000:03:00.0:0", "serial-base", {}),
    (_PCI_PORT, "serial-base", {}),
    ("pnp0/00:00", "pnp", {}),
    ("pnp0/00:00/00:00:0", "serial-base", {}),
    (_CONSOLE_PORT, "serial-base", {}),
    ("platform/serial8250", "platform", {}),
    ("platform/serial8250/serial8250:0", "serial-base", {}),
    (_PLACEHOLDER_PORT, "serial-base", {}),
    ("platform/fe201000.serial", "amba", {}),
]

STANDARD_TTYS = [
    ("ttyUSB0", _FTDI + "/1-1:1.0/ttyUSB0", {}),
    ("ttyUSB2", _FTDI + "/1-1:1.0/ttyUSB2", {}),
    ("ttyUSB10", _FTDI + "/1-1:1.0/ttyUSB10", {}),
    ("ttyACM0", _ARDUINO + "/1-2:1.0", {}),
    ("ttyS4", _PCI_PORT, {"type": "4\n", "console": "N\n"}),
    ("ttyS0", _CONSOLE_PORT, {"type": "4\n", "console": "Y\n"}),
    ("ttyS1", _PLACEHOLDER_PORT, {"type": "0\n", "console": "N\n"}),
    ("ttyAMA0", "platform/fe201000.serial", {}),
    ("rfcomm0", None, {}),
    ("tty0", None, {}),
    ("console", None, {}),
    ("ptmx", None, {}),
    ("ttyUSB7", _FTDI + "/1-1:1.0/ttyUSB7", {}, {"vanished": True}),
    ("ttyS9", _CONSOLE_PORT, {"uevent": None}),
]

# The listing of the standard world, sorted, as the C++ world test describes each entry.
STANDARD_LISTING = [
    "/dev/rfcomm0 bluetooth",
    "/dev/ttyACM0 usb 2341:0043 -|-|Uno\ufffd",
    "/dev/ttyAMA0 unknown",
    "/dev/ttyS4 pci",
    "/dev/ttyUSB0 usb 0403:6001 A10K5|FTDI|FT232R USB UART",
    "/dev/ttyUSB10 usb 0403:6001 A10K5|FTDI|FT232R USB UART",
    "/dev/ttyUSB2 usb 0403:6001 A10K5|FTDI|FT232R USB UART",
]
STANDARD_PATHS = [line.split()[0] for line in STANDARD_LISTING]

DEVICE_NODES = ("null", "zero", "full", "random", "urandom")


class WorldUnavailable(Exception):
    pass


def _encode(value):
    """Attribute contents travel as JSON text; bytes that are not UTF-8 survive as surrogates."""
    if isinstance(value, bytes):
        return value.decode("utf-8", "surrogateescape")
    return value


def _mntns_inode(pid="self"):
    return os.stat(f"/proc/{pid}/ns/mnt").st_ino


class SerialWorld:
    """`ports` maps a /dev name ("ttyUSB0") to the PtyDevice whose slave is bound there; without
    `class_directory` the world has no /sys/class/tty at all."""

    def __init__(self, devices=STANDARD_DEVICES, ttys=STANDARD_TTYS, ports=None, class_directory=True):
        self._scratch = tempfile.mkdtemp(prefix="zelkor-world-")
        self._holder = None
        spec = {
            "scratch": self._scratch,
            "devices": [[path, subsystem, {k: _encode(v) for k, v in attributes.items()}]
                        for path, subsystem, attributes in devices],
            "ttys": [[tty[0], tty[1], {k: _encode(v) for k, v in tty[2].items()}, tty[3] if len(tty) > 3 else {}]
                     for tty in ttys],
            "nodes": {name: device.path for name, device in (ports or {}).items()},
            "class_directory": class_directory,
        }
        self.host_inode = _mntns_inode()
        env = dict(os.environ, ZELKOR_HOST_MNTNS_INODE=str(self.host_inode))
        try:
            self._holder = subprocess.Popen(
                ["unshare", "--mount", "--propagation", "private", sys.executable, os.path.abspath(__file__),
                 "--hold"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
            self._holder.stdin.write(json.dumps(spec) + "\n")
            self._holder.stdin.flush()
            ready = self._holder.stdout.readline()
        except (OSError, ValueError) as error:
            self.close()
            raise WorldUnavailable(f"no private mount namespace here: {error}") from error
        if ready.strip() != "ready":
            try:
                self._holder.wait(10)
            except subprocess.TimeoutExpired:
                self._holder.kill()
                self._holder.wait()
            reason = self._holder.stderr.read()
            self.close()
            raise WorldUnavailable(f"the serial fixture world cannot be made here: {reason.strip()}")
        self.inode = _mntns_inode(self._holder.pid)

    def _env(self, env):
        full = dict(os.environ)
        full["ZELKOR_MNTNS_INODE"] = str(self.inode)
        full["ZELKOR_HOST_MNTNS_INODE"] = str(self.host_inode)
        full.update(env or {})
        return full

    def _command(self, argv):
        # Entering a mount namespace moves the working directory to its root: keep ours.
        return ["nsenter", "-t", str(self._holder.pid), "-m", f"--wd={os.getcwd()}", "--", *argv]

    def run(self, argv, timeout=60, env=None):
        return subprocess.run(self._command(argv), env=self._env(env), capture_output=True, text=True,
                              timeout=timeout)

    def run_python(self, code, timeout=60, env=None):
        return self.run([sys.executable, "-c", PRELUDE + code], timeout=timeout, env=env)

    def popen_python(self, code, env=None, **kwargs):
        """Starts `code` inside the world in the background; the caller ends it."""
        return subprocess.Popen(self._command([sys.executable, "-c", PRELUDE + code]), env=self._env(env), **kwargs)

    def close(self):
        if self._holder is not None:
            try:
                self._holder.stdin.close()
            except OSError:
                pass
            try:
                self._holder.wait(10)
            except subprocess.TimeoutExpired:
                self._holder.kill()
                self._holder.wait()
            self._holder.stdout.close()
            self._holder.stderr.close()
            self._holder = None
        if self._scratch is not None:
            shutil.rmtree(self._scratch, ignore_errors=True)
            self._scratch = None


# ---- the holder, inside the new mount namespace -------------------------------------------------

def _mount(*args):
    done = subprocess.run(["mount", *args], capture_output=True, text=True)
    if done.returncode != 0:
        raise SystemExit(f"mount {' '.join(args)}: {done.stderr.strip()}")


def _write(path, value):
    with open(path, "wb") as out:
        out.write(value.encode("utf-8", "surrogateescape"))


def _dev_node(name, source):
    """An empty file in the fixture /dev with `source` bind-mounted onto it."""
    target = os.path.join("/dev", name)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    open(target, "w").close()
    _mount("--bind", source, target)


def _make_dev(nodes, scratch):
    # Anything created under the host's /dev would land in the real one: keep what is needed
    # aside first, cover /dev with a tmpfs, then put the kept mounts back.
    kept = os.path.join(scratch, "kept")
    os.makedirs(os.path.join(kept, "pts"))
    _mount("--bind", "/dev/pts", os.path.join(kept, "pts"))
    for name in DEVICE_NODES:
        open(os.path.join(kept, name), "w").close()
        _mount("--bind", f"/dev/{name}", os.path.join(kept, name))
    _mount("-t", "tmpfs", "-o", "mode=755", "zelkor-dev", "/dev")
    os.mkdir("/dev/pts")
    _mount("--move", os.path.join(kept, "pts"), "/dev/pts")
    os.symlink("pts/ptmx", "/dev/ptmx")
    for name in DEVICE_NODES:
        open(f"/dev/{name}", "w").close()
        _mount("--move", os.path.join(kept, name), f"/dev/{name}")
    for link, target in (("fd", "/proc/self/fd"), ("stdin", "/proc/self/fd/0"), ("stdout", "/proc/self/fd/1"),
                         ("stderr", "/proc/self/fd/2")):
        os.symlink(target, f"/dev/{link}")
    for name, source in nodes.items():
        _dev_node(name, source)


def _make_tree(devices, ttys, class_directory):
    _mount("-t", "tmpfs", "zelkor-devices", "/sys/devices")
    if not class_directory:
        _mount("-t", "tmpfs", "zelkor-class", "/sys/class")
        return
    _mount("-t", "tmpfs", "zelkor-tty", "/sys/class/tty")
    for path, subsystem, attributes in devices:
        where = os.path.join("/sys/devices", path)
        os.makedirs(where, exist_ok=True)
        if subsystem:
            os.symlink("../" * (path.count("/") + 2) + "bus/" + subsystem, os.path.join(where, "subsystem"))
        for name, value in attributes.items():
            _write(os.path.join(where, name), value)
    for number, (name, parent, attributes, options) in enumerate(ttys):
        if parent:
            where = os.path.join("/sys/devices", parent, "tty", name)
        else:
            where = os.path.join("/sys/devices/virtual/tty", name)
        link = os.path.join("/sys/class/tty", name)
        os.symlink(os.path.relpath(where, "/sys/class/tty"), link)
        if options.get("vanished"):
            continue
        os.makedirs(where)
        if parent:
            os.symlink("../../../" + os.path.basename(parent), os.path.join(where, "device"))
        attributes = {"uevent": f"MAJOR=188\nMINOR={number}\nDEVNAME={name}\n", **attributes}
        for attribute, value in attributes.items():
            if value is None:
                continue
            if attribute in options.get("fifo", ()):
                os.mkfifo(os.path.join(where, attribute))
            else:
                _write(os.path.join(where, attribute), value)


def _hold():
    if _mntns_inode() == int(os.environ["ZELKOR_HOST_MNTNS_INODE"]):
        raise SystemExit("the holder is not in a mount namespace of its own")
    spec = json.loads(sys.stdin.readline())
    _make_dev(spec["nodes"], spec["scratch"])
    _make_tree(spec["devices"], spec["ttys"], spec["class_directory"])
    print("ready", flush=True)
    sys.stdin.read()  # until the test closes our stdin; the namespace goes with us


if __name__ == "__main__" and sys.argv[1:] == ["--hold"]:
    _hold()
