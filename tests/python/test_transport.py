import operator

import pytest

from stand_ins import Index
from zelkor import DeviceMatch, Transport


@pytest.mark.parametrize("name,value", [("Serial", 0), ("Usb", 1), ("Tcp", 2)])
def test_values_and_text(name, value):
    t = getattr(Transport, name)
    assert t is getattr(Transport, name)
    assert int(t) == value
    assert repr(t) == str(t) == f"Transport.{name}"
    assert bool(t)


@pytest.mark.parametrize("left,right,equal", [
    (Transport.Tcp, 2, True),
    (2, Transport.Tcp, True),
    (Transport.Tcp, Transport.Tcp, True),
    (Transport.Tcp, Transport.Usb, False),
    (Transport.Serial, False, True),
    (Transport.Usb, True, True),
    (Transport.Tcp, Index(2), True),
    (Transport.Tcp, 2.0, False),
    (Transport.Tcp, 2**64, False),
    (Transport.Tcp, "Tcp", False),
    (Transport.Tcp, None, False),
])
def test_equality(left, right, equal):
    assert (left == right) is equal
    assert (left != right) is (not equal)


@pytest.mark.parametrize("operation", [
    lambda: Transport.Tcp < Transport.Usb,
    lambda: Transport.Tcp <= 2,
    lambda: hash(Transport.Tcp),
    lambda: {Transport.Tcp},
    lambda: Transport(),
    lambda: operator.index(Transport.Usb),
    lambda: hex(Transport.Usb),
    lambda: [1, 2, 3][Transport.Usb],
])
def test_refused_operations(operation):
    with pytest.raises(TypeError):
        operation()


def test_match_transport_is_the_class_attribute():
    assert DeviceMatch(Transport.Tcp, "h:1").transport is Transport.Tcp
    assert DeviceMatch(Transport.Serial, "/dev/x").transport is Transport.Serial
