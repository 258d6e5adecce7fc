import pytest

from zelkor import DeviceMatch, Transport

TCP, USB, SERIAL = Transport.Tcp, Transport.Usb, Transport.Serial


# The address text of the published examples (text form and hash); nothing is sent to it.
def test_defaults_and_text_form():
    m = DeviceMatch(TCP, "10.0.0.5:80")
    assert m.transport is TCP
    assert m.address == "10.0.0.5:80"
    assert m.response is None
    assert m.info == {}
    assert repr(m) == str(m) == 'DeviceMatch(transport=Tcp, address="10.0.0.5:80", response=None, info={})'


def test_serial_text_form_and_hash():
    m = DeviceMatch(SERIAL, "/dev/cu.usbserial-1", [79, 75], {"baud_rate": "9600"})
    assert repr(m) == ('DeviceMatch(transport=Serial, address="/dev/cu.usbserial-1", response=Some([79, 75]), '
                       'info={"baud_rate": "9600"})')
    assert hash(m) == 2981380863749027226
    assert hash(DeviceMatch(SERIAL, "/dev/cu.usbserial-1", b"OK")) == 2981380863749027226


def test_absent_and_empty_response_differ():
    absent, empty = DeviceMatch(TCP, "10.0.0.5:80"), DeviceMatch(TCP, "10.0.0.5:80", b"")
    assert hash(absent) == 8572554414207841321
    assert hash(empty) == 2832075624149440476
    assert absent != empty
    assert empty.response == b""
    assert repr(empty).endswith("response=Some([]), info={})")


@pytest.mark.parametrize("address,quoted", [
    ('a"b', 'a\\"b'),
    ("a\\b", "a\\\\b"),
    ("a\nb", "a\\nb"),
    ("a\tb\r\x00", "a\\tb\\r\\0"),
    ("it's", "it's"),
    ("\x07\x7f\xad", "\\u{7}\\u{7f}\\u{ad}"),
    ("e\u0301", "e\\u{301}"),
    ("caf\u00e9 \u6771\u4eac", "caf\u00e9 \u6771\u4eac"),
    ("\u00a0\u2028\ue000\u0378", "\\u{a0}\\u{2028}\\u{e000}\\u{378}"),
    ("198.18.0.1:80", "198.18.0.1:80"),
])
def test_quoted_address(address, quoted):
    assert repr(DeviceMatch(TCP, address)) == (
        f'DeviceMatch(transport=Tcp, address="{quoted}", response=None, info={{}})')


def test_info_quoting_and_copy_on_access():
    m = DeviceMatch(USB, "x", None, {'k"': "v\n"})
    assert repr(m).endswith('info={"k\\"": "v\\n"})')
    info = m.info
    info["new"] = "entry"
    assert m.info == {'k"': "v\n"}


@pytest.mark.parametrize("response,expected", [
    (b"\x01\x02", b"\x01\x02"),
    (bytearray(b"\x00"), b"\x00"),
    ((1, 2), b"\x01\x02"),
    ([255, 0], b"\xff\x00"),
    (memoryview(b"ab"), b"ab"),
    (range(3), b"\x00\x01\x02"),
])
def test_response_forms(response, expected):
    assert DeviceMatch(TCP, "h:1", response).response == expected


class HugeLength:
    """A sequence that claims an enormous length: the length only sizes a buffer."""

    def __len__(self):
        return 2**62

    def __getitem__(self, index):
        if index < 3:
            return index
        raise IndexError


def test_reported_length_does_not_size_the_allocation():
    assert DeviceMatch(TCP, "h:1", HugeLength()).response == b"\x00\x01\x02"


