"""A sweep under a low descriptor limit finds every answering peer: running out of descriptors
holds probes back instead of counting their targets as absent. Loopback only, in a network
namespace of the test's own, where the silent addresses are made silent by a drop rule."""

import json
import time

import pytest

PORT = 4310
SUBNET = "127.9.0.0/24"
SILENT = "127.9.0.3-127.9.0.120"  # SYNs dropped: each probe holds its socket for connect_timeout
ANSWERING = ["127.9.0.130", "127.9.0.161", "127.9.0.192", "127.9.0.223", "127.9.0.251"]  # the rest refuse

# Listens on the answering addresses (connect-only probes need no accept), then lowers the soft
# limit to the descriptors open now plus `spare` and sweeps the /24 with 500 probes at a time.
SWEEP = """
import json, os, resource, socket, time, zelkor
listeners = []
for address in {answering!r}:
    s = socket.socket(); s.bind((address, {port})); s.listen(128); listeners.append(s)
d = zelkor.TcpDiscovery(port={port}, subnets=[{subnet!r}], use_arp_cache=False, max_concurrent=500)
in_use = len(os.listdir("/proc/self/fd")) - 1  # the listing's own descriptor is closed again
resource.setrlimit(resource.RLIMIT_NOFILE, (in_use + spare, resource.getrlimit(resource.RLIMIT_NOFILE)[1]))
started = time.monotonic()
found = sorted(m.address for m in d.discover())
print(json.dumps({{"found": found, "seconds": time.monotonic() - started}}))
""".format(answering=ANSWERING, port=PORT, subnet=SUBNET)


@pytest.fixture
def sweep(netns_pair):
    rules = ("table inet zelkor_test { chain input { type filter hook input priority 0; "
             f"ip daddr {SILENT} tcp dport {PORT} drop; }}; }}")
    made = netns_pair.run(["nft", rules])
    assert made.returncode == 0, made.stderr

    def run(spare):
        done = netns_pair.run_python(f"spare = {spare}\n" + SWEEP, drop_net_raw=True, timeout=60)
        assert done.returncode == 0, done.stderr
        return json.loads(done.stdout.splitlines()[-1])
    return run


def test_every_answering_peer_is_found_with_few_descriptors(sweep):
    for _ in range(3):
        assert sweep(40)["found"] == sorted(f"{a}:{PORT}" for a in ANSWERING)


def test_with_no_descriptor_to_spare_the_targets_count_as_absent_at_once(sweep):
    result = sweep(0)
    assert result["found"] == []
    assert result["seconds"] < 5


# A sweep under asyncio with connect_timeout long enough that silent probes hold every spare
# descriptor and the probes after them wait for one; cancelled meanwhile, every probe stops at
# once, waiting on its socket or for a descriptor, and every descriptor is given back. The
# heuristic candidates (.1, .2, .10, .50, .100, .101, .200, .253, .254) refuse, so the sweep gets
# that far at once.
SILENT_SWEEP = "127.9.0.102-127.9.0.199"
CANCELLED = """
import asyncio, json, os, resource, time, zelkor
d = zelkor.TcpDiscovery(port={port}, subnets=[{subnet!r}], use_arp_cache=False, max_concurrent=500,
                        connect_timeout_ms=20000)
async def main():
    # The bridge's runtime, with the descriptors of its reactors, is made by the first run.
    await zelkor.TcpDiscovery(port={port}, subnets=["127.9.0.1/32"], use_arp_cache=False).discover_async()
    in_use = len(os.listdir("/proc/self/fd")) - 1
    limit = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (in_use + 40, limit[1]))
    started = time.monotonic()
    try:
        await asyncio.wait_for(d.discover_async(), 0.5)
    except asyncio.TimeoutError:
        pass
    cancelled = time.monotonic() - started
    resource.setrlimit(resource.RLIMIT_NOFILE, limit)  # so that counting them needs no spare one
    for _ in range(200):
        if len(os.listdir("/proc/self/fd")) - 1 <= in_use:
            break
        await asyncio.sleep(0.01)
    print(json.dumps({{"seconds": cancelled, "left_open": len(os.listdir("/proc/self/fd")) - 1 - in_use}}))
asyncio.run(main())
""".format(port=PORT, subnet=SUBNET)


def test_a_cancelled_sweep_short_of_descriptors_stops_at_once_and_closes_everything(netns_pair):
    rules = ("table inet zelkor_test { chain input { type filter hook input priority 0; "
             f"ip daddr {SILENT_SWEEP} tcp dport {PORT} drop; }}; }}")
    made = netns_pair.run(["nft", rules])
    assert made.returncode == 0, made.stderr
    done = netns_pair.run_python(CANCELLED, drop_net_raw=True, timeout=60)
    assert done.returncode == 0, done.stderr
    result = json.loads(done.stdout.splitlines()[-1])
    assert result["seconds"] < 5
    assert result["left_open"] <= 0
