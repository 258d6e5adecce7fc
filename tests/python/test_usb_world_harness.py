"""The USB fixture harness itself: its guard, its confinement and the shape of its tree."""

import os
import subprocess
import sys

import pytest

import usb_world as harness
from conftest import open_usb_world


def test_guard_refuses_the_machines_own_mount_namespace(usb_world):
    env = {**os.environ, "ZELKOR_MNTNS_INODE": str(usb_world.inode),
           "ZELKOR_HOST_MNTNS_INODE": str(os.stat("/proc/self/ns/mnt").st_ino)}
    outside = subprocess.run([sys.executable, "-c", harness.PRELUDE + "print('ran')"], capture_output=True,
                             text=True, env=env)
    assert outside.returncode != 0 and "refusing" in outside.stderr
    inside = usb_world.run_python("print('ran')")
    assert inside.returncode == 0 and inside.stdout == "ran\n", inside.stderr


def test_the_machines_sys_is_untouched():
    before = sorted(os.listdir("/sys/bus")), os.path.exists("/sys/devices/pci0000:00/0000:00:14.0/usb1")
    world = open_usb_world()
    try:
        world.add_device("1-2", 0x1a2b, 0x3c)
        assert (sorted(os.listdir("/sys/bus")), os.path.exists("/sys/devices/pci0000:00/0000:00:14.0/usb1")) == before
    finally:
        world.close()


@pytest.mark.parametrize("request_outside", [
    lambda w: w.write("/etc/zelkor-fixture", "x"),
    lambda w: w.write("/sys/bus/../kernel/zelkor", "x"),
    lambda w: w.symlink("../../../../etc", "/sys/bus/usb/escape"),
    lambda w: w.remove("/sys/kernel"),
], ids=["absolute", "dot_dot", "link_out", "remove"])
def test_the_holder_writes_only_under_its_mounts(usb_world, request_outside):
    with pytest.raises(RuntimeError, match="outside the fixture mounts"):
        request_outside(usb_world)


def test_entries_link_to_the_directory_their_devpath_names(usb_world):
    devpath = usb_world.add_device("1-2.3", 0x1a2b, 0x3c, devnum=9, serial="S")
    assert devpath == "/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2.3"
    out = usb_world.run_python(
        "import os\n"
        "entry = '/sys/bus/usb/devices/1-2.3'\n"
        "print(os.path.realpath(entry))\n"
        "names = ('idVendor', 'version', 'devpath', 'serial')\n"
        "print(repr(''.join(open(f'{entry}/{name}').read() for name in names)))\n"
        "print([line for line in open(f'{entry}/uevent').read().split() if line.startswith(('DEVTYPE', 'DEVNUM'))])")
    assert out.stdout == ("/sys" + devpath + "\n'1a2b\\n 2.00\\n2.3\\nS\\n'\n['DEVTYPE=usb_device', 'DEVNUM=009']\n"), \
        out.stderr
