#!/usr/bin/env python3
"""Turns a packet capture of one cast into a transcript of what each side said, so two builds of the
client can be compared byte for byte where the bytes do not depend on the clock or the picture.

    python3 scripts/wire-transcript.py capture.pcap > transcript.txt

To compare two builds, capture one cast with each and diff the transcripts:

    BUILD_DIR=old/build bash scripts/demo-lab.sh --capture /tmp/old.pcap
    BUILD_DIR=build bash scripts/demo-lab.sh --capture /tmp/new.pcap
    diff <(python3 scripts/wire-transcript.py /tmp/old.pcap) <(python3 scripts/wire-transcript.py /tmp/new.pcap)

Reads the classic pcap format that tcpdump writes (Ethernet or Linux cooked captures), puts each
TCP direction back together by sequence number, and writes per port:
  51040, 8121, 57395, 51060  requests, replies and messages: start lines, headers and bodies
                             (binary property lists printed as text)
  51030                      every 128-byte unit header: type and reserved bytes; the codec
                             configuration payload in full; runs of the same type collapsed
  52020                      remote-control records: type and value
Fields that carry the time (NTP stamps, dates, the sender's record times) are written as "<time>",
the sound data port the receiver picks as "<ephemeral>", and runs of heartbeats that
differ only in their sequence number are written once.
"""
import plistlib
import re
import struct
import sys
from collections import defaultdict

TEXT_PORTS = {51040: "RTSP-style control", 8121: "command socket", 57395: "master control",
              51060: "direct cast"}
UNIT_PORTS = {51030: "media units"}
RECORD_PORTS = {52020: "remote control"}
WATCHED = set(TEXT_PORTS) | set(UNIT_PORTS) | set(RECORD_PORTS)
TIME_HEADERS = {"date", "x-apple-client-time", "timestamp"}
TIME_KEYS = {"timestamp", "time", "ntp", "timeStamp", "date"}


def packets(path):
    with open(path, "rb") as f:
        data = f.read()
    magic = struct.unpack("<I", data[:4])[0]
    endian = "<" if magic in (0xA1B2C3D4, 0xA1B23C4D) else ">"
    linktype = struct.unpack(endian + "I", data[20:24])[0]
    pos = 24
    while pos + 16 <= len(data):
        _, _, incl, _ = struct.unpack(endian + "IIII", data[pos:pos + 16])
        frame = data[pos + 16:pos + 16 + incl]
        pos += 16 + incl
        if linktype == 1:        # Ethernet
            if len(frame) < 14 or struct.unpack(">H", frame[12:14])[0] != 0x0800:
                continue
            ip = frame[14:]
        elif linktype == 113:    # Linux cooked (tcpdump -i any)
            if len(frame) < 16 or struct.unpack(">H", frame[14:16])[0] != 0x0800:
                continue
            ip = frame[16:]
        elif linktype == 276:    # Linux cooked v2
            if len(frame) < 20 or struct.unpack(">H", frame[0:2])[0] != 0x0800:
                continue
            ip = frame[20:]
        else:
            continue
        if len(ip) < 20 or ip[9] != 6:
            continue
        ihl = (ip[0] & 0x0F) * 4
        total = struct.unpack(">H", ip[2:4])[0]
        tcp = ip[ihl:total]
        if len(tcp) < 20:
            continue
        src = ".".join(map(str, ip[12:16]))
        dst = ".".join(map(str, ip[16:20]))
        sport, dport, seq = struct.unpack(">HHI", tcp[:8])
        flags = tcp[13]
        payload = tcp[(tcp[12] >> 4) * 4:]
        yield (src, sport, dst, dport), seq, flags, payload


def streams(path):
    """Each TCP direction's bytes in sequence order, keyed by (src, sport, dst, dport), in order of
    first appearance."""
    start = {}
    pieces = defaultdict(dict)
    order = []
    for key, seq, flags, payload in packets(path):
        if flags & 0x02:  # SYN: data starts at seq + 1
            start[key] = (seq + 1) & 0xFFFFFFFF
            if key not in order:
                order.append(key)
            continue
        if payload:
            if key not in start:
                start[key] = seq
                order.append(key)
            offset = (seq - start[key]) & 0xFFFFFFFF
            pieces[key].setdefault(offset, payload)
    out = []
    for key in order:
        buf = bytearray()
        for offset in sorted(pieces[key]):
            chunk = pieces[key][offset]
            if offset > len(buf):
                buf += b"\0" * (offset - len(buf))  # a hole: the capture missed a segment
            buf[offset:offset + len(chunk)] = chunk
        out.append((key, bytes(buf)))
    return out


