"""Argument handling of the SerialDiscovery and UsbDiscovery constructors."""

import inspect

import pytest

from stand_ins import Index
from zelkor import CancellationToken, SerialDiscovery, UsbDiscovery

OUT_OF_RANGE = "out of range integral type conversion attempted"


@pytest.mark.parametrize("kwargs", [
    {},
    dict(probe_command=b""),
    dict(probe_command=[42, 10]),
    dict(probe_command=bytearray(b"*\n")),
    dict(probe_command=b"*\n", baud_rates=()),
    dict(baud_rates=(9600, 115200)),
    dict(baud_rates=[0, 2**32 - 1]),
    dict(timeout_ms=0),
    dict(timeout_ms=2**64 - 1),
    dict(timeout_ms=Index(7)),
    dict(preferred_retry=True),
    dict(preferred_retry=2**32 - 1),
    dict(data_bits=9, stop_bits=0),
    dict(data_bits=None, parity=None, stop_bits=None, flow_control=None, port_filter=""),
    dict(include_bluetooth=True),
    dict(preferred_port="/dev/ttyUSB0"),
    dict(response_terminator=b"\r\n", response_filter=[79, 75]),
    dict(cancellation_token=CancellationToken()),
    dict(cancellation_token=None),
])
def test_serial_accepts(kwargs):
    SerialDiscovery(**kwargs)


@pytest.mark.parametrize("kwargs,error,message", [
    (dict(probe_command="AT"), TypeError, "argument 'probe_command': "),
    (dict(probe_command=5), TypeError, "argument 'probe_command': 'int' object is not an instance of 'Sequence'"),
    (dict(probe_command=[256]), OverflowError, OUT_OF_RANGE),
    (dict(baud_rates=None), TypeError, "argument 'baud_rates': 'None' is not an instance of 'Sequence'"),
    (dict(baud_rates="9600"), TypeError, "argument 'baud_rates': "),
    (dict(baud_rates=[-1]), OverflowError, OUT_OF_RANGE),
    (dict(baud_rates=[2**32]), OverflowError, OUT_OF_RANGE),
    (dict(baud_rates=[9600.0]), TypeError, "argument 'baud_rates': "),
    (dict(baud_rates={9600}), TypeError, "argument 'baud_rates': 'set' object is not an instance of 'Sequence'"),
    (dict(data_bits=256), OverflowError, OUT_OF_RANGE),
    (dict(preferred_retry=2**32), OverflowError, OUT_OF_RANGE),
    (dict(preferred_retry=2**64), OverflowError, ""),
    (dict(timeout_ms=None), TypeError, "argument 'timeout_ms': "),
    (dict(timeout_ms=1.0), TypeError, "argument 'timeout_ms': "),
    (dict(include_bluetooth=1), TypeError, "argument 'include_bluetooth': 'int' object is not an instance of 'bool'"),
    (dict(include_bluetooth=None), TypeError, "argument 'include_bluetooth': 'None' is not an instance of 'bool'"),
    (dict(preferred_port=5), TypeError, "argument 'preferred_port': 'int' object is not an instance of 'str'"),
    (dict(preferred_port="/dev/ttyUSB0\0x"), ValueError, "argument 'preferred_port': embedded null character"),
    (dict(preferred_port="/dev/ttyUSB0\0x", timeout_ms=None), TypeError, "argument 'timeout_ms': "),
    (dict(parity=b"even"), TypeError, "argument 'parity': 'bytes' object is not an instance of 'str'"),
    (dict(cancellation_token=object()), TypeError,
     "argument 'cancellation_token': 'object' object is not an instance of 'CancellationToken'"),
    # Declared order decides which of two bad arguments is reported.
    (dict(timeout_ms=-1, baud_rates="x"), TypeError, "argument 'baud_rates': "),
    (dict(baud_rates="x", timeout_ms=-1), TypeError, "argument 'baud_rates': "),
])
def test_serial_refuses(kwargs, error, message):
    with pytest.raises(error) as caught:
        SerialDiscovery(**kwargs)
    assert type(caught.value) is error
    assert str(caught.value).startswith(message)
    if error is OverflowError:
        assert "argument" not in str(caught.value)


def test_serial_negative_u64_is_the_interpreters_overflow_error():
    with pytest.raises(OverflowError) as caught:
        SerialDiscovery(timeout_ms=-1)
    assert "argument" not in str(caught.value)
    assert str(caught.value) != OUT_OF_RANGE


