import pytest

from zelkor import CancellationToken, TcpDiscovery

OUT_OF_RANGE = "out of range integral type conversion attempted"


@pytest.mark.parametrize("kwargs", [
    {},
    dict(port=502, ports=[80, 502, 80, 23]),
    dict(ports=(80, 80), subnets=("127.0.0.0/30",)),
    dict(port=0, ports=range(3)),
    dict(port=None, probe_command=None, preferred_host=None, response_filter=None, cancellation_token=None,
         tcp_linger_seconds=None),
    dict(subnet_prefix=16), dict(subnet_prefix=32),
    dict(use_mdns=True, use_ssdp=False, use_arp_cache=False),
    dict(probe_command=b""), dict(probe_command=[42, 73]), dict(response_filter=bytearray(b"OK")),
    dict(connect_timeout_ms=0, io_timeout_ms=2**64 - 1, max_concurrent=0, preferred_retry_delay_ms=1),
    dict(tcp_linger_seconds=0), dict(tcp_linger_seconds=2**32 - 1),
    dict(subnets=["not a subnet"]),
    dict(cancellation_token=CancellationToken()),
])
def test_accepts(kwargs):
    TcpDiscovery(**kwargs)


@pytest.mark.parametrize("kwargs,error,message", [
    (dict(ports="80"), TypeError, "argument 'ports': "),
    (dict(ports=None), TypeError, "argument 'ports': 'None' is not an instance of 'Sequence'"),
    (dict(subnets=None), TypeError, "argument 'subnets': 'None' is not an instance of 'Sequence'"),
    (dict(subnets="127.0.0.0/8"), TypeError, "argument 'subnets': "),
    (dict(subnets=[1]), TypeError, "argument 'subnets': 'int' object is not an instance of 'str'"),
    (dict(ports={80}), TypeError, "argument 'ports': 'set' object is not an instance of 'Sequence'"),
    (dict(port=65536), OverflowError, OUT_OF_RANGE),
    (dict(port=-1), OverflowError, OUT_OF_RANGE),
    (dict(ports=[80, 65536]), OverflowError, OUT_OF_RANGE),
    (dict(port=2**64), OverflowError, "int too big"),
    (dict(subnet_prefix=15), ValueError, "subnet_prefix /15 out of range; must be in [16, 32]"),
    (dict(subnet_prefix=33), ValueError, "subnet_prefix /33 out of range; must be in [16, 32]"),
    (dict(subnet_prefix=8, subnets=["127.0.0.0/8"]), ValueError, "subnet_prefix /8 out of range; must be in [16, 32]"),
    (dict(subnet_prefix=256), OverflowError, OUT_OF_RANGE),
    (dict(subnet_prefix=8, tcp_linger_seconds="1"), TypeError, "argument 'tcp_linger_seconds': "),
    (dict(tcp_linger_seconds=2**32), OverflowError, OUT_OF_RANGE),
    (dict(use_mdns=1), TypeError, "argument 'use_mdns': 'int' object is not an instance of 'bool'"),
    (dict(use_arp_cache=None), TypeError, "argument 'use_arp_cache': 'None' is not an instance of 'bool'"),
    (dict(probe_command="AT"), TypeError, "argument 'probe_command': "),
    (dict(probe_command=[256]), OverflowError, OUT_OF_RANGE),
    (dict(connect_timeout_ms=-1), OverflowError, ""),
    (dict(max_concurrent=2**64), OverflowError, ""),
    (dict(io_timeout_ms=None), TypeError, "argument 'io_timeout_ms': "),
    (dict(connect_timeout_ms=1.5), TypeError, "argument 'connect_timeout_ms': "),
    (dict(preferred_retry=2**32), OverflowError, OUT_OF_RANGE),
    (dict(preferred_host=b"localhost"), TypeError, "argument 'preferred_host': 'bytes' object is not an instance of 'str'"),
    (dict(cancellation_token="token"), TypeError,
     "argument 'cancellation_token': 'str' object is not an instance of 'CancellationToken'"),
])
def test_refuses(kwargs, error, message):
    with pytest.raises(error) as caught:
        TcpDiscovery(**kwargs)
    assert type(caught.value) is error
    assert str(caught.value).startswith(message)
    if error is OverflowError:
        assert "argument" not in str(caught.value)


@pytest.mark.parametrize("args,kwargs,message", [
    ((None,) * 20, {}, "TcpDiscovery.__new__() takes from 0 to 19 positional arguments but 20 were given"),
    ((80,), {"port": 80}, "TcpDiscovery.__new__() got multiple values for argument 'port'"),
    ((), {"timeout_ms": 1}, "TcpDiscovery.__new__() got an unexpected keyword argument 'timeout_ms'"),
])
def test_binding_errors(args, kwargs, message):
    with pytest.raises(TypeError) as caught:
        TcpDiscovery(*args, **kwargs)
    assert str(caught.value) == message


def test_type_and_docstring():
    assert TcpDiscovery.__module__ == "builtins"
    assert TcpDiscovery.__text_signature__.startswith("(port=None, ports=..., subnets=..., probe_command=None,")
    assert TcpDiscovery.__text_signature__.endswith("subnet_prefix=24, tcp_linger_seconds=None)")
    assert TcpDiscovery.__doc__.startswith("Discovers devices reachable over TCP/IP.\n\n")
    with pytest.raises(TypeError):
        type("Sub", (TcpDiscovery,), {})
    with pytest.raises(AttributeError):
        TcpDiscovery().ports = [1]