def masked_plist(value):
    if isinstance(value, dict):
        audio = value.get("type") == 96  # the receiver picks the sound's data port afresh each time
        return {k: ("<time>" if k in TIME_KEYS
                    else "<ephemeral>" if k == "dataPort" and audio
                    else masked_plist(v)) for k, v in sorted(value.items())}
    if isinstance(value, list):
        return [masked_plist(v) for v in value]
    if isinstance(value, bytes):
        return "bytes[%d] %s" % (len(value), value[:64].hex())
    if hasattr(value, "isoformat"):
        return "<time>"
    return value


def body_text(body):
    if body.startswith(b"bplist00"):
        try:
            return "plist " + repr(masked_plist(plistlib.loads(body)))
        except Exception as e:  # noqa: BLE001 - a broken body is shown, not fatal
            return "unreadable plist (%s) %s" % (e, body[:64].hex())
    try:
        text = body.decode("utf-8")
        return "text " + re.sub(r'("(?:time|timestamp|ntp)"\s*:\s*)[0-9.]+', r"\1<time>", text)
    except UnicodeDecodeError:
        return "bytes[%d] %s" % (len(body), body[:64].hex())


def text_messages(data):
    """Splits RTSP/HTTP-style messages (headers, blank line, Content-Length body) and, for channels
    that carry bare JSON or command lines, lines."""
    lines = []
    pos = 0
    while pos < len(data):
        head_end = data.find(b"\r\n\r\n", pos)
        first = data[pos:data.find(b"\r\n", pos) if data.find(b"\r\n", pos) >= 0 else len(data)]
        if head_end < 0 or not re.match(rb"^([A-Z_]+ \S+ (RTSP|HTTP)/\d\.\d|(RTSP|HTTP)/\d\.\d \d{3})", first):
            # Not a header block: the rest is a message stream of its own kind, shown as it is.
            lines.append("data " + body_text(data[pos:]))
            break
        head = data[pos:head_end].decode("latin-1").split("\r\n")
        length = 0
        shown = [head[0]]
        for h in head[1:]:
            name, _, value = h.partition(":")
            if name.strip().lower() == "content-length":
                length = int(value.strip() or 0)
            if name.strip().lower() in TIME_HEADERS:
                value = " <time>"
            shown.append("%s:%s" % (name, value))
        body = data[head_end + 4:head_end + 4 + length]
        pos = head_end + 4 + length
        lines.append(" | ".join(shown) + (" || " + body_text(body) if body else ""))
    return collapse_heartbeats(lines)


def collapse_heartbeats(lines):
    """Runs of messages that differ only in their CSeq (the once-a-second heartbeat and its answers)
    become one line: how many there are depends on how long the cast ran."""
    out = []
    counted = False  # after a run, sequence numbers depend on its length too
    for line in lines:
        shape = re.sub(r"CSeq: \d+", "CSeq: <n>", line)
        if out and out[-1][0] == shape:
            out[-1][1] += 1
            counted = True
        else:
            out.append([shape, 1, shape if counted else line])
    return [line if n == 1 else "%s (x%s)" % (shape, "many") for shape, n, line in out]


def unit_headers(data):
    lines = []
    runs = []
    pos = 0
    while pos + 128 <= len(data):
        length, kind = struct.unpack("<IH", data[pos:pos + 6])
        reserved_zero = data[pos + 6:pos + 8] == b"\0\0" and not any(data[pos + 16:pos + 128])
        payload = data[pos + 128:pos + 128 + length]
        if kind == 0x100:
            lines.extend(collapse(runs))
            runs = []
            lines.append("unit 0x100 reserved-zero=%s configuration %s" % (reserved_zero, payload.hex()))
        else:
            runs.append("unit 0x%03x reserved-zero=%s" % (kind, reserved_zero))
        pos += 128 + length
    lines.extend(collapse(runs))
    if pos < len(data):
        lines.append("cut unit: %d bytes left" % (len(data) - pos))
    return lines


def collapse(runs):
    out = []
    for line in runs:
        if out and out[-1][0] == line:
            out[-1][1] += 1
        else:
            out.append([line, 1])
    return ["%s (x%s)" % (line, "many" if n > 1 else "1") for line, n in out]


def records(data):
    return ["record type %d value %d" % struct.unpack(">Ii", data[p:p + 8]) for p in range(0, len(data) - 15, 16)]


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    for (src, sport, dst, dport), data in streams(sys.argv[1]):
        port = dport if dport in WATCHED else sport if sport in WATCHED else None
        if port is None:
            continue
        side = "sender" if dport == port else "receiver"
        # How many bytes the pictures took depends on the pictures, so it is said for the other ports only.
        size = "" if port in UNIT_PORTS else ": %d bytes" % len(data)
        print("== %d %s, from the %s%s" % (port, {**TEXT_PORTS, **UNIT_PORTS, **RECORD_PORTS}[port], side, size))
        if port in UNIT_PORTS:
            body = unit_headers(data)
        elif port in RECORD_PORTS:
            body = records(data)
        else:
            body = text_messages(data)
        for line in body:
            print("  " + line)


if __name__ == "__main__":
    main()
