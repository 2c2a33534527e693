#!/usr/bin/env python3
"""Floods orvo's session-bus object with method calls and waits for every answer.

Speaks the D-Bus wire protocol itself (no bindings needed): one connection, calls written in
batches without waiting for each answer, as a script in a loop would over many connections.
Usage: dbus_flood.py CALLS [MEMBER[:STRING_ARGUMENT] ...]; each member gets CALLS calls, in turn.
Prints the number of answers, of them errors; exits 1 when any call went unanswered.
"""
import os
import socket
import struct
import sys

SERVICE = "com.brumix.Orvo"
PATH = "/com/brumix/Orvo"
INTERFACE = "com.brumix.Orvo"
BATCH = 200


def pad(buffer, alignment):
    while len(buffer) % alignment:
        buffer.append(0)


def put_string(buffer, text):
    data = text.encode()
    pad(buffer, 4)
    buffer += struct.pack("<I", len(data)) + data + b"\0"


def put_signature(buffer, text):
    data = text.encode()
    buffer += bytes([len(data)]) + data + b"\0"


def method_call(serial, destination, path, interface, member, argument=None):
    body = bytearray()
    if argument is not None:
        put_string(body, argument)
    message = bytearray(b"l\x01\x00\x01") + struct.pack("<II", len(body), serial) + b"\0\0\0\0"
    fields = [(1, "o", path), (2, "s", interface), (3, "s", member), (6, "s", destination)]
    if argument is not None:
        fields.append((8, "g", "s"))
    for code, kind, value in fields:
        pad(message, 8)
        message.append(code)
        put_signature(message, kind)
        if kind == "g":
            put_signature(message, value)
        else:
            put_string(message, value)
    struct.pack_into("<I", message, 12, len(message) - 16)
    pad(message, 8)
    return bytes(message + body)


def bus_path():
    address = os.environ["DBUS_SESSION_BUS_ADDRESS"].split(";")[0]
    kind, _, rest = address.partition(":")
    values = dict(item.split("=", 1) for item in rest.split(",") if "=" in item)
    if "path" in values:
        return values["path"]
    return "\0" + values["abstract"]


class Connection:
    def __init__(self):
        self.socket = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.socket.connect(bus_path())
        self.socket.sendall(b"\0AUTH EXTERNAL " + str(os.getuid()).encode().hex().encode() + b"\r\n")
        line = self.socket.recv(4096)
        if not line.startswith(b"OK"):
            raise SystemExit("the bus refused the authentication: %r" % line)
        self.socket.sendall(b"BEGIN\r\n")
        self.buffer = bytearray()
        self.serial = 0
        self.answers = 0
        self.errors = 0
        self.send("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "Hello")
        self.wait(1)
        self.answers = self.errors = 0

    def send(self, destination, path, interface, member, argument=None):
        self.serial += 1
        self.socket.sendall(method_call(self.serial, destination, path, interface, member, argument))

    def wait(self, count):
        """Reads until `count` answers (returns or errors) have come."""
        while self.answers < count:
            chunk = self.socket.recv(1 << 20)
            if not chunk:
                raise SystemExit("the bus closed the connection")
            self.buffer += chunk
            while len(self.buffer) >= 16:
                body, fields = struct.unpack_from("<II", self.buffer, 4)[0], struct.unpack_from("<I", self.buffer, 12)[0]
                header = 16 + fields + (-(16 + fields) % 8)
                if len(self.buffer) < header + body:
                    break
                kind = self.buffer[1]
                if kind in (2, 3):
                    self.answers += 1
                    self.errors += kind == 3
                del self.buffer[: header + body]


def main():
    calls = int(sys.argv[1])
    members = []
    for spec in sys.argv[2:] or ["ListScenes"]:
        member, _, argument = spec.partition(":")
        members.append((member, argument if ":" in spec else None))
    connection = Connection()
    total = calls * len(members)
    sent = 0
    while sent < total:
        for _ in range(min(BATCH, total - sent)):
            member, argument = members[sent % len(members)]
            connection.send(SERVICE, PATH, INTERFACE, member, argument)
            sent += 1
        # Kept a batch ahead of the answers: many calls in flight, none left behind.
        connection.wait(max(0, sent - BATCH))
    connection.wait(total)
    print("%d answers, %d errors" % (connection.answers, connection.errors))
    return 0 if connection.answers == total else 1


if __name__ == "__main__":
    sys.exit(main())
