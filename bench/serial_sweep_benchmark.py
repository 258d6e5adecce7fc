#!/usr/bin/env python3
"""Serial sweep benchmark: one sweep over N pseudo-terminals listed as serial ports.

Run as root from the repository: `sudo python3 bench/serial_sweep_benchmark.py [BUILD_DIR] [N ...]`.
No real port is listed, opened or written: every port is a pty whose slave the serial fixture
world (tests/python/serial_world.py, a private mount namespace) binds at /dev/ttyUSBn and lists in
a /sys/class/tty of its own. This process serves every master from one thread: a quarter of the
ports answer each command after a random 0-100 ms delay, the rest stay silent. The sweep runs in a
child inside the world with timeout_ms 200 and one rate, twice (the first run starts the pool's
threads); for each N it prints the wall time against one probe time (timeout + the slowest answer),
the ports found against those that answered, and the peak threads and descriptors of the child.
By default N runs 16, 64, 256, then doubles up to as many ptys as the machine's limits allow.
"""

import heapq
import json
import os
import random
import resource
import selectors
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "python"))
import ptys  # noqa: E402
import serial_world  # noqa: E402

TIMEOUT_MS = 200
MAX_DELAY = 0.1
COMMAND = b"PING\r\n"
ANSWER = b"PONG\r\n"

# Inside the world: two sweeps, sampling the process's threads and descriptors meanwhile.
SWEEP = """
import json, os, threading, time, zelkor
peak = {"threads": 0, "fds": 0}
done = threading.Event()
def sample():
    while not done.is_set():
        with open("/proc/self/status") as status:
            threads = next(int(line.split()[1]) for line in status if line.startswith("Threads:"))
        peak["threads"] = max(peak["threads"], threads)
        peak["fds"] = max(peak["fds"], len(os.listdir("/proc/self/fd")))
        time.sleep(0.002)
sampler = threading.Thread(target=sample, daemon=True)
sampler.start()
discovery = zelkor.SerialDiscovery(probe_command=%r, baud_rates=[115200], timeout_ms=%d, port_filter="/dev/ttyUSB")
runs = []
for _ in range(2):
    started = time.monotonic()
    found = [m.address for m in discovery.discover()]
    runs.append({"wall": time.monotonic() - started, "found": found})
done.set()
sampler.join()
print(json.dumps({"runs": runs, "peak": peak}))
""" % (COMMAND, TIMEOUT_MS)


class Responder:
    """Serves every master from one thread: answering ports reply to each command line after
    their own delay, silent ones only drain what they are sent."""

    def __init__(self, devices, delays):
        self._selector = selectors.DefaultSelector()
        self._delays = delays  # master fd -> delay in seconds, answering ports only
        for device in devices:
            self._selector.register(device.master, selectors.EVENT_READ)
        self._due = []
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def _serve(self):
        while not self._stop.is_set():
            wait = 0.05 if not self._due else max(0.0, min(0.05, self._due[0][0] - time.monotonic()))
            for key, _ in self._selector.select(wait):
                try:
                    received = os.read(key.fd, 4096)
                except (BlockingIOError, OSError):
                    continue
                if b"\n" in received and key.fd in self._delays:
                    heapq.heappush(self._due, (time.monotonic() + self._delays[key.fd], key.fd))
            now = time.monotonic()
            while self._due and self._due[0][0] <= now:
                _, fd = heapq.heappop(self._due)
                try:
                    os.write(fd, ANSWER)
                except OSError:
                    pass

    def close(self):
        self._stop.set()
        self._thread.join()
        self._selector.close()


def world_tree(count):
    hub = "pci0000:00/0000:00:14.0/usb1"
    adapter = hub + "/1-1"
    interface = adapter + "/1-1:1.0"
    devices = [("pci0000:00", None, {}), ("pci0000:00/0000:00:14.0", "pci", {}),
               (hub, "usb", {"idVendor": "1d6b\n", "idProduct": "0002\n", "uevent": "DEVTYPE=usb_device\n"}),
               (adapter, "usb", {"idVendor": "0403\n", "idProduct": "6001\n", "uevent": "DEVTYPE=usb_device\n"}),
               (interface, "usb", {"uevent": "DEVTYPE=usb_interface\n"})]
    ttys = []
    for index in range(count):
        devices.append((f"{interface}/ttyUSB{index}", "usb-serial", {}))
        ttys.append((f"ttyUSB{index}", f"{interface}/ttyUSB{index}", {}))
    return devices, ttys


