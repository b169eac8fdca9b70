#!/usr/bin/env python3
"""A TCP proxy on a loopback port that holds each chunk a client sends for
DELAY_MS before passing it on to the server, for the patch benchmark's
latency figure: every request (and each of the client's TLS handshake
flights) reaches the server DELAY_MS late, so every answer comes that much
later, as over a long link. The server's bytes pass at once, in order.

    delay_proxy.py LISTEN_PORT TARGET_PORT DELAY_MS

Runs until killed."""
import asyncio
import sys


async def delayed(reader, writer, delay):
    """Copies reader to writer, each chunk delay seconds after it arrived;
    the end of the stream closes writer, as late."""
    loop = asyncio.get_running_loop()
    chunks = asyncio.Queue()

    async def take():
        while chunk := await reader.read(1 << 16):
            chunks.put_nowait((loop.time() + delay, chunk))
        chunks.put_nowait((loop.time() + delay, b""))

    taking = asyncio.create_task(take())
    try:
        while True:
            due, chunk = await chunks.get()
            await asyncio.sleep(due - loop.time())
            if not chunk:
                break
            writer.write(chunk)
            await writer.drain()
    finally:
        taking.cancel()
        writer.close()


async def direct(reader, writer):
    try:
        while chunk := await reader.read(1 << 18):
            writer.write(chunk)
            await writer.drain()
    finally:
        writer.close()


async def connection(client_r, client_w, target, delay):
    try:
        server_r, server_w = await asyncio.open_connection("127.0.0.1", target)
    except OSError:
        client_w.close()
        return
    # Either side's end or failure ends the connection.
    ways = [asyncio.create_task(delayed(client_r, server_w, delay)),
            asyncio.create_task(direct(server_r, client_w))]
    await asyncio.wait(ways, return_when=asyncio.FIRST_COMPLETED)
    for way in ways:
        way.cancel()
    await asyncio.gather(*ways, return_exceptions=True)


async def main():
    port, target, delay = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]) / 1000
    server = await asyncio.start_server(lambda r, w: connection(r, w, target, delay), "127.0.0.1", port)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    asyncio.run(main())
