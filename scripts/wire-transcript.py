#!/usr/bin/env python3
"""Turns a packet capture of one cast into a transcript of what each side said, so two builds of the
client can be compared byte for byte where the bytes do not depend on the clock or the picture.

    python3 scripts/wire-transcript.py capture.pcap > transcript.txt

To compare two builds, record one transcript with each (scripts/wire-lab.sh drives the whole
client; scripts/demo-lab.sh --capture casts without its windows) and compare them port by port:

    bash scripts/wire-lab.sh --client old/build/src/shell/app/quorix /tmp/old.txt
    bash scripts/wire-lab.sh /tmp/new.txt
    python3 scripts/wire-transcript.py --compare /tmp/old.txt /tmp/new.txt

The bytes the sender wrote to one port, as they went (scripts/preview-lab.sh checks the preview's
command lines with it):

    python3 scripts/wire-transcript.py --sent 8121 capture.pcap

The comparison says for each port whether the two are identical, and names the commit behind each
difference that a later fix made on purpose (LATER_CHANGES below); it fails on any other.

Reads the classic pcap format that tcpdump writes (Ethernet or Linux cooked captures), puts each
TCP direction back together by sequence number, and writes each connection (the sender's side,
then the receiver's) port by port in a fixed order, so that links opened side by side in another
order still give the same transcript:
  8121   command socket: the sender's command blocks (name line, argument lines, empty line, each
         ended by CR LF) and the receiver's answers (JSON values or text)
  57395  master control: JSON values, one after another with or without a line feed, each shown
         with its own spacing (tab, line feed) written out
  51040  RTSP-style control: requests and replies, start lines, headers and bodies (binary
         property lists printed as text)
  51030  every 128-byte unit header: type and reserved bytes; the codec configuration payload in
         full; runs of the same type collapsed
  51060  direct cast: the sender's RTSP-style heartbeats, the receiver's answers and commands
  52020  remote-control records: type and value
After each side comes how it ended: closed (FIN), reset (RST), or still open when the capture ended
(a link the client left open after the user disconnected).
What is masked, and why:
  - fields that carry the time (NTP stamps, dates, the sender's record times): "<time>";
  - the sound data port the receiver picks afresh each time: "<ephemeral>";
  - heartbeats. How many a cast has depends on how long it ran and on when the user pressed what,
    and so do their counters (CSeq, the master control's "heartbeat" and "replyHeartbeat" index)
    and where they fall between the other messages. The heartbeats (on 51040 the OPTIONS requests
    after the first and the replies with their CSeq; on 57395 the messages with a heartbeat index;
    on 51060 the OPTIONS requests and the replies) are taken out of the message order and written
    after it as the changes of their content, counters masked, each change once: a heartbeat saying
    "casting" and then "not casting" stays visible. On 51040 the CSeq of every message from the
    first heartbeat on is masked too.
"""
import json
import plistlib
import re
import struct
import sys
from collections import defaultdict

TEXT_PORTS = {8121: "command socket", 57395: "master control", 51040: "RTSP-style control",
              51060: "direct cast"}
UNIT_PORTS = {51030: "media units"}
RECORD_PORTS = {52020: "remote control"}
WATCHED = set(TEXT_PORTS) | set(UNIT_PORTS) | set(RECORD_PORTS)
PORT_ORDER = [8121, 57395, 51040, 51030, 51060, 52020]
NAMES = {**TEXT_PORTS, **UNIT_PORTS, **RECORD_PORTS}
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
        if len(frame) < incl:
            break  # a capture still being written ends in a packet not yet whole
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
    """Each TCP direction's bytes in sequence order and how it ended ("closed", "reset" or "open"),
    keyed by (src, sport, dst, dport), in order of first appearance."""
    start = {}
    pieces = defaultdict(dict)
    order = []
    ends = {}
    for key, seq, flags, payload in packets(path):
        if flags & 0x04:  # RST
            ends[key] = "reset"
        elif flags & 0x01 and key not in ends:  # FIN
            ends[key] = "closed"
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
        out.append((key, bytes(buf), ends.get(key, "open")))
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


def rtsp_messages(data):
    """Splits RTSP/HTTP-style messages (headers, blank line, Content-Length body): [(start line,
    CSeq or None, shown line)]. Bytes that are no header block end the list, shown as they are."""
    out = []
    pos = 0
    while pos < len(data):
        head_end = data.find(b"\r\n\r\n", pos)
        first = data[pos:data.find(b"\r\n", pos) if data.find(b"\r\n", pos) >= 0 else len(data)]
        if head_end < 0 or not re.match(rb"^([A-Z_]+ \S+ (RTSP|HTTP)/\d\.\d|(RTSP|HTTP)/\d\.\d \d{3})", first):
            out.append(("", None, "data " + body_text(data[pos:])))
            break
        head = data[pos:head_end].decode("latin-1").split("\r\n")
        length = 0
        cseq = None
        shown = [head[0]]
        for h in head[1:]:
            name, _, value = h.partition(":")
            if name.strip().lower() == "content-length":
                length = int(value.strip() or 0)
            if name.strip().lower() == "cseq":
                cseq = value.strip()
            if name.strip().lower() in TIME_HEADERS:
                value = " <time>"
            shown.append("%s:%s" % (name, value))
        body = data[head_end + 4:head_end + 4 + length]
        pos = head_end + 4 + length
        out.append((head[0], cseq, " | ".join(shown) + (" || " + body_text(body) if body else "")))
    return out