def pty_room():
    """How many more ptys this process may open: the kernel's pty limit less those in use, and
    the descriptor limit (two per pty here, one more per port in the child)."""
    with open("/proc/sys/kernel/pty/max") as limit, open("/proc/sys/kernel/pty/nr") as used:
        free = int(limit.read()) - int(used.read())
    files = resource.getrlimit(resource.RLIMIT_NOFILE)[0]
    return min(free - 32, (files - 256) // 2)


def bench(count, seed=1):
    rng = random.Random(seed + count)
    devices = [ptys.PtyDevice() for _ in range(count)]
    answering = set(rng.sample(range(count), count // 4))
    delays = {i: rng.uniform(0.0, MAX_DELAY) for i in answering}
    probe_time = TIMEOUT_MS / 1000 + max(delays.values(), default=0.0)
    responder = Responder(devices, {devices[i].master: delay for i, delay in delays.items()})
    world = None
    try:
        tree_devices, ttys = world_tree(count)
        world = serial_world.SerialWorld(devices=tree_devices, ttys=ttys,
                                         ports={f"ttyUSB{i}": device for i, device in enumerate(devices)})
        result = world.run_python(SWEEP, timeout=600)
        if result.returncode != 0:
            raise SystemExit(f"the sweep failed for N={count}:\n{result.stderr}")
        report = json.loads(result.stdout)
    finally:
        if world is not None:
            world.close()
        responder.close()
        for device in devices:
            device.close()
    expected = {f"/dev/ttyUSB{i}" for i in answering}
    rows = []
    for run in report["runs"]:
        found = set(run["found"])
        rows.append({"wall": run["wall"], "found": len(found & expected), "extra": len(found - expected),
                     "lost": len(expected - found), "duplicates": len(run["found"]) - len(found)})
    return {"count": count, "answering": len(expected), "probe_time": probe_time, "runs": rows, "peak": report["peak"]}


def main():
    if os.geteuid() != 0:
        raise SystemExit("run as root: the fixture world needs a private mount namespace")
    args = sys.argv[1:]
    build = os.path.abspath(args.pop(0)) if args and not args[0].isdigit() else os.path.join(ROOT, "build", "py3.11")
    os.environ["PYTHONPATH"] = build
    room = pty_room()
    counts = [int(arg) for arg in args]
    if not counts:
        counts = [16, 64, 256]
        while counts[-1] * 2 <= room:
            counts.append(counts[-1] * 2)
        if counts[-1] < room:
            counts.append(room)
    print(f"## serial sweep: N ptys, a quarter answering after 0-{MAX_DELAY * 1000:.0f} ms, timeout_ms {TIMEOUT_MS}, "
          f"one rate; room for {room} ptys here")
    print(f"{'N':>6} {'answering':>9} {'found':>6} {'lost':>5} {'extra':>5} {'wall cold':>10} {'wall warm':>10} "
          f"{'probe':>7} {'warm/probe':>10} {'peak thr':>9} {'peak fds':>9}")
    first_loss = None
    for count in counts:
        r = bench(count)
        cold, warm = r["runs"]
        lost = max(cold["lost"], warm["lost"])
        if lost and first_loss is None:
            first_loss = count
        print(f"{count:>6} {r['answering']:>9} {warm['found']:>6} {lost:>5} {warm['extra'] + warm['duplicates']:>5} "
              f"{cold['wall']:>9.3f}s {warm['wall']:>9.3f}s {r['probe_time']:>6.3f}s "
              f"{warm['wall'] / r['probe_time']:>9.2f}x {r['peak']['threads']:>9} {r['peak']['fds']:>9}",
              flush=True)
    if first_loss is None:
        print("no result lost at any N run")
    else:
        print(f"results first lost at N={first_loss}")


if __name__ == "__main__":
    main()