def test_serial_unencodable_text_raises_unicode_error():
    with pytest.raises(UnicodeEncodeError):
        SerialDiscovery(port_filter="\udc80")


def test_renamed_type_error_keeps_the_cause():
    class BadIndex:
        def __index__(self):
            try:
                raise KeyError("inner")
            except KeyError as e:
                raise TypeError("outer") from e
    with pytest.raises(TypeError) as caught:
        SerialDiscovery(timeout_ms=BadIndex())
    assert str(caught.value) == "argument 'timeout_ms': outer"
    assert isinstance(caught.value.__cause__, KeyError)


@pytest.mark.parametrize("cls,args,kwargs,message", [
    (SerialDiscovery, (None,) * 16, {}, "SerialDiscovery.__new__() takes from 0 to 15 positional arguments but 16 were given"),
    (SerialDiscovery, (b"x",), {"probe_command": b"y"},
     "SerialDiscovery.__new__() got multiple values for argument 'probe_command'"),
    (SerialDiscovery, (), {"baudrate": 9600}, "SerialDiscovery.__new__() got an unexpected keyword argument 'baudrate'"),
    (UsbDiscovery, (None,) * 8, {}, "UsbDiscovery.__new__() takes from 0 to 7 positional arguments but 8 were given"),
    (UsbDiscovery, (1,), {"vid": 1}, "UsbDiscovery.__new__() got multiple values for argument 'vid'"),
    (UsbDiscovery, (), {"product": "x"}, "UsbDiscovery.__new__() got an unexpected keyword argument 'product'"),
])
def test_binding_errors(cls, args, kwargs, message):
    with pytest.raises(TypeError) as caught:
        cls(*args, **kwargs)
    assert str(caught.value) == message


@pytest.mark.parametrize("kwargs", [
    {},
    dict(vid=0),
    dict(vid=65535, pid=True),
    dict(vid=Index(3), device_class=255),
    dict(manufacturer="", product_string="x", serial_number="12"),
    dict(vid=None, pid=None, manufacturer=None, device_class=None, cancellation_token=None),
    dict(cancellation_token=CancellationToken()),
])
def test_usb_accepts(kwargs):
    UsbDiscovery(**kwargs)


@pytest.mark.parametrize("kwargs,error,message", [
    (dict(vid=65536), OverflowError, OUT_OF_RANGE),
    (dict(vid=-1), OverflowError, OUT_OF_RANGE),
    (dict(device_class=256), OverflowError, OUT_OF_RANGE),
    (dict(vid=2**70), OverflowError, ""),
    (dict(vid="1234"), TypeError, "argument 'vid': "),
    (dict(pid=1.0), TypeError, "argument 'pid': "),
    (dict(manufacturer=b"x"), TypeError, "argument 'manufacturer': 'bytes' object is not an instance of 'str'"),
    (dict(cancellation_token=5), TypeError,
     "argument 'cancellation_token': 'int' object is not an instance of 'CancellationToken'"),
    (dict(vid=1, manufacturer=5), TypeError, "argument 'manufacturer': "),
    (dict(vid=-1, manufacturer=5), OverflowError, OUT_OF_RANGE),
])
def test_usb_refuses(kwargs, error, message):
    with pytest.raises(error) as caught:
        UsbDiscovery(**kwargs)
    assert type(caught.value) is error
    assert str(caught.value).startswith(message)
    if error is OverflowError:
        assert "argument" not in str(caught.value)


# Valid values for every parameter, in the order the class's signature declares them.
POSITIONAL = [
    (UsbDiscovery, (1, 2, "m", "p", "s", 3, CancellationToken())),
    (SerialDiscovery, (b"x", [9600], 10, "/dev/null", 1, 2, False, 8, "none", 1, "none", "tty", b"\n", b"OK", None)),
]


@pytest.mark.parametrize("cls, values", POSITIONAL, ids=lambda v: getattr(v, "__name__", ""))
def test_a_bad_positional_argument_is_named_by_its_place(cls, values):
    # The signature's order is the one the error names: a docstring out of step with the
    # binding's order would name the wrong parameter here.
    names = list(inspect.signature(cls).parameters)
    assert len(names) == len(values)
    cls(*values)
    for place, name in enumerate(names):
        with pytest.raises(TypeError) as caught:
            cls(*values[:place], object())
        assert str(caught.value).startswith(f"argument '{name}': ")
