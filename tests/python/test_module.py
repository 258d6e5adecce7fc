import weakref

import pytest

import zelkor

CLASSES = ["Transport", "DeviceMatch", "CancellationToken", "SerialDiscovery", "UsbDiscovery", "TcpDiscovery"]


def instances():
    return [
        zelkor.Transport.Tcp,
        zelkor.DeviceMatch(zelkor.Transport.Tcp, "127.0.0.1:80"),
        zelkor.CancellationToken(),
        zelkor.SerialDiscovery(),
        zelkor.UsbDiscovery(),
        zelkor.TcpDiscovery(),
    ]


def test_public_names_in_registration_order():
    assert zelkor.__all__ == CLASSES + ["local_subnets"]
    for name in zelkor.__all__:
        assert getattr(zelkor, name) is not None
    assert zelkor.__doc__ == "Python extension module entry point."


@pytest.mark.parametrize("name", CLASSES)
def test_class_names_report_builtins(name):
    cls = getattr(zelkor, name)
    assert cls.__module__ == "builtins"
    assert cls.__name__ == name
    assert cls.__qualname__ == name


@pytest.mark.parametrize("name", CLASSES)
def test_classes_cannot_be_subclassed(name):
    with pytest.raises(TypeError, match="not an acceptable base type"):
        type("Sub", (getattr(zelkor, name),), {})


@pytest.mark.parametrize("obj", instances(), ids=CLASSES)
def test_instances_take_no_attributes_or_weak_references(obj):
    with pytest.raises(AttributeError):
        obj.extra = 1
    with pytest.raises(TypeError):
        weakref.ref(obj)


@pytest.mark.parametrize("name,signature,doc", [
    ("DeviceMatch", "(transport, address, response=None, info=None)", "A device found during discovery."),
    ("CancellationToken", "()", "Token that can be used to cancel ongoing discovery operations."),
    ("UsbDiscovery", "(vid=None, pid=None, manufacturer=None, product_string=None, serial_number=None, "
                     "device_class=None, cancellation_token=None)",
     "Discovers USB devices, optionally filtered by Vendor ID and/or Product ID."),
    ("Transport", None, "Which physical transport was used to discover the device."),
])
def test_text_signatures_and_docstrings(name, signature, doc):
    cls = getattr(zelkor, name)
    assert cls.__text_signature__ == signature
    assert cls.__doc__ == doc


def test_serial_discovery_docstring_layout():
    cls = zelkor.SerialDiscovery
    assert cls.__text_signature__.startswith("(probe_command=None, baud_rates=..., timeout_ms=500,")
    assert cls.__text_signature__.endswith("response_filter=None, cancellation_token=None)")
    lines = cls.__doc__.split("\n")
    assert len(lines) == 30
    assert lines[0] == "Discovers devices connected over serial ports."
    assert lines[3] == "without opening them \u2014 useful for enumerating what is connected. When"
    assert lines[18] == "SCPI (`\\r\\n`) or Modbus ASCII (`\\r\\n`)."
    assert lines[29] == "pass either form \u2014 both are tried as-is."
    assert not cls.__doc__.endswith("\n")


def test_transport_is_not_hashable_but_matches_are():
    with pytest.raises(TypeError):
        hash(zelkor.Transport.Tcp)
    hash(zelkor.DeviceMatch(zelkor.Transport.Tcp, "h:1"))


def test_discovery_instances_expose_no_settings():
    with pytest.raises(AttributeError):
        zelkor.SerialDiscovery().timeout_ms
    with pytest.raises(AttributeError):
        zelkor.UsbDiscovery().vid
