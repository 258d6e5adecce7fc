#!/usr/bin/env python3
"""Sweep benchmark: zelkor against nmap's connect scan and the kernel's connect floor.

Run as root from the repository: `sudo python3 bench/sweep_benchmark.py [BUILD_DIR] [--only CASES]`.
Every target is on this machine: loopback (127.1.0.0/16) or hosts in network namespaces that
the benchmark makes itself (198.18.0.0/15). Each case prints wall time, probe rate, peak RSS
and CPU, and the ratios; the first counts the user-space instructions of one refused probe
under callgrind, which does not move with the machine's load as wall time does.
"""

import argparse
import json
import os
import resource
import selectors
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ARGS = argparse.ArgumentParser(description=__doc__.splitlines()[0])
ARGS.add_argument("build", nargs="?", default=os.path.join(ROOT, "build", "py3.11"))
ARGS.add_argument("--only", default="instructions,1,2,3",
                  help="comma-separated cases to run: instructions, 1, 2, 3 (default: all)")
OPTIONS = ARGS.parse_args()
BUILD = os.path.abspath(OPTIONS.build)
sys.path.insert(0, os.path.join(ROOT, "tests", "python"))
import netns  # noqa: E402

PYTHON = "/usr/bin/python3"
NO_RAW = ["setpriv", "--inh-caps=-net_raw", "--bounding-set=-net_raw"]

# Runs one discovery in a child; prints the found addresses, the wall time and its usage.
RUN = """
import json, resource, sys, time, zelkor
kwargs = json.loads(sys.argv[1])
start = time.monotonic()
found = zelkor.TcpDiscovery(**kwargs).discover()
wall = time.monotonic() - start
usage = resource.getrusage(resource.RUSAGE_SELF)
# The peak of this process's own memory: ru_maxrss would also count the benchmark's, which the
# child shares between fork and exec.
peak_kib = int(next(l for l in open("/proc/self/status") if l.startswith("VmHWM:")).split()[1])
print(json.dumps({"wall": wall, "rss_mb": peak_kib / 1024, "cpu": usage.ru_utime + usage.ru_stime,
                  "found": sorted(m.address for m in found)}))
"""


def run_zelkor(kwargs, prefix=(), env=None):
    full_env = {**os.environ, "PYTHONPATH": BUILD, **(env or {})}
    out = subprocess.run([*prefix, PYTHON, "-c", RUN, json.dumps(kwargs)], env=full_env,
                         capture_output=True, text=True, check=True)
    return json.loads(out.stdout)


def timed(argv, prefix=()):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    out = subprocess.run([*prefix, *argv], capture_output=True, text=True, check=True)
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, cpu, after.ru_maxrss / 1024, out.stdout


def nmap(targets, ports, prefix=(), timeout_ms=50):
    argv = ["nmap", "-sT", "-Pn", "-n", "--max-retries", "0", "--max-rtt-timeout", f"{timeout_ms}ms",
            "--initial-rtt-timeout", f"{timeout_ms}ms", "-p", ",".join(map(str, ports)), "-oG", "-", *targets]
    wall, cpu, rss, out = timed(argv, prefix)
    found = sorted(f"{line.split()[1]}:{p.strip().split('/')[0]}" for line in out.splitlines() if "Ports:" in line
                   for p in line.split("Ports:")[1].split(",") if "/open/" in p)
    return {"wall": wall, "cpu": cpu, "found": found}


def floor(base, count, inflight=500, port=9):
    with tempfile.TemporaryDirectory() as tmp:
        binary = os.path.join(tmp, "connect_floor")
        source = os.path.join(os.path.dirname(ROOT), "shared", "bench", "connect_floor.cpp")
        subprocess.run(["g++", "-O2", "-o", binary, source], check=True)
        out = subprocess.run([binary, base, str(count), str(inflight), str(port)], capture_output=True, text=True,
                             check=True).stdout
    return float(out.split("seconds=")[1].split()[0])