def control(sender, receiver):
    """51040: the requests and the replies. The OPTIONS requests after the first are the once-a-second
    heartbeat; the replies carrying their CSeq answer them. From the first heartbeat on, every CSeq
    counts the heartbeats before it and is masked."""
    requests = rtsp_messages(sender)
    beats = {cseq for i, (start, cseq, _) in enumerate(requests) if i > 0 and start.startswith("OPTIONS ")}

    def side(messages, is_beat):
        out = []
        counted = False
        for start, cseq, line in messages:
            beat = is_beat(start, cseq)
            counted = counted or beat
            out.append((beat, re.sub(r"CSeq: \d+", "CSeq: <n>", line) if counted else line))
        return apart(out, lambda text: text)

    return (side(requests, lambda start, cseq: start.startswith("OPTIONS ") and cseq in beats),
            side(rtsp_messages(receiver), lambda start, cseq: start.startswith("RTSP/") and cseq in beats))


def json_values(data):
    """The JSON values (and any text between them) of a stream that writes values one after another,
    each as its own bytes: [(is_json, text)]."""
    decoder = json.JSONDecoder()
    text = data.decode("utf-8", errors="replace")
    out = []
    pos = 0
    while pos < len(text):
        start = pos
        while pos < len(text) and text[pos] in " \t\r\n":
            pos += 1
        if pos >= len(text):
            out.append((False, text[start:]))
            break
        try:
            _, end = decoder.raw_decode(text, pos)
        except ValueError:
            # Text that is no JSON value: shown up to the next value's opening brace.
            end = text.find("{", pos + 1)
            end = len(text) if end < 0 else end
            out.append((False, text[start:end]))
            pos = end
            continue
        # A value with its spacing, and the line feed that may close it.
        if end < len(text) and text[end] == "\n":
            end += 1
        out.append((True, text[start:end]))
        pos = end
    return out


def visible(text):
    return text.replace("\\", "\\\\").replace("\t", "\\t").replace("\r", "\\r").replace("\n", "\\n")


HEARTBEAT_COUNTER = re.compile(r'("(?:heartbeat|replyHeartbeat)"\s*:\s*)-?\d+')
TIME_VALUE = re.compile(r'("(?:%s)"\s*:\s*)(-?[0-9.]+|"[^"]*")' % "|".join(sorted(TIME_KEYS)))


def master_control(data):
    """57395: each value as written; the heartbeats and their replies apart, as their changes."""
    messages = []
    for is_json, text in json_values(data):
        text = TIME_VALUE.sub(r"\1<time>", text)
        if is_json and HEARTBEAT_COUNTER.search(text):
            messages.append((True, HEARTBEAT_COUNTER.sub(r"\1<n>", text)))
        else:
            messages.append((False, ("json " if is_json else "text ") + visible(text)))
    return apart(messages, lambda text: "json " + visible(text))


def command_socket(data, sender):
    """8121: the sender's command blocks; the receiver's answers as JSON values or text."""
    if not sender:
        return [("json " if is_json else "text ") + visible(TIME_VALUE.sub(r"\1<time>", text))
                for is_json, text in json_values(data)]
    lines = []
    for block in data.split(b"\r\n\r\n"):
        if block:
            lines.append("command " + " | ".join(visible(l) for l in block.decode("utf-8", "replace").split("\r\n")))
    if not data.endswith(b"\r\n\r\n") and data:
        lines.append("(the last block is not closed by an empty line)")
    return lines


def direct_cast(data):
    """51060: RTSP-style heartbeats (the sender's) and their answers, and the receiver's JSON
    commands in between."""
    messages = []
    pos = 0
    while pos < len(data):
        if data[pos:pos + 1] == b"{":
            values = json_values(data[pos:])
            is_json, text = values[0]
            messages.append((False, ("json " if is_json else "text ") + visible(text)))
            pos += len(text.encode("utf-8"))
            continue
        end = data.find(b"\r\n\r\n", pos)
        if end < 0:
            messages.append((False, "cut message " + visible(data[pos:].decode("latin-1"))))
            break
        head = data[pos:end].decode("latin-1").split("\r\n")
        pos = end + 4
        shown = " | ".join(re.sub(r"^CSeq: \d+$", "CSeq: <n>", h) for h in head)
        messages.append((head[0].startswith("OPTIONS ") or head[0].startswith("RTSP/"), shown))
    return apart(messages, lambda text: text)


