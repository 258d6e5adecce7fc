"""Helpers of the serial run tests: responders for PtyDevice.respond and snippets run inside a
SerialWorld that print their findings as JSON."""

import json
import threading
import time


def answer_with(reply, delay=0.0, rates=None, ignore_first=0, when=None):
    """A responder that answers every command line, after `delay` seconds, only at `rates`,
    not to the first `ignore_first` commands, and only while `when()` (when given) is true."""
    heard = []

    def respond(chunk, rate):
        if b"\n" not in chunk:
            return None
        heard.append(rate)
        if len(heard) <= ignore_first or (rates is not None and rate not in rates):
            return None
        if when is not None and not when():
            return None
        time.sleep(delay)
        return reply

    return respond


def talk(pty, sentence, period, rate=None):
    """Once the first command line has come, `pty` sends `sentence` over and over, one byte every
    `period` seconds, never pausing (a GPS receiver, a scale in continuous mode); while the line
    runs at another rate than `rate` (when given), "~" in place of each byte. Stops when the pty
    is closed."""
    pty.respond(lambda chunk, line_rate: None)

    def send():
        while not pty.heard:
            if pty.master is None:
                return
            time.sleep(0.001)
        due, position = time.monotonic(), 0
        while True:
            due += period
            time.sleep(max(0.0, due - time.monotonic()))
            byte = sentence[position:position + 1]
            position = (position + 1) % len(sentence)
            try:
                pty.write(byte if rate is None or pty.rate() == rate else b"~")
            except (OSError, TypeError):  # the pty is closed
                return

    threading.Thread(target=send, daemon=True).start()


# Snippet code: fork_during(delay) forks a child `delay` seconds on, while the caller runs; the
# child lives for `lives` seconds doing nothing, then ends.
FORK_DURING = """
import os
def fork_during(delay, lives=3.0):
    children = []
    def fork():
        time.sleep(delay)
        pid = os.fork()
        if pid == 0:
            time.sleep(lives)
            os._exit(0)
        children.append(pid)
    forker = threading.Thread(target=fork)
    forker.start()
    return forker, children
def child_alive(pid):
    return os.waitpid(pid, os.WNOHANG) == (0, 0)
def end_child(pid):
    os.kill(pid, 9)
    os.waitpid(pid, 0)
"""


# The ports the fork tests probe.
FORK_PORTS = ["ttyUSB0", "ttyUSB2", "ttyUSB10", "ttyACM0"]


def answering_ports(serial_world, pty_device, delay):
    """A world whose FORK_PORTS are ptys answering "OK\\r\\n" after `delay`; the world and the ptys."""
    ptys = [pty_device() for _ in FORK_PORTS]
    for pty in ptys:
        pty.respond(answer_with(b"OK\r\n", delay=delay))
    return serial_world(ports=dict(zip(FORK_PORTS, ptys))), ptys


def run_inside(world, code, timeout=60):
    """Runs `code` in the world with json, threading, time and zelkor imported; what it printed,
    read as JSON."""
    result = world.run_python("import json, threading, time, zelkor\n" + code, timeout=timeout)
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout)
