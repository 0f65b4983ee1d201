"""A TCP relay that adds a fixed round-trip time, for measuring FTP clients at a distance.

Listens on one loopback address and forwards every connection to the same port (or to the control
port) on another loopback address. Each direction delays every chunk by half the round trip,
keeping order and streaming (delays overlap, they do not add up), and a new connection reaches the
server only one round trip after it was accepted, as a TCP handshake would. Half-closes travel
with the same delay. The control connection of FTPS is encrypted, so passive replies cannot be
rewritten: the relay listens instead on every port of the server's passive range.

  relay.py --listen 127.0.0.2 --target 127.0.0.1 --control LISTENPORT:TARGETPORT
           --passive 50000-50199 --rtt-ms 20

Prints "READY" on stdout once every port listens. Loopback addresses only.
"""

import argparse
import asyncio
import ipaddress
import sys


def loopback(address):
    if not ipaddress.ip_address(address).is_loopback:
        raise SystemExit("relay: %s is not a loopback address" % address)
    return address


async def pump(reader, writer, delay):
    """Copies reader to writer, each chunk delay seconds later than it was read."""
    loop = asyncio.get_running_loop()
    queue = asyncio.Queue()

    async def send():
        try:
            await send_all()
        except OSError:
            pass  # the peer is gone; the reading side ends too

    async def send_all():
        while True:
            due, data = await queue.get()
            wait = due - loop.time()
            if wait > 0:
                await asyncio.sleep(wait)
            if data is None:
                if writer.can_write_eof():
                    writer.write_eof()
                return
            writer.write(data)
            await writer.drain()

    sender = asyncio.create_task(send())
    try:
        while True:
            data = await reader.read(65536)
            queue.put_nowait((loop.time() + delay, data or None))
            if not data:
                break
        await sender
    except OSError:
        # A reset or a write to a closed peer ends this direction; the other one ends the same
        # way once its peer closes.
        sender.cancel()
        raise


async def relay(client_reader, client_writer, target, port, rtt):
    try:
        # The server sees the connection one round trip after the client opened it.
        if rtt > 0:
            await asyncio.sleep(rtt)
        server_reader, server_writer = await asyncio.open_connection(target, port)
    except OSError:
        client_writer.close()
        return
    half = rtt / 2
    tasks = [asyncio.create_task(pump(client_reader, server_writer, half)),
             asyncio.create_task(pump(server_reader, client_writer, half))]
    try:
        done, pending = await asyncio.wait(tasks, return_when=asyncio.FIRST_EXCEPTION)
        for task in pending:
            task.cancel()
        for task in done:
            task.exception()  # retrieved: a reset is an ordinary end here
    finally:
        for w in (server_writer, client_writer):
            try:
                w.close()
            except OSError:
                pass


async def main():
    p = argparse.ArgumentParser()
    p.add_argument("--listen", required=True, type=loopback)
    p.add_argument("--target", required=True, type=loopback)
    p.add_argument("--control", required=True, help="LISTENPORT:TARGETPORT")
    p.add_argument("--passive", required=True, help="FIRST-LAST")
    p.add_argument("--rtt-ms", type=float, default=20.0)
    a = p.parse_args()
    rtt = a.rtt_ms / 1000.0
    listen_port, target_port = (int(x) for x in a.control.split(":"))
    first, last = (int(x) for x in a.passive.split("-"))

    servers = []

    def handler(port):
        return lambda r, w: relay(r, w, a.target, port, rtt)

    servers.append(await asyncio.start_server(handler(target_port), a.listen, listen_port,
                                              reuse_address=True))
    for port in range(first, last + 1):
        servers.append(await asyncio.start_server(handler(port), a.listen, port,
                                                  reuse_address=True))
    print("READY", flush=True)
    await asyncio.gather(*(s.serve_forever() for s in servers))


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        sys.exit(0)
