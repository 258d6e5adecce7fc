"""USB devices without USB: a private mount namespace whose /sys/bus and /sys/devices are tmpfs
mounts holding fixture entries in the kernel's formats.

A holder process made by `unshare -m` mounts the two tmpfs and writes every fixture file; it
checks first that it is not in the machine's own mount namespace and writes nowhere but under
its own mounts. Entries of /sys/bus/usb/devices link into /sys/devices as the kernel's do, so a
uevent's DEVPATH names a device directory ("/sys" + DEVPATH). Every snippet run inside checks
first that it runs in the namespace made here. The machine's /sys is never written.
"""

import base64
import json
import os
import subprocess
import sys

# The controller every fixture bus hangs off, as on a PCI host.
CONTROLLER = "/devices/pci0000:00/0000:00:14.0"

# Refuses to go on unless this process is in the namespace whose inode the harness passed.
PRELUDE = """\
import os as _os
_expected = int(_os.environ["ZELKOR_MNTNS_INODE"])
if _os.stat("/proc/self/ns/mnt").st_ino != _expected or _expected == int(_os.environ["ZELKOR_HOST_MNTNS_INODE"]):
    raise SystemExit("refusing to run outside the test's own mount namespace")
del _os, _expected
"""

# The holder: mounts, then serves one JSON request a line (op and arguments), answering "ok" or
# "error: ..." a line, until its input closes.
HOLDER = """\
import base64, ctypes, json, os, shutil, sys
if os.stat("/proc/self/ns/mnt").st_ino == int(os.environ["ZELKOR_HOST_MNTNS_INODE"]):
    raise SystemExit("refusing to run outside the test's own mount namespace")
libc = ctypes.CDLL(None, use_errno=True)
for target in ("/sys/bus", "/sys/devices"):
    if libc.mount(b"zelkor-usb", target.encode(), b"tmpfs", 0, b"mode=0755") != 0:
        raise SystemExit(f"cannot mount a tmpfs on {target}: {os.strerror(ctypes.get_errno())}")
if sys.argv[1] == "usb":
    os.makedirs("/sys/bus/usb/devices")

ROOTS = ("/sys/bus/", "/sys/devices/")

# The path and the real place of its directory (links followed) both lie under the mounts.
def inside(path):
    path = os.path.normpath(path)
    if not path.startswith(ROOTS) or not (os.path.realpath(os.path.dirname(path)) + "/").startswith(ROOTS):
        raise ValueError(f"{path} is outside the fixture mounts")
    return path

def write(path, data):
    path = inside(path)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(base64.b64decode(data))

def write_files(directory, files):
    for name, data in files.items():
        write(os.path.join(directory, name), data)

def symlink(target, path):
    path = inside(path)
    inside(os.path.join(os.path.dirname(path), target))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    os.symlink(target, path)

def remove(path):
    path = inside(path)
    if os.path.isdir(path) and not os.path.islink(path):
        shutil.rmtree(path)
    else:
        os.unlink(path)

OPS = {
    "write": write,
    "write_files": write_files,
    "symlink": symlink,
    "remove": remove,
    "mkdir": lambda path: os.makedirs(inside(path), exist_ok=True),
    "mkfifo": lambda path: os.mkfifo(inside(path)),
    "chmod": lambda path, mode: os.chmod(inside(path), mode),
}
print("ready", flush=True)
for line in iter(sys.stdin.readline, ""):
    request = json.loads(line)
    try:
        OPS[request.pop("op")](**request)
        print("ok", flush=True)
    except Exception as error:
        print(f"error: {error!r}", flush=True)
"""


class MountNamespaceUnavailable(Exception):
    pass


def _bus_of(name):
    return int(name[3:]) if name.startswith("usb") else int(name.split("-", 1)[0])


def device_path(name):
    """The DEVPATH of the entry `name`: root hub usbB, device B-P[.P...], interface B-P[...]:C.I
    (B-0:C.I for a root hub's)."""
    bus = _bus_of(name)
    chain = [f"usb{bus}"]
    if not name.startswith("usb"):
        device, _, interface = name.partition(":")
        ports = device.split("-", 1)[1].split(".")
        # A root hub's own interfaces (1-0:1.0) hang off the hub itself.
        if ports != ["0"]:
            chain += [f"{bus}-" + ".".join(ports[:i + 1]) for i in range(len(ports))]
        if interface:
            chain.append(name)
    return "/".join([CONTROLLER, *chain])


def _text(value):
    return value if isinstance(value, bytes) else str(value).encode()