@pytest.mark.parametrize("kwargs,error,message", [
    (dict(transport=2, address="h:1"), TypeError, "argument 'transport': 'int' object is not an instance of 'Transport'"),
    (dict(transport=TCP, address=5), TypeError, "argument 'address': 'int' object is not an instance of 'str'"),
    (dict(transport=TCP, address="h", response="ab"), TypeError, "argument 'response': "),
    (dict(transport=TCP, address="h", response=5), TypeError,
     "argument 'response': 'int' object is not an instance of 'Sequence'"),
    (dict(transport=TCP, address="h", response=[1.5]), TypeError, "argument 'response': "),
    (dict(transport=TCP, address="h", response=[1, 256]), OverflowError,
     "out of range integral type conversion attempted"),
    (dict(transport=TCP, address="h", response=[-1]), OverflowError,
     "out of range integral type conversion attempted"),
    (dict(transport=TCP, address="h", info={"a": 1}), TypeError, "argument 'info': "),
    (dict(transport=TCP, address="h", info={1: "a"}), TypeError, "argument 'info': "),
    (dict(transport=TCP, address="h", info=[("a", "b")]), TypeError,
     "argument 'info': 'list' object is not an instance of 'dict'"),
    (dict(transport=2, address=5), TypeError, "argument 'transport'"),
])
def test_constructor_errors(kwargs, error, message):
    with pytest.raises(error) as caught:
        DeviceMatch(**kwargs)
    assert type(caught.value) is error
    assert str(caught.value).startswith(message)


def test_lone_surrogate_raises_unicode_error_unnamed():
    with pytest.raises(UnicodeEncodeError):
        DeviceMatch(TCP, "\ud800")


@pytest.mark.parametrize("args,kwargs,message", [
    ((), {}, "DeviceMatch.__new__() missing 2 required positional arguments: 'transport' and 'address'"),
    ((TCP,), {}, "DeviceMatch.__new__() missing 1 required positional argument: 'address'"),
    ((TCP, "a", None, None, 1), {}, "DeviceMatch.__new__() takes from 2 to 4 positional arguments but 5 were given"),
    ((TCP, "a"), {"address": "b"}, "DeviceMatch.__new__() got multiple values for argument 'address'"),
    ((TCP, "a"), {"extra": 1}, "DeviceMatch.__new__() got an unexpected keyword argument 'extra'"),
])
def test_binding_errors(args, kwargs, message):
    with pytest.raises(TypeError) as caught:
        DeviceMatch(*args, **kwargs)
    assert str(caught.value) == message


def test_keywords_in_any_order():
    m = DeviceMatch(info={"a": "b"}, address="h:1", transport=USB, response=b"x")
    assert (m.transport, m.address, m.response, m.info) == (USB, "h:1", b"x", {"a": "b"})


def test_equality_and_hash_ignore_nothing_but_info_for_hash():
    a = DeviceMatch(TCP, "h:1", b"x", {"a": "1"})
    assert a == DeviceMatch(TCP, "h:1", b"x", {"a": "1"})
    other_info = DeviceMatch(TCP, "h:1", b"x", {"a": "2"})
    assert a != other_info and hash(a) == hash(other_info)
    assert a != DeviceMatch(USB, "h:1", b"x", {"a": "1"})
    assert a != DeviceMatch(TCP, "h:1", b"y", {"a": "1"})
    assert a != DeviceMatch(TCP, "h:2", b"x", {"a": "1"})
    assert len({a, DeviceMatch(TCP, "h:1", b"x", {"a": "1"})}) == 1


def test_ordering_by_address_bytes():
    ten, nine = DeviceMatch(TCP, "100.0.0.10:80"), DeviceMatch(TCP, "100.0.0.9:80")
    assert ten < nine
    assert nine > ten
    assert not (ten < DeviceMatch(USB, "100.0.0.10:80", b"z"))
    assert DeviceMatch(TCP, "ab") < DeviceMatch(TCP, "abc")
    assert sorted([nine, ten]) == [ten, nine]
    with pytest.raises(TypeError):
        ten <= nine
    with pytest.raises(TypeError):
        ten >= nine


def test_comparison_with_foreign_objects():
    m = DeviceMatch(TCP, "h:1")
    assert (m == 5) is False
    assert (m != 5) is True
    with pytest.raises(TypeError):
        m < 5


def test_ne_propagates_exceptions_from_reflected_eq():
    class Angry:
        def __eq__(self, other):
            raise ValueError("no")
    with pytest.raises(ValueError):
        DeviceMatch(TCP, "h:1") != Angry()


