"""The serial fixture world itself: its guard, what it leaves untouched outside, and the real
listing and port code reading its fixtures (the C++ parts run inside it)."""

import os
import subprocess
import sys

import serial_world as world_module


def test_guard_refuses_the_machines_own_mount_namespace(serial_world):
    world = serial_world()
    env = {**os.environ, "ZELKOR_MNTNS_INODE": str(world.inode), "ZELKOR_HOST_MNTNS_INODE": str(world.host_inode)}
    outside = subprocess.run([sys.executable, "-c", world_module.PRELUDE + "print('ran')"], capture_output=True,
                             text=True, env=env)
    assert outside.returncode != 0 and "refusing" in outside.stderr
    inside = world.run_python("print('ran')")
    assert inside.returncode == 0 and inside.stdout == "ran\n", inside.stderr


def test_nothing_lands_in_the_hosts_dev_or_sys(serial_world, pty_device):
    classes = sorted(os.listdir("/sys/class/tty"))
    world = serial_world(ports={"ttyUSB0": pty_device()})
    inside = world.run_python("import os; print(sorted(os.listdir('/sys/class/tty')), os.path.exists('/dev/ttyUSB0'))")
    assert inside.stdout == f"{sorted(tty[0] for tty in world_module.STANDARD_TTYS)} True\n", inside.stderr
    for check in ("during", "after"):
        assert sorted(os.listdir("/sys/class/tty")) == classes, check
        assert not os.path.exists("/dev/ttyUSB0"), check
        assert os.stat("/dev/null").st_rdev == os.makedev(1, 3), check
        world.close()


def test_background_snippets_run_inside_the_world(serial_world):
    world = serial_world()
    snippet = world.popen_python("print('ran')", stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    out, err = snippet.communicate(timeout=30)
    assert (snippet.returncode, out) == (0, "ran\n"), err


def test_a_bound_pty_is_a_tty_that_talks_to_its_master(serial_world, pty_device):
    pty = pty_device()
    pty.respond(lambda chunk, rate: b"echo:" + chunk)
    world = serial_world(ports={"ttyUSB2": pty})
    inside = world.run_python("""
import os, select
fd = os.open("/dev/ttyUSB2", os.O_RDWR | os.O_NOCTTY)
import tty; tty.setraw(fd)
os.write(fd, b"hello")
got = b""
while len(got) < 10 and select.select([fd], [], [], 5)[0]:
    got += os.read(fd, 64)
print(os.isatty(fd), got)
""")
    assert inside.stdout == "True b'echo:hello'\n", inside.stderr
    assert pty.heard == [(b"hello", 38400)]


def test_the_real_listing_reads_the_fixture_kinds_and_order(serial_world, cpp_tests):
    world = serial_world()
    result = world.run([cpp_tests, "--gtest_filter=SerialWorldTest.ListsTheFixturePortsWithTheirKinds"],
                       env={"ZELKOR_SERIAL_WORLD_LISTING": "".join(line + "\n" for line in
                                                                   world_module.STANDARD_LISTING)})
    assert result.returncode == 0, result.stdout + result.stderr
    assert "[  PASSED  ] 1 test." in result.stdout and "SKIPPED" not in result.stdout, result.stdout


def test_a_listed_port_opens_on_its_pty_at_any_rate(serial_world, pty_device, cpp_tests):
    pty = pty_device()
    pty.respond(lambda chunk, rate: b"PONG" if chunk == b"PING" else None)
    world = serial_world(ports={"ttyUSB0": pty})
    result = world.run([cpp_tests, "--gtest_filter=SerialWorldTest.OpensAListedPortThatIsAFixturePty"],
                       env={"ZELKOR_SERIAL_WORLD_PORT": "/dev/ttyUSB0"})
    assert result.returncode == 0, result.stdout + result.stderr
    assert "[  PASSED  ] 1 test." in result.stdout and "SKIPPED" not in result.stdout, result.stdout
    # The port set the rate through termios2; the fixture reads it back on its own descriptor.
    line = pty.line()
    assert (line.rate, line.raw, pty.exclusive()) == (250000, True, False)
