"""Objects that convert like built-in values, for the tests of argument conversion."""


class Index:
    """Not an int, but usable as one through __index__."""

    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value
