"""Small stand-ins the tests share: objects that convert like built-in values, another Python
thread that shows whether a call gives up the GIL, and a descriptor shortage for snippets."""


class Index:
    """Not an int, but usable as one through __index__."""

    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class Ticker:
    """Another Python thread that counts 10 ms ticks while the block runs: a call that holds the
    GIL throughout leaves it few ticks.

        with Ticker() as ticker:
            slow_call()
        assert ticker.ticks >= 10
    """

    def __init__(self):
        import threading
        self.ticks = 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._tick)

    def _tick(self):
        import time
        while not self._stop.is_set():
            self.ticks += 1
            time.sleep(0.01)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()
        return False


# Code for a snippet run in a child: `spare_descriptors(n)` lowers the soft descriptor limit so
# that exactly n more can be opened (just past the nth free descriptor number) and returns the
# limits it replaced, for resource.setrlimit to put back.
SPARE_DESCRIPTORS = """
import os as _os, resource as _resource
def _is_open(fd):
    try:
        _os.fstat(fd)
        return True
    except OSError:
        return False
def spare_descriptors(spare):
    saved = _resource.getrlimit(_resource.RLIMIT_NOFILE)
    limit, free = 0, 0
    while free < spare or _is_open(limit):
        free += not _is_open(limit)
        limit += 1
    _resource.setrlimit(_resource.RLIMIT_NOFILE, (limit, saved[1]))
    return saved
"""
