"""A loopback TCP relay that puts a network's distance between a program and the test
dashboard: every piece of data waits `one_way` seconds in each direction, in order, and a new
connection's first data waits one round trip more, for the handshake a real connection pays
before it can send. TLS and HTTP then pay their round trips as they would over that distance.

    with DelayRelay(listen_port, target_port, one_way=0.020):
        ...   # programs connect to 127.0.0.1:listen_port
"""
import asyncio
import threading


class DelayRelay:
    def __init__(self, listen_port, target_port, one_way):
        self.listen_port = listen_port
        self.target_port = target_port
        self.one_way = one_way
        self._loop = asyncio.new_event_loop()
        self._thread = threading.Thread(target=self._loop.run_forever, daemon=True)
        self._server = None

    def __enter__(self):
        self._thread.start()
        started = asyncio.run_coroutine_threadsafe(self._start(), self._loop)
        started.result(10)
        return self

    def __exit__(self, *exc):
        async def stop():
            self._server.close()
            # Connections still open (kept alive by a program) end with the relay.
            others = [t for t in asyncio.all_tasks() if t is not asyncio.current_task()]
            for task in others:
                task.cancel()
            await asyncio.gather(*others, return_exceptions=True)
        asyncio.run_coroutine_threadsafe(stop(), self._loop).result(10)
        self._loop.call_soon_threadsafe(self._loop.stop)
        self._thread.join(10)

    async def _start(self):
        self._server = await asyncio.start_server(self._connection, "127.0.0.1",
                                                  self.listen_port, reuse_address=True)

    async def _connection(self, client_reader, client_writer):
        loop = asyncio.get_running_loop()
        # The handshake: nothing reaches the other side before a round trip has passed.
        opened_at = loop.time() + 2 * self.one_way
        try:
            server_reader, server_writer = await asyncio.open_connection("127.0.0.1",
                                                                         self.target_port)
        except OSError:
            client_writer.close()
            return
        try:
            await asyncio.gather(
                self._pipe(client_reader, server_writer, opened_at),
                self._pipe(server_reader, client_writer, opened_at),
                return_exceptions=True)
        except asyncio.CancelledError:
            pass  # the relay ends: so does the connection
        finally:
            client_writer.close()
            server_writer.close()

    async def _pipe(self, reader, writer, not_before):
        """Copies `reader` to `writer`, each piece `one_way` after it arrived, in order."""
        loop = asyncio.get_running_loop()
        queue = asyncio.Queue()

        async def deliver():
            while True:
                due, data = await queue.get()
                delay = due - loop.time()
                if delay > 0:
                    await asyncio.sleep(delay)
                if data is None:
                    break
                writer.write(data)
                await writer.drain()
            writer.close()

        delivering = asyncio.ensure_future(deliver())
        try:
            while True:
                data = await reader.read(65536)
                due = max(loop.time() + self.one_way, not_before + self.one_way)
                await queue.put((due, data or None))
                if not data:
                    break
        except (ConnectionError, OSError):
            await queue.put((loop.time(), None))
        await delivering
