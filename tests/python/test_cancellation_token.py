import threading

import pytest

from zelkor import CancellationToken, SerialDiscovery, UsbDiscovery


def test_flag_states():
    token = CancellationToken()
    assert token.is_cancelled() is False
    assert token.reset() is None
    assert token.is_cancelled() is False
    assert token.cancel() is None
    token.cancel()
    assert token.is_cancelled() is True
    token.reset()
    assert token.is_cancelled() is False


@pytest.mark.parametrize("call", [
    lambda: CancellationToken(1),
    lambda: CancellationToken(flag=True),
    lambda: CancellationToken().cancel(1),
    lambda: CancellationToken().is_cancelled(True),
])
def test_refuses_arguments(call):
    with pytest.raises(TypeError):
        call()


def test_identity_comparison_and_hash():
    a, b = CancellationToken(), CancellationToken()
    assert a == a and a != b
    assert len({a, b}) == 2


@pytest.mark.parametrize("name,signature,doc", [
    ("cancel", "($self)", "Cancel the operation."),
    ("is_cancelled", "($self)", "Check if cancellation has been requested."),
    ("reset", "($self)", "Reset the token for reuse."),
])
def test_method_docstrings(name, signature, doc):
    method = getattr(CancellationToken, name)
    assert method.__text_signature__ == signature
    assert method.__doc__ == doc


def test_flag_is_seen_across_threads():
    token = CancellationToken()
    seen = []
    worker = threading.Thread(target=lambda: (token.cancel(), seen.append(token.is_cancelled())))
    worker.start()
    worker.join()
    assert seen == [True] and token.is_cancelled()


def test_discovery_objects_keep_the_flag_alive():
    token = CancellationToken()
    holders = [SerialDiscovery(cancellation_token=token), UsbDiscovery(cancellation_token=token)]
    del token
    assert all(holders)
