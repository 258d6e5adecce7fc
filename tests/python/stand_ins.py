"""Small stand-ins the tests share: objects that convert like built-in values, and another
Python thread that shows whether a call gives up the GIL."""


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
