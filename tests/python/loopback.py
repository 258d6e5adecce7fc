"""TCP peers of the tests' own on loopback addresses, for runs that sweep explicit 127.x subnets.

Nothing here binds or connects anywhere but 127.0.0.0/8 and ::1: an address off loopback is
refused before any socket is made. `Loopback` makes the peers and closes every one of them in
close(); the conftest fixture `loopback` hands one to a test and closes it afterwards.
"""

import ipaddress
import socket
import threading
import time

# How long a served connection waits for its request, its gate or its peer's close.
PATIENCE = 10


def _loopback_only(address):
    if not ipaddress.ip_address(address).is_loopback:
        raise ValueError(f"{address} is not a loopback address")


def _listening_socket(address, port):
    _loopback_only(address)
    family = socket.AF_INET6 if ":" in address else socket.AF_INET
    sock = socket.socket(family, socket.SOCK_STREAM)
    try:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        sock.bind((address, port))
        sock.listen(64)
    except OSError:
        sock.close()
        raise
    return sock


class Listener:
    """Listens and never accepts: the kernel completes each connection, which is a match for a
    run without a probe command."""

    def __init__(self, address, port=0):
        self.address = address
        self.sock = _listening_socket(address, port)
        self.port = self.sock.getsockname()[1]

    def close(self):
        self.sock.close()


class Server:
    """Accepts every connection, reads the request, then answers `reply` and closes.

    `gate`: a threading.Event awaited before answering. `delay`: seconds slept before
    answering. `on_request(server)`: called once the request is read, before anything else.
    `reply=None` never answers and records when the peer closes the connection instead.
    """

    def __init__(self, address, port=0, reply=b"OK", delay=0.0, gate=None, on_request=None):
        self.address = address
        self.reply, self.delay, self.gate, self.on_request = reply, delay, gate, on_request
        self.connections = 0
        self.accepted = threading.Event()  # a request was read
        self.peer_closed = threading.Event()  # a peer of a silent server went away
        self._lock = threading.Lock()
        self._open = []
        self.sock = _listening_socket(address, port)
        self.port = self.sock.getsockname()[1]
        self._acceptor = threading.Thread(target=self._accept, daemon=True)
        self._acceptor.start()

    def _accept(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            with self._lock:
                self.connections += 1
                self._open.append(conn)
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _serve(self, conn):
        try:
            conn.settimeout(PATIENCE)
            conn.recv(64)
            self.accepted.set()
            if self.on_request is not None:
                self.on_request(self)
            if self.reply is None:
                if conn.recv(64) == b"":
                    self.peer_closed.set()
                return
            if self.gate is not None:
                self.gate.wait(PATIENCE)
            time.sleep(self.delay)
            conn.sendall(self.reply)
        except OSError:
            pass
        finally:
            with self._lock:
                if conn in self._open:
                    self._open.remove(conn)
            conn.close()

    def close(self):
        # shutdown() wakes the blocked accept(); close() alone would leave it waiting.
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()
        self._acceptor.join(PATIENCE)
        with self._lock:
            for conn in self._open:
                try:
                    conn.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass


class Loopback:
    """The peers of one test; close() closes all of them."""

    def __init__(self):
        self._made = []

    def listener(self, address, port=0):
        self._made.append(Listener(address, port))
        return self._made[-1]

    def server(self, address, port=0, **behaviour):
        self._made.append(Server(address, port, **behaviour))
        return self._made[-1]

    def close(self):
        for peer in reversed(self._made):
            peer.close()
        self._made = []
