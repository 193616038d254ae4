#!/usr/bin/python3
# A hostile MQTT broker on loopback, for the bridge's tests. Prints its port,
# then for every connection reads the CONNECT and:
#   garbage  answers with text that is no MQTT;
#   flap     welcomes the client and drops it a moment later;
#   huge     welcomes it, then starts a PUBLISH that declares 256 MiB and
#            sends 1 MiB of it, keeping the connection open.
# Each connection is said on standard output ("connection N").
import socket
import sys
import threading
import time

mode = sys.argv[1]
server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", 0))
server.listen(8)
print(server.getsockname()[1], flush=True)
CONNACK = bytes([0x20, 0x02, 0x00, 0x00])


def serve(connection):
    connection.settimeout(5)
    try:
        connection.recv(4096)  # the CONNECT
        if mode == "garbage":
            connection.sendall(b"HTTP/1.1 400 Bad Request\r\n\r\n")
            time.sleep(2)
        elif mode == "flap":
            connection.sendall(CONNACK)
            time.sleep(0.2)
        elif mode == "huge":
            connection.sendall(CONNACK)
            # PUBLISH, remaining length 268,435,455 (the most MQTT can say)
            connection.sendall(bytes([0x30, 0xFF, 0xFF, 0xFF, 0x7F, 0x00, 0x01]) + b"t")
            chunk = b"x" * 65536
            for _ in range(16):
                connection.sendall(chunk)
            time.sleep(5)
    except OSError:
        pass
    finally:
        connection.close()


count = 0
while True:
    connection, _ = server.accept()
    count += 1
    print("connection", count, flush=True)
    threading.Thread(target=serve, args=(connection,), daemon=True).start()
