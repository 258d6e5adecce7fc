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
