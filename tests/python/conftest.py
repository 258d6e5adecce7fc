import os
import subprocess
import sys

import pytest


def run_python(code, env=None, timeout=60):
    """Runs `code` in a fresh interpreter that imports zelkor from the build tree."""
    full_env = dict(os.environ)
    full_env.update(env or {})
    return subprocess.run([sys.executable, "-c", code], env=full_env, capture_output=True, text=True,
                          timeout=timeout)


@pytest.fixture
def python():
    return run_python


@pytest.fixture
def loopback():
    """Listeners and servers on loopback addresses, closed after the test (see loopback.py)."""
    import loopback
    peers = loopback.Loopback()
    try:
        yield peers
    finally:
        peers.close()


@pytest.fixture
def netns_pair():
    """Two fresh network namespaces joined by a veth pair (see netns.py)."""
    import netns
    try:
        pair = netns.NetnsPair()
    except netns.NamespaceUnavailable as reason:
        pytest.skip(str(reason))
    try:
        yield pair
    finally:
        pair.close()


@pytest.fixture
def cpp_tests():
    """The C++ test binary of this build tree."""
    path = os.path.join(os.environ.get("ZELKOR_TEST_MODULE_DIR", ""), "tests", "zelkor_cpp_tests")
    if not os.path.exists(path):
        pytest.skip("the C++ test binary is not built")
    return path


def open_usb_world(usb_subsystem=True):
    """A UsbWorld (see usb_world.py), or a skip with the reason it cannot be made here."""
    import usb_world
    try:
        return usb_world.UsbWorld(usb_subsystem=usb_subsystem)
    except usb_world.MountNamespaceUnavailable as reason:
        pytest.skip(str(reason))


@pytest.fixture
def usb_world():
    """A private mount namespace with an empty /sys/bus/usb/devices (see usb_world.py)."""
    world = open_usb_world()
    try:
        yield world
    finally:
        world.close()


@pytest.fixture
def pty_device():
    """A factory of pseudo-terminal devices (see ptys.py), all closed after the test."""
    import ptys
    made = []

    def make():
        device = ptys.PtyDevice()
        made.append(device)
        return device

    yield make
    for device in made:
        device.close()


@pytest.fixture
def serial_world():
    """A factory of fixture worlds in private mount namespaces (see serial_world.py):
    serial_world(ports={"ttyUSB0": pty}) gives the standard tree with that pty at /dev/ttyUSB0.
    Skips with the reason where such a namespace cannot be made."""
    import serial_world as world_module
    made = []

    def make(**kwargs):
        try:
            world = world_module.SerialWorld(**kwargs)
        except world_module.WorldUnavailable as reason:
            pytest.skip(str(reason))
        made.append(world)
        return world

    yield make
    for world in made:
        world.close()


@pytest.fixture(scope="module")
def standard_serial_world():
    """One standard fixture world shared by a module's tests that only read it."""
    import serial_world as world_module
    try:
        world = world_module.SerialWorld()
    except world_module.WorldUnavailable as reason:
        pytest.skip(str(reason))
    yield world
    world.close()
