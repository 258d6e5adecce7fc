"""Pseudo-terminals: the hardware-free serial ports of the serial tests.

A PtyDevice is one openpty() pair. The code under test opens the slave by its path (or by the
path a SerialWorld bind-mounts it at); the fixture keeps a slave descriptor of its own open for
its whole life, so that the master never reads EIO and the line the code set can be read back
(TCGETS2), and talks on the master, by hand or through a responder thread.
"""

import fcntl
import os
import select
import struct
import threading

TCGETS2 = 0x802C542A
TIOCGEXCL = 0x80045440
TIOCPKT = 0x5420
# struct termios2: four tcflag_t, c_line, c_cc[19], c_ispeed, c_ospeed.
_TERMIOS2 = struct.Struct("IIIIB19sII")

# Flag bits of <asm/termbits.h>.
CSTOPB = 0o000100
CREAD = 0o000200
CLOCAL = 0o004000
CRTSCTS = 0o20000000000
IXON = 0o002000
IXOFF = 0o010000
ICANON = 0o000002
ECHO = 0o000010
OPOST = 0o000001


class Line:
    """The slave's line settings as the kernel holds them."""

    def __init__(self, raw_bytes):
        (self.iflag, self.oflag, self.cflag, self.lflag, _, _, self.input_rate,
         self.output_rate) = _TERMIOS2.unpack(raw_bytes)

    @property
    def rate(self):
        return self.output_rate

    @property
    def raw(self):
        return (not self.lflag & (ICANON | ECHO) and not self.oflag & OPOST
                and self.cflag & (CREAD | CLOCAL) == (CREAD | CLOCAL))


class PtyDevice:
    def __init__(self):
        self.master, self._slave = os.openpty()
        self.path = os.ttyname(self._slave)
        os.set_blocking(self.master, False)
        self._responder = None
        self.heard = []

    def line(self):
        return Line(fcntl.ioctl(self._slave, TCGETS2, bytes(_TERMIOS2.size)))

    def rate(self):
        return self.line().output_rate

    def exclusive(self):
        """Whether the tty is in exclusive mode (TIOCGEXCL)."""
        return struct.unpack("i", fcntl.ioctl(self._slave, TIOCGEXCL, bytes(4)))[0] != 0

    def write(self, data):
        """Bytes the slave side will read."""
        view = memoryview(data)
        while view:
            try:
                view = view[os.write(self.master, view):]
            except BlockingIOError:
                select.select([], [self.master], [], 1.0)

    def read(self, quiet=0.1):
        """What the slave side wrote, collected until nothing more comes for `quiet` seconds."""
        received = b""
        while select.select([self.master], [], [], quiet)[0]:
            try:
                chunk = os.read(self.master, 4096)
            except (BlockingIOError, OSError):
                break
            if not chunk:
                break
            received += chunk
        return received

    def respond(self, reply):
        """Answers on the master from a thread: every chunk the slave writes is passed, with the
        slave's rate at that moment, to reply(chunk, rate), whose bytes (None: nothing) are
        written back. `heard` collects the (chunk, rate) pairs in arrival order."""
        self._responder = _Responder(self, reply, self.heard)

    def hang_up(self):
        """Closes the master: the slave reads end of stream from then on."""
        self._stop_responder()
        os.close(self.master)
        self.master = None

    def _stop_responder(self):
        if self._responder is not None:
            self._responder.stop()
            self._responder = None

    def close(self):
        self._stop_responder()
        if self.master is not None:
            os.close(self.master)
            self.master = None
        if self._slave is not None:
            os.close(self._slave)
            self._slave = None


class _Responder:
    def __init__(self, device, reply, heard):
        self._device = device
        self._reply = reply
        self._heard = heard
        self._wake_read, self._wake_write = os.pipe()
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def _serve(self):
        master = self._device.master
        while True:
            ready = select.select([master, self._wake_read], [], [])[0]
            if self._wake_read in ready:
                return
            try:
                chunk = os.read(master, 4096)
            except BlockingIOError:
                continue
            except OSError:
                return
            if not chunk:
                return
            rate = self._device.rate()
            self._heard.append((chunk, rate))
            answer = self._reply(chunk, rate)
            if answer:
                self._device.write(answer)

    def stop(self):
        os.write(self._wake_write, b"x")
        self._thread.join(5)
        os.close(self._wake_read)
        os.close(self._wake_write)

