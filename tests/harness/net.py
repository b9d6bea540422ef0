"""A network namespace with only lo, and TCP listeners inside it that keep what arrives."""
import ctypes
import os
import shutil
import socket
import subprocess
import threading
import time

from .procs import end_pids, pid_alive, wait_until

CLONE_NEWNET = 0x40000000
_libc = ctypes.CDLL(None, use_errno=True)


def listen(netns, port, rcvbuf=None):
    """A listening TCP socket on 127.0.0.1:port inside the namespace, polled every 0.2 s.
    rcvbuf: SO_RCVBUF set before listen (inherited by accepted sockets)."""
    with netns.entered():
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    if rcvbuf:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
    sock.bind(("127.0.0.1", port))
    sock.listen(16)
    sock.settimeout(0.2)
    return sock


class Sink:
    """A TCP listener inside the namespace that keeps each connection's bytes.

    take: read at most this many bytes, then (after hold seconds) reset the connection
    (SO_LINGER 0).
    rcvbuf: SO_RCVBUF set before listen (inherited by accepted sockets)."""

    def __init__(self, netns, port, take=None, rcvbuf=None, hold=0):
        self.port, self.take, self.hold = port, take, hold
        self.conns = []          # [bytearray, closed(bool)] per connection, in order
        self.lock = threading.Lock()
        self.stopping = False
        self.readers = []
        self.sock = listen(netns, port, rcvbuf)
        netns.sinks.append(self)    # the rig stops every sink of its namespace
        self.thread = threading.Thread(target=self._accept, daemon=True)
        self.thread.start()

    def _accept(self):
        while not self.stopping:
            try:
                c, _ = self.sock.accept()
            except (socket.timeout, OSError):
                continue
            rec = self._record()
            with self.lock:
                self.conns.append(rec)
            reader = threading.Thread(target=self._read, args=(c, rec), daemon=True)
            self.readers.append(reader)
            reader.start()

    def _record(self):
        """What is kept of one connection: its bytes, and whether it has closed."""
        return [bytearray(), False]

    def _read(self, c, rec):
        c.settimeout(0.5)
        deadline = time.monotonic() + 600
        try:
            while not self.stopping and time.monotonic() < deadline:
                want = 65536 if self.take is None else min(65536, self.take - len(rec[0]))
                if want <= 0:
                    time.sleep(self.hold)
                    c.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
                    break
                try:
                    b = c.recv(want)
                except socket.timeout:
                    continue
                if not b:
                    break
                rec[0] += b
        except OSError:
            pass
        finally:
            c.close()
            rec[1] = True

    def received(self):
        """[(bytes, closed)] for every connection so far."""
        with self.lock:
            return [(bytes(b), closed) for b, closed in self.conns]

    def wait_closed(self, count=1, timeout=60):
        wait_until(lambda: len(self.conns) >= count and all(r[1] for r in self.conns[:count]), timeout,
                   what="%d closed connection(s) at port %d" % (count, self.port))
        return self.received()

    def clear(self):
        with self.lock:
            self.conns = []

    def stop(self):
        """Closes the port and ends the connections (readers notice within 0.5 s)."""
        self.stopping = True
        self.sock.close()
        self.thread.join(2)
        for r in self.readers:
            r.join(2)


class NetNs:
    """A network namespace with only lo. Its resolver (bind-mounted by ip netns exec from
    /etc/netns/NAME) knows localhost and asks a DNS server at 127.0.0.1, where none listens: a
    name that is not in its hosts file fails at once, and no query leaves the namespace."""

    def __init__(self, name):
        self.name = name
        self.sinks = []
        self.etc = "/etc/netns/" + name
        os.makedirs(self.etc)
        with open(os.path.join(self.etc, "hosts"), "w") as f:
            f.write("127.0.0.1\tlocalhost\n")
        with open(os.path.join(self.etc, "resolv.conf"), "w") as f:
            f.write("nameserver 127.0.0.1\noptions timeout:1 attempts:1\n")
        try:
            subprocess.run(["ip", "netns", "add", name], check=True, timeout=30)
        except BaseException:
            shutil.rmtree(self.etc, ignore_errors=True)
            raise
        try:
            subprocess.run(["ip", "netns", "exec", name, "ip", "link", "set", "lo", "up"], check=True, timeout=30)
        except BaseException:
            self.delete()
            raise

    def entered(self):
        ns = self

        class Ctx:
            def __enter__(self):
                self.orig = os.open("/proc/thread-self/ns/net", os.O_RDONLY)
                fd = os.open("/run/netns/" + ns.name, os.O_RDONLY)
                try:
                    if _libc.setns(fd, CLONE_NEWNET) != 0:
                        raise OSError(ctypes.get_errno(), "setns")
                finally:
                    os.close(fd)

            def __exit__(self, *a):
                _libc.setns(self.orig, CLONE_NEWNET)
                os.close(self.orig)
        return Ctx()

    def cmd(self, *argv):
        return ["ip", "netns", "exec", self.name] + list(argv)

    def pids(self):
        """The processes in the namespace."""
        r = subprocess.run(["ip", "netns", "pids", self.name], capture_output=True, text=True, timeout=10)
        return [int(p) for p in r.stdout.split() if pid_alive(int(p))]

    def empty(self, budget):
        """Ends whatever is left in the namespace by its PID; returns what could not be ended."""
        left = end_pids(self.pids(), budget.left(3))
        return left + [p for p in self.pids() if p not in left]

    def delete(self, timeout=30):
        subprocess.run(["ip", "netns", "delete", self.name], timeout=timeout)
        shutil.rmtree(self.etc, ignore_errors=True)
