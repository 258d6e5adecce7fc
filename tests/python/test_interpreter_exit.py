"""The interpreter exits cleanly while our threads are about to take the GIL: results of
discover_async() being delivered, a discover_streaming() call waiting on a daemon thread.
Loopback only, in a network namespace of the test's own without CAP_NET_RAW."""

import textwrap

RUNS = 12

# What both programs share: a peer on `addr`:`port` that answers `delay` s after the command,
# and threads that keep the interpreter busy so that a thread giving up the GIL loses it.
HELPERS = textwrap.dedent("""
    import socket, threading, time
    def peer(addr, port, delay):
        s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind((addr, port)); s.listen(16)
        def serve():
            while True:
                c, _ = s.accept()
                def answer(c=c):
                    c.recv(100); time.sleep(delay); c.sendall(b"ZK\\n"); c.close()
                threading.Thread(target=answer, daemon=True).start()
        threading.Thread(target=serve, daemon=True).start()
    def busy():
        while True: pass
    def spin():
        for _ in range(3): threading.Thread(target=busy, daemon=True).start()
""")

# 200 runs whose peers answer 150..170 ms after the command while the program exits at 165 ms,
# so that deliveries are in flight as the interpreter finalises; the spinning threads make a
# delivery thread that gives up the GIL inside Python code lose it to the finalising one.
ASYNC_AT_EXIT = textwrap.dedent("""
    import asyncio, threading, zelkor
    runs = []
    for k in range(200):
        addr = "127.7.3.%d" % (10 + k)
        peer(addr, 4300, 0.150 + 0.0001 * k)
        runs.append(zelkor.TcpDiscovery(ports=[4300], subnets=[addr + "/32"],
                                        probe_command=b"*IDN?\\n", use_arp_cache=False))
    spin()
    async def main():
        futures = [d.discover_async() for d in runs]
        await asyncio.sleep(0.165)
    asyncio.run(main())
""")

# Daemon threads stream from peers that answer around the time the program exits: each call
# re-takes the GIL for a match (or the end of its run) while the interpreter finalises.
STREAMING_AT_EXIT = textwrap.dedent("""
    import threading, time, zelkor
    for k in range(50):
        addr = "127.7.4.%d" % (10 + k)
        peer(addr, 4301, 0.150 + 0.0004 * k)
        d = zelkor.TcpDiscovery(ports=[4301], subnets=[addr + "/32"], probe_command=b"*IDN?\\n",
                                use_arp_cache=False)
        threading.Thread(target=d.discover_streaming, args=(lambda match: None,), daemon=True).start()
    spin()
    time.sleep(0.16)
""")


def test_exit_while_async_results_are_delivered(netns_pair):
    for attempt in range(RUNS):
        done = netns_pair.run_python(HELPERS + ASYNC_AT_EXIT, drop_net_raw=True, timeout=30)
        assert done.returncode == 0, f"run {attempt}: exit status {done.returncode}\n{done.stderr[-3000:]}"


def test_exit_while_streaming_calls_wait_on_daemon_threads(netns_pair):
    for attempt in range(RUNS // 2):
        done = netns_pair.run_python(HELPERS + STREAMING_AT_EXIT, drop_net_raw=True, timeout=30)
        assert done.returncode == 0, f"run {attempt}: exit status {done.returncode}\n{done.stderr[-3000:]}"