def callgrind_instructions(subnet):
    """User-space instructions of a one-worker discover() of `subnet`, counted by callgrind."""
    with tempfile.TemporaryDirectory() as tmp:
        argv = [*NO_RAW, "valgrind", "--tool=callgrind", f"--callgrind-out-file={tmp}/out", PYTHON, "-c", RUN,
                json.dumps({"port": 9, "subnets": [subnet], "use_arp_cache": False})]
        env = {**os.environ, "PYTHONPATH": BUILD, "ZELKOR_WORKER_THREADS": "1"}
        out = subprocess.run(argv, env=env, capture_output=True, text=True, check=True)
    return int(out.stderr.split("Collected :")[1].split()[0])


def case_instructions():
    # The difference of two runs leaves out the interpreter, the import and the run's fixed
    # steps: a /20 has 4094 hosts, a /30 two, every one a refused connect on a closed port.
    big, small = "127.1.0.0/20", "127.1.0.0/30"
    probes = 4094 - 2
    per_probe = (callgrind_instructions(big) - callgrind_instructions(small)) / probes
    print("\n## instructions: user-space instructions per refused probe, one worker, under callgrind")
    print(f"  zelkor (1 worker)            {per_probe:7.0f} instructions/probe   (target <= 4000)")
    print(f"  counted as ({big} minus {small}) / {probes} probes; reproduce: "
          f"sudo python3 bench/sweep_benchmark.py {OPTIONS.build} --only instructions")


def report(name, rows, probes):
    print(f"\n## {name}")
    for label, r in rows:
        extra = f" rss={r['rss_mb']:.1f}MB" if "rss_mb" in r else ""
        cpu = f" cpu={r['cpu']:.2f}s" if "cpu" in r else ""
        print(f"  {label:28s} {r['wall']:7.3f}s  {probes / r['wall']:9.0f} probes/s{cpu}{extra}")


class Responders:
    """Listeners that answer "OK" to whatever they receive, on loopback addresses."""

    def __init__(self, addresses, port):
        self.selector = selectors.DefaultSelector()
        self.sockets = []
        for address in addresses:
            s = socket.socket()
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            s.bind((address, port))
            s.listen(128)
            s.setblocking(False)
            self.selector.register(s, selectors.EVENT_READ, "listen")
            self.sockets.append(s)
        self.stop = False
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while not self.stop:
            for key, _ in self.selector.select(0.1):
                if key.data == "listen":
                    try:
                        conn, _ = key.fileobj.accept()
                    except BlockingIOError:
                        continue
                    conn.setblocking(False)
                    self.selector.register(conn, selectors.EVENT_READ, "conn")
                else:
                    try:
                        data = key.fileobj.recv(4096)
                        if data:
                            key.fileobj.send(b"OK")
                    except OSError:
                        pass
                    self.selector.unregister(key.fileobj)
                    key.fileobj.close()

    def close(self):
        self.stop = True
        self.thread.join()
        for s in self.sockets:
            s.close()


def case_1():
    probes = 65534
    kwargs = {"port": 9, "subnets": ["127.1.0.0/16"], "use_arp_cache": False}
    default = run_zelkor(kwargs, NO_RAW)
    four = run_zelkor(kwargs, NO_RAW, {"ZELKOR_WORKER_THREADS": "4"})
    one = run_zelkor(kwargs, NO_RAW, {"ZELKOR_WORKER_THREADS": "1"})
    peer = nmap(["127.1.0.0/16"], [9])
    kernel = {"wall": floor("127.1.0.0", probes)}
    report("case 1: 127.1.0.0/16, one closed port, no CAP_NET_RAW",
           [("zelkor (default workers)", default), ("zelkor (4 workers)", four), ("zelkor (1 worker)", one),
            ("nmap -sT", peer), ("connect floor (1 thread)", kernel)], probes)
    print(f"  ratio nmap/zelkor: {peer['wall'] / default['wall']:.2f}x   zelkor/floor: "
          f"{default['wall'] / kernel['wall']:.2f}x (4 workers {four['wall'] / kernel['wall']:.2f}x, "
          f"1 worker {one['wall'] / kernel['wall']:.2f}x)")
    print(f"  targets: 1 worker / floor {one['wall'] / kernel['wall']:.2f}x (<= 1.25x), default workers / nmap "
          f"{default['wall'] / peer['wall']:.2f}x (<= 0.5x), peak RSS "
          f"{max(r['rss_mb'] for r in (default, four, one)):.1f} MB (< 64 MB)")