@pytest.mark.parametrize("transport,address,info,expected", [
    (TCP, "100.0.0.5:502", {}, dict(host="100.0.0.5", port=502)),
    (TCP, "[fe80::1]:8080", {}, dict(host="[fe80::1]", port=8080)),
    (TCP, "host:", {}, dict(host="host", port=None)),
    (TCP, ":80", {}, dict(host="", port=80)),
    (TCP, "host:65536", {}, dict(port=None)),
    (TCP, "host:-1", {}, dict(port=None)),
    (TCP, "host:+80", {}, dict(port=80)),
    (TCP, "host:0080", {}, dict(port=80)),
    (TCP, "host:0", {}, dict(port=0)),
    (TCP, "nohost", {}, dict(host=None, port=None)),
    (SERIAL, "100.0.0.5:502", {}, dict(host=None, port=None)),
    (USB, "0x1a86:0x7523:A1B2", {}, dict(vendor_id=6790, product_id=29987)),
    (USB, "1A86:7523", {}, dict(vendor_id=6790, product_id=29987)),
    (USB, "0X1A86:7523", {}, dict(vendor_id=None, product_id=29987)),
    (USB, "0x1a86", {}, dict(vendor_id=None, product_id=None)),
    (USB, "0x12345:0x1", {}, dict(vendor_id=None, product_id=1)),
    (USB, "0x0x12:0x", {}, dict(vendor_id=0x12, product_id=None)),
    (TCP, "0x1a86:0x7523", {}, dict(vendor_id=None, product_id=None)),
    (TCP, "h:1", {"baud_rate": "115200"}, dict(baud_rate=115200)),
    (USB, "h:1", {"baud_rate": "4294967296"}, dict(baud_rate=None)),
    (SERIAL, "p", {"baud_rate": ""}, dict(baud_rate=None)),
    (SERIAL, "p", {"baud_rate": "115200 "}, dict(baud_rate=None)),
    (USB, "h:1", {"device_class": "3"}, dict(is_hid=True)),
    (USB, "h:1", {"device_class": "03"}, dict(is_hid=True)),
    (USB, "h:1", {"device_class": "+3"}, dict(is_hid=True)),
    (USB, "h:1", {"device_class": "0x03"}, dict(is_hid=False)),
    (USB, "h:1", {"device_class": "259"}, dict(is_hid=False)),
    (TCP, "h:1", {"device_class": "3"}, dict(is_hid=False)),
])
def test_derived_properties(transport, address, info, expected):
    m = DeviceMatch(transport, address, None, info)
    for name, value in expected.items():
        got = getattr(m, name)
        assert got == value and type(got) is type(value), name


@pytest.mark.parametrize("transport,address,info,expected", [
    (TCP, "100.0.0.5:502", {}, [("host", "100.0.0.5"), ("port", 502)]),
    (TCP, "host:", {}, [("host", "host")]),
    (TCP, "nohost", {}, []),
    (SERIAL, "/dev/ttyUSB0", {"baud_rate": "9600", "parity": "even", "stop_bits": "2"},
     [("port", "/dev/ttyUSB0"), ("baudrate", 9600), ("parity", "E"), ("stopbits", 2)]),
    (SERIAL, "/dev/ttyUSB0", {"data_bits": "8", "parity": "odd"},
     [("port", "/dev/ttyUSB0"), ("bytesize", 8), ("parity", "O")]),
    (SERIAL, "/dev/ttyUSB0", {"parity": "ODD", "data_bits": "256"}, [("port", "/dev/ttyUSB0"), ("parity", "N")]),
    (SERIAL, "p", {"parity": ""}, [("port", "p"), ("parity", "N")]),
    (USB, "0x1a86:0x7523:A1B2", {}, [("vendor", 6790), ("product", 29987)]),
    (USB, "0x1a86:0x7523", {"serial_number": "S1"}, [("vendor", 6790), ("product", 29987), ("serial_number", "S1")]),
    (USB, "nocolon", {}, []),
])
def test_bus_params(transport, address, info, expected):
    params = DeviceMatch(transport, address, None, info).bus_params()
    assert list(params.items()) == expected


def test_getter_docstrings():
    assert DeviceMatch.transport.__doc__ == "Transport layer that found this device."
    assert DeviceMatch.info.__doc__ == "Transport-specific metadata (baud rate, firmware response, hostname, \u2026)."
    assert DeviceMatch.is_hid.__doc__.endswith(
        "\n\nNote: devices that report HID only at the interface level will return False.")
    assert DeviceMatch.bus_params.__text_signature__ == "($self)"
    assert DeviceMatch.bus_params.__doc__ == "Return keyword arguments for the matching orvalkit factory function."


def test_getters_are_read_only():
    m = DeviceMatch(TCP, "h:1")
    for name in ("transport", "address", "response", "info", "host", "port"):
        with pytest.raises(AttributeError):
            setattr(m, name, None)