def apart(messages, show):
    """The messages in order without the heartbeats, then the heartbeats' changes."""
    lines = [text for beat, text in messages if not beat]
    changes = []
    for beat, text in messages:
        if beat and (not changes or changes[-1] != text):
            changes.append(text)
    lines += ["heartbeat " + show(text) for text in changes]
    return lines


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


# Differences between an older build's transcript and a newer one's that later commits made on
# purpose: (port, the older line, the newer line, the commit and what it changed).
LATER_CHANGES = [
    (51060, "(still open when the capture ended)", "(closed: FIN)",
     "d94e1b7: a session's disconnect closes its direct-cast socket on 51060 instead of leaving it open"),
]


def sections(path):
    """The transcript's lines per port: {port: [lines]} (headers included)."""
    out = defaultdict(list)
    port = None
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            m = re.match(r"^== (\d+) ", line)
            if m:
                port = int(m.group(1))
            if port is not None:
                out[port].append(line)
    return out


def compare(old_path, new_path):
    """Prints, port by port, whether the transcripts are the same; differences made on purpose by
    a later commit are named. Returns 0 when every difference is such a one."""
    import difflib
    old, new = sections(old_path), sections(new_path)
    unexplained = 0
    for port in PORT_ORDER:
        a, b = old.get(port, []), new.get(port, [])
        if a == b:
            print("%d %s: identical%s" % (port, NAMES[port], "" if a else " (not used)"))
            continue
        print("%d %s: different" % (port, NAMES[port]))
        for tag, i1, i2, j1, j2 in difflib.SequenceMatcher(None, a, b, autojunk=False).get_opcodes():
            if tag == "equal":
                continue
            header = next((line for line in reversed(a[:i1 + 1]) if line.startswith("==")), "")
            pairs = list(zip(a[i1:i2], b[j1:j2])) if i2 - i1 == j2 - j1 else []
            for before, after in pairs or [("\n".join(a[i1:i2]), "\n".join(b[j1:j2]))]:
                why = [c[3] for c in LATER_CHANGES if c[0] == port and c[1] == before.strip() and c[2] == after.strip()]
                print("  %s" % header.lstrip("= "))
                print("    before: %s" % before.strip().replace("\n", "\n            "))
                print("    after:  %s" % after.strip().replace("\n", "\n            "))
                if why:
                    print("    made on purpose by %s" % why[0])
                else:
                    print("    NOT EXPLAINED by a later change")
                    unexplained += 1
    for port in sorted(set(old) | set(new)):
        if port not in PORT_ORDER:
            print("%d: in one transcript only" % port)
            unexplained += 1
    if unexplained:
        print("%d difference(s) not explained" % unexplained)
    return 0 if unexplained == 0 else 1


def sent(path, port):
    """The bytes the sender wrote to PORT, one connection after the other in the order they opened."""
    return b"".join(data for (_, _, _, dport), data, _ in streams(path) if dport == port)


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--compare":
        sys.exit(compare(sys.argv[2], sys.argv[3]))
    if len(sys.argv) == 4 and sys.argv[1] == "--sent":
        sys.stdout.buffer.write(sent(sys.argv[3], int(sys.argv[2])))
        return
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    connections = defaultdict(dict)  # (port, sender address, sender port) -> {side: data}
    first = {}
    for (src, sport, dst, dport), data, end in streams(sys.argv[1]):
        port = dport if dport in WATCHED else sport if sport in WATCHED else None
        if port is None:
            continue
        side = "sender" if dport == port else "receiver"
        peer = (src, sport) if side == "sender" else (dst, dport)
        key = (port,) + peer
        first.setdefault(key, len(first))
        connections[key][side] = (data, end)
    for key in sorted(connections, key=lambda k: (PORT_ORDER.index(k[0]), first[k])):
        port = key[0]
        if port == 51040:
            both = control(connections[key].get("sender", (b"",))[0], connections[key].get("receiver", (b"",))[0])
        for side in ("sender", "receiver"):
            data, end = connections[key].get(side, (b"", "open"))
            # How many bytes the pictures took depends on the pictures, and how many the heartbeats
            # took on how long the cast ran, so it is said for the other ports only.
            size = "" if port in (51030, 57395, 51040, 51060) else ": %d bytes" % len(data)
            print("== %d %s, from the %s%s" % (port, NAMES[port], side, size))
            if port in UNIT_PORTS:
                body = unit_headers(data)
            elif port in RECORD_PORTS:
                body = records(data)
            elif port == 8121:
                body = command_socket(data, side == "sender")
            elif port == 57395:
                body = master_control(data)
            elif port == 51060:
                body = direct_cast(data)
            else:
                body = both[0 if side == "sender" else 1]
            for line in body:
                print("  " + line)
            print("  " + {"closed": "(closed: FIN)", "reset": "(reset: RST)",
                          "open": "(still open when the capture ended)"}[end])


if __name__ == "__main__":
    main()
