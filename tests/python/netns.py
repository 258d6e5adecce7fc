"""Test hosts in network namespaces of our own: two namespaces joined by a veth pair.

Everything a test sends beyond loopback goes between these namespaces, on addresses of the
benchmarking range 198.18.0.0/15, and nowhere else. Every snippet run inside checks first that
it runs in the namespace made here.
"""

import os
import secrets
import subprocess
import sys

SENDER_ADDRESS = "198.18.0.1"
PEER_ADDRESS = "198.18.0.2"
SENDER_LINK = "zkv0"
PEER_LINK = "zkv1"

# Refuses to go on unless this process is in the namespace whose inode the harness passed.
PRELUDE = """\
import os as _os
_expected = int(_os.environ["ZELKOR_NETNS_INODE"])
if _os.stat("/proc/self/ns/net").st_ino != _expected or _expected == int(_os.environ["ZELKOR_HOST_NETNS_INODE"]):
    raise SystemExit("refusing to run outside the test's own network namespace")
del _os, _expected
"""


class NamespaceUnavailable(Exception):
    pass


def _ip(*args, check=True):
    return subprocess.run(["ip", *args], capture_output=True, text=True, check=check)


class NetnsPair:
    def __init__(self):
        suffix = secrets.token_hex(4)
        self.ns1 = f"zk{suffix}a"
        self.ns2 = f"zk{suffix}b"
        self._made = []
        try:
            for ns in (self.ns1, self.ns2):
                _ip("netns", "add", ns)
                self._made.append(ns)
            _ip("link", "add", SENDER_LINK, "netns", self.ns1, "type", "veth", "peer", "name", PEER_LINK,
                "netns", self.ns2)
            for ns, link, address in ((self.ns1, SENDER_LINK, SENDER_ADDRESS), (self.ns2, PEER_LINK, PEER_ADDRESS)):
                self.ip(ns, "link", "set", "lo", "up")
                self.ip(ns, "addr", "add", f"{address}/24", "dev", link)
                self.ip(ns, "link", "set", link, "up")
        except (subprocess.CalledProcessError, FileNotFoundError) as error:
            reason = getattr(error, "stderr", None) or str(error)
            self.close()
            raise NamespaceUnavailable(f"network namespaces cannot be made here: {reason.strip()}") from error

    def ip(self, ns, *args):
        return _ip("-n", ns, *args)

    def _inode(self, ns):
        return os.stat(f"/run/netns/{ns}").st_ino

    def _command(self, argv, ns, drop_net_raw):
        command = ["ip", "netns", "exec", ns]
        if drop_net_raw:
            command += ["setpriv", "--inh-caps=-net_raw", "--bounding-set=-net_raw"]
        return command + list(argv)

    def _env(self, ns, env):
        full = dict(os.environ)
        full["ZELKOR_NETNS_INODE"] = str(self._inode(ns))
        full["ZELKOR_HOST_NETNS_INODE"] = str(os.stat("/proc/self/ns/net").st_ino)
        full.update(env or {})
        return full

    def run(self, argv, ns=None, drop_net_raw=False, timeout=60, env=None):
        ns = ns or self.ns1
        return subprocess.run(self._command(argv, ns, drop_net_raw), env=self._env(ns, env), capture_output=True,
                              text=True, timeout=timeout)

    def run_python(self, code, ns=None, drop_net_raw=False, timeout=60, env=None):
        return self.run([sys.executable, "-c", PRELUDE + code], ns=ns, drop_net_raw=drop_net_raw, timeout=timeout,
                        env=env)

    def popen(self, argv, ns=None, drop_net_raw=False, env=None, **kwargs):
        """Starts `argv` in the namespace in the background; the caller ends it."""
        ns = ns or self.ns2
        return subprocess.Popen(self._command(argv, ns, drop_net_raw), env=self._env(ns, env), **kwargs)

    def popen_python(self, code, ns=None, env=None, **kwargs):
        return self.popen([sys.executable, "-c", PRELUDE + code], ns=ns, env=env, **kwargs)

    def peer_answers(self, cidr):
        """Every address of `cidr` becomes local to the peer; the sender routes the range to it."""
        self.ip(self.ns2, "route", "add", "local", cidr, "dev", "lo")
        self.ip(self.ns1, "route", "add", cidr, "via", PEER_ADDRESS, "dev", SENDER_LINK)

    def peer_ignores_icmp(self, ignore=True):
        self.run(["sysctl", "-q", "-w", f"net.ipv4.icmp_echo_ignore_all={1 if ignore else 0}"], ns=self.ns2)

    def silence(self, addresses):
        """The listed peer addresses drop ICMP echo requests; TCP to them still works."""
        elements = ", ".join(addresses)
        rules = (f"table inet zelkor_test {{ chain input {{ type filter hook input priority 0; "
                 f"ip daddr {{ {elements} }} icmp type echo-request drop; }}; }}")
        result = subprocess.run(["ip", "netns", "exec", self.ns2, "nft", rules], capture_output=True, text=True)
        if result.returncode != 0:
            raise RuntimeError(f"nft failed: {result.stderr}")

    def add_neighbour(self, ip_address, mac, dev=SENDER_LINK):
        self.ip(self.ns1, "neigh", "add", ip_address, "lladdr", mac, "dev", dev, "nud", "permanent")

    def close(self):
        for ns in reversed(self._made):
            _ip("netns", "del", ns, check=False)
        self._made = []
