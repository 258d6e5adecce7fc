import json

import pytest

import zelkor


@pytest.mark.parametrize("max_prefix,error,message", [
    (15, ValueError, "invalid subnet: subnet prefix /15 out of range; must be /16..=/32 (max 65k hosts)"),
    (33, ValueError, "invalid subnet: subnet prefix /33 out of range; must be /16..=/32 (max 65k hosts)"),
    (8, ValueError, "invalid subnet: subnet prefix /8 out of range; must be /16..=/32 (max 65k hosts)"),
    (256, OverflowError, "out of range integral type conversion attempted"),
    (None, TypeError, "argument 'max_prefix': "),
    ("24", TypeError, "argument 'max_prefix': "),
])
def test_refused_prefixes(max_prefix, error, message):
    with pytest.raises(error) as caught:
        zelkor.local_subnets(max_prefix)
    assert type(caught.value) is error and str(caught.value).startswith(message)


def test_call_forms_and_docstring():
    # Sends nothing: it only reads the interface list.
    assert isinstance(zelkor.local_subnets(), list)
    zelkor.local_subnets(16), zelkor.local_subnets(32), zelkor.local_subnets(max_prefix=20)
    with pytest.raises(TypeError):
        zelkor.local_subnets(24, 24)
    assert zelkor.local_subnets.__text_signature__ == "(max_prefix=24)"
    assert zelkor.local_subnets.__doc__.startswith("Return CIDR strings for all active non-loopback IPv4 interfaces.")
    assert zelkor.local_subnets.__module__ == "zelkor" and zelkor.local_subnets.__self__ is zelkor


def test_interfaces_of_a_namespace(netns_pair):
    ns = netns_pair.ns1
    # Two more links inside the sender namespace, with the addresses of the table below.
    netns_pair.ip(ns, "link", "add", "zka", "type", "veth", "peer", "name", "zkb")
    for address in ("198.18.1.77/24", "198.18.1.80/24", "198.19.30.40/16", "198.18.5.9/28", "127.5.5.5/8",
                    "169.254.10.20/16"):
        netns_pair.ip(ns, "addr", "add", address, "dev", "zka")
    netns_pair.ip(ns, "addr", "add", "2001:db8::5/64", "dev", "zka")
    netns_pair.ip(ns, "addr", "add", "198.18.8.6/32", "dev", "zkb")  # zkb stays down
    netns_pair.ip(ns, "link", "set", "zka", "up")
    result = netns_pair.run_python("""
import json, zelkor
print(json.dumps({p: zelkor.local_subnets(p) for p in (16, 24, 28, 32)}))
""")
    assert result.returncode == 0, result.stderr
    # The order is the system's order of addresses; it is checked in the C++ tests.
    by_prefix = {int(k): sorted(v) for k, v in json.loads(result.stdout).items()}
    for subnets in by_prefix.values():
        assert len(set(subnets)) == len(subnets)
    expected = {
        24: ["198.18.0.0/24", "198.18.1.0/24", "198.19.30.0/24", "198.18.5.0/28", "198.18.8.6/32"],
        16: ["198.18.0.0/24", "198.18.1.0/24", "198.19.0.0/16", "198.18.5.0/28", "198.18.8.6/32"],
        28: ["198.18.0.0/28", "198.18.1.64/28", "198.18.1.80/28", "198.19.30.32/28", "198.18.5.0/28", "198.18.8.6/32"],
        32: ["198.18.0.1/32", "198.18.1.77/32", "198.18.1.80/32", "198.19.30.40/32", "198.18.5.9/32", "198.18.8.6/32"],
    }
    assert by_prefix == {prefix: sorted(subnets) for prefix, subnets in expected.items()}