def case_2():
    port = 4502
    addresses = [f"127.1.{(i * 37) % 256}.{1 + (i * 91) % 254}" for i in range(300)]
    addresses = sorted(set(addresses))
    responders = Responders(addresses, port)
    try:
        kwargs = {"port": port, "subnets": ["127.1.0.0/16"], "use_arp_cache": False, "probe_command": [80, 10],
                  "io_timeout_ms": 500}
        ours = run_zelkor(kwargs, NO_RAW)
        peer = nmap(["127.1.0.0/16"], [port])
    finally:
        responders.close()
    expected = sorted(f"{a}:{port}" for a in addresses)
    report(f"case 2: the same /16 with {len(addresses)} listeners and a probe command", [("zelkor", ours),
                                                                                         ("nmap -sT", peer)], 65534)
    missing = sorted(set(expected) - set(ours["found"]))
    extra = sorted(set(ours["found"]) - set(expected))
    print(f"  found {len(ours['found'])} of {len(expected)}: false negatives {len(missing)}, false positives "
          f"{len(extra)}; nmap found {len(peer['found'])}, the same set: {set(peer['found']) == set(expected)}")


def case_3():
    pair = netns.NetnsPair()
    try:
        pair.peer_answers("198.18.7.0/24")
        live = ["198.18.7.20", "198.18.7.77", "198.18.7.201"]
        # Everything but the live hosts is silent: no answer to TCP or to echo requests.
        others = [f"198.18.7.{i}" for i in range(1, 255) if f"198.18.7.{i}" not in live]
        rules = ("table inet zelkor_bench { chain input { type filter hook input priority 0; ip daddr { "
                 + ", ".join(others) + " } drop; }; }")
        subprocess.run(["ip", "netns", "exec", pair.ns2, "nft", rules], check=True)
        listener = pair.popen_python(f"""
import socket, time
socks = []
for a in {live!r}:
    s = socket.socket(); s.bind((a, 502)); s.listen(64); socks.append(s)
time.sleep(120)
""", ns=pair.ns2)
        time.sleep(0.5)
        kwargs = {"port": 502, "subnets": ["198.18.7.0/24"], "use_arp_cache": False}
        env = {"PYTHONPATH": BUILD}
        def inside(drop):
            argv = ["ip", "netns", "exec", pair.ns1] + (NO_RAW if drop else []) + [PYTHON, "-c", RUN,
                                                                                   json.dumps(kwargs)]
            out = subprocess.run(argv, env={**os.environ, **env}, capture_output=True, text=True, check=True)
            return json.loads(out.stdout)
        root = inside(False)
        unprivileged = inside(True)
        listener.kill()
        listener.wait()
    finally:
        pair.close()
    # One connect timeout per wave of probes: the heuristic batch always comes first (its nine
    # candidates are silent here), then the pre-filter's 100 ms wait and the live hosts' batch
    # (which answer at once), or one wave of the chunked sweep.
    physical_root = 0.050 + 0.100
    physical_plain = 0.050 * 2
    report("case 3: namespace /24, three live hosts, the rest silent", [("zelkor as root (pre-filter)", root),
                                                                        ("zelkor without CAP_NET_RAW", unprivileged)],
           254)
    print(f"  found as root: {root['found']}; without: {unprivileged['found']}")
    print(f"  against the physical floor: root {root['wall'] / physical_root:.2f}x of {physical_root * 1000:.0f} ms, "
          f"without CAP_NET_RAW {unprivileged['wall'] / physical_plain:.2f}x of {physical_plain * 1000:.0f} ms")


if __name__ == "__main__":
    if os.geteuid() != 0:
        raise SystemExit("run as root: the benchmark drops CAP_NET_RAW for some cases and makes namespaces")
    cases = {"instructions": case_instructions, "1": case_1, "2": case_2, "3": case_3}
    chosen = OPTIONS.only.split(",")
    unknown = [c for c in chosen if c not in cases]
    if unknown:
        raise SystemExit(f"unknown cases: {', '.join(unknown)} (known: {', '.join(cases)})")
    if {"1", "2"} & set(chosen) and shutil.which("nmap") is None:
        raise SystemExit("nmap is missing: apt-get install nmap")
    if "instructions" in chosen and shutil.which("valgrind") is None:
        raise SystemExit("valgrind is missing: apt-get install valgrind")
    for name in chosen:
        cases[name]()