class UsbWorld:
    """The namespace and its fixture tree; `usb_subsystem=False` leaves /sys/bus without usb, as
    on a kernel without USB support."""

    def __init__(self, usb_subsystem=True):
        self._host_inode = os.stat("/proc/self/ns/mnt").st_ino
        self._next_devnum = {}
        env = dict(os.environ, ZELKOR_HOST_MNTNS_INODE=str(self._host_inode))
        try:
            self._holder = subprocess.Popen(
                ["unshare", "-m", "--propagation", "private", "--", sys.executable, "-c", HOLDER,
                 "usb" if usb_subsystem else "none"],
                env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        except OSError as error:
            raise MountNamespaceUnavailable(f"unshare cannot be run: {error}") from error
        if self._holder.stdout.readline() != "ready\n":
            self._holder.stdin.close()
            reason = self._holder.stderr.read().strip()
            self._holder.wait()
            raise MountNamespaceUnavailable(f"a private mount namespace cannot be made here: {reason}")
        self.inode = os.stat(f"/proc/{self._holder.pid}/ns/mnt").st_ino

    def _request(self, op, **arguments):
        self._holder.stdin.write(json.dumps({"op": op, **arguments}) + "\n")
        self._holder.stdin.flush()
        reply = self._holder.stdout.readline()
        if reply != "ok\n":
            raise RuntimeError(f"fixture {op} {arguments}: {reply.strip() or 'the holder is gone'}")

    # Raw operations, on absolute paths under /sys/bus or /sys/devices only.
    def write(self, path, data):
        self._request("write", path=path, data=base64.b64encode(_text(data)).decode())

    def symlink(self, target, path):
        self._request("symlink", target=target, path=path)

    def mkdir(self, path):
        self._request("mkdir", path=path)

    def mkfifo(self, path):
        self._request("mkfifo", path=path)

    def chmod(self, path, mode):
        self._request("chmod", path=path, mode=mode)

    def remove(self, path):
        self._request("remove", path=path)

    def add_device(self, name, vendor, product, *, busnum=None, devnum=None, device_class=0, subclass=0,
                   protocol=0, bcd_device=0x0100, usb_version=(2, 0), speed="480", manufacturer=None,
                   product_string=None, serial=None, files=None):
        """A device directory in the kernel's formats and its /sys/bus/usb/devices/`name` link.

        The strings (str, or bytes for text that is not UTF-8) are written with the kernel's one
        "\\n" and only when given. `files` replaces whole files (str or bytes, exact content) or,
        with None, leaves a file out. Returns the DEVPATH."""
        busnum = _bus_of(name) if busnum is None else busnum
        if devnum is None:
            devnum = self._next_devnum.get(busnum, 1)
        self._next_devnum[busnum] = max(self._next_devnum.get(busnum, 1), devnum) + 1
        devpath = "0" if name.startswith("usb") else name.split("-", 1)[1]
        content = {
            "uevent": (f"MAJOR=189\nMINOR={(busnum - 1) * 128 + devnum - 1}\n"
                       f"DEVNAME=bus/usb/{busnum:03d}/{devnum:03d}\n"
                       f"DEVTYPE=usb_device\nDRIVER=usb\nPRODUCT={vendor:x}/{product:x}/{bcd_device:x}\n"
                       f"TYPE={device_class}/{subclass}/{protocol}\nBUSNUM={busnum:03d}\nDEVNUM={devnum:03d}\n"),
            "busnum": f"{busnum}\n",
            "devnum": f"{devnum}\n",
            "devpath": f"{devpath}\n",
            "idVendor": f"{vendor:04x}\n",
            "idProduct": f"{product:04x}\n",
            "bcdDevice": f"{bcd_device:04x}\n",
            "version": f"{usb_version[0]:2x}.{usb_version[1]:02x}\n",
            "bDeviceClass": f"{device_class:02x}\n",
            "bDeviceSubClass": f"{subclass:02x}\n",
            "bDeviceProtocol": f"{protocol:02x}\n",
            "bNumInterfaces": f"{1:2d}\n",
            "bConfigurationValue": "1\n",
            "speed": f"{speed}\n",
        }
        for file, value in (("manufacturer", manufacturer), ("product", product_string), ("serial", serial)):
            if value is not None:
                content[file] = _text(value) + b"\n"
        for file, value in (files or {}).items():
            if value is None:
                content.pop(file, None)
            else:
                content[file] = value
        return self._add_entry(name, content)

    def add_interface(self, name, interface_class=0xff):
        """An interface entry such as 1-2:1.0: listed beside the devices, never a device."""
        return self._add_entry(name, {
            "uevent": f"DEVTYPE=usb_interface\nINTERFACE={interface_class}/0/0\n",
            "bInterfaceClass": f"{interface_class:02x}\n",
            "bInterfaceNumber": "00\n",
        })

    def _add_entry(self, name, content):
        devpath = device_path(name)
        self.mkdir("/sys" + devpath)
        self._request("write_files", directory="/sys" + devpath,
                      files={file: base64.b64encode(_text(value)).decode() for file, value in content.items()})
        self.symlink("../../.." + devpath, f"/sys/bus/usb/devices/{name}")
        return devpath

    def remove_device(self, name):
        """Unplugs `name`: its link and its directory (with what hangs below it) go."""
        self.remove(f"/sys/bus/usb/devices/{name}")
        self.remove("/sys" + device_path(name))

    def _env(self, env):
        full = dict(os.environ, ZELKOR_MNTNS_INODE=str(self.inode), ZELKOR_HOST_MNTNS_INODE=str(self._host_inode))
        full.update(env or {})
        return full

    def _command(self, argv, drop_caps):
        command = ["nsenter", "-t", str(self._holder.pid), "-m", f"--wd={os.getcwd()}", "--"]
        if drop_caps:
            dropped = ",".join(f"-{cap}" for cap in drop_caps)
            command += ["setpriv", f"--inh-caps={dropped}", f"--bounding-set={dropped}"]
        return command + list(argv)

    def run(self, argv, drop_caps=(), timeout=60, env=None):
        """Runs `argv` inside; `drop_caps` (such as ("dac_override",)) takes capabilities away."""
        return subprocess.run(self._command(argv, drop_caps), env=self._env(env), capture_output=True, text=True,
                              timeout=timeout)

    def run_python(self, code, drop_caps=(), timeout=60, env=None):
        return self.run([sys.executable, "-c", PRELUDE + code], drop_caps=drop_caps, timeout=timeout, env=env)

    def popen_python(self, code, env=None, **kwargs):
        """Starts `code` inside in the background; the caller ends it."""
        return subprocess.Popen(self._command([sys.executable, "-c", PRELUDE + code], ()), env=self._env(env),
                                **kwargs)

    def close(self):
        if self._holder.poll() is None:
            self._holder.stdin.close()
            try:
                self._holder.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self._holder.kill()
                self._holder.wait()
        for stream in (self._holder.stdout, self._holder.stderr):
            stream.close()
