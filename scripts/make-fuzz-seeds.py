#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets into tests/fuzz/corpus/<target>/ (seed-* files).

Each seed is a well-formed example of what the target's parser reads from the wire, laid out as
that target reads its input (choice bytes first, see tests/fuzz/FuzzInput.h). Run again after
changing a target's input layout; files that libFuzzer added to a corpus are left alone.
"""
import hashlib
import os
import plistlib
import struct

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "fuzz", "corpus")

WHOLE = b"\x00"      # reads(): one read
BYTEWISE = b"\x50"   # reads(): byte by byte
PIECES = b"\xa7"     # reads(): pieces of up to 29 bytes


def write(target, name, data):
    folder = os.path.join(ROOT, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "seed-" + name), "wb") as f:
        f.write(data)


def bplist(obj):
    return plistlib.dumps(obj, fmt=plistlib.FMT_BINARY)


def md5(text):
    return hashlib.md5(text.encode()).hexdigest()


# Discovery replies (UDP 48689).
for i, reply in enumerate([b"0:Room A:8121:0:0:00100001:1e", b"x:y:8121", b"0:Quendor402:1",
                           b"Sim:8121:1:2:3:100041:3c:extra", "Salle \u00e9t\u00e9:08121:::ff:FFFFFFFF".encode()]):
    write("discovery_reply", str(i), reply)

# Master-control messages (TCP 57395).
MESSAGES = [
    b'{"replyHeartbeat":1,"castMode":2,"castState":1,"mirrorMode":3,"multiScreen":1,"hardCodeState":0,"mirrorControl":1}',
    b'{"replyClientInfo":"N","rotation":90,"supportMirror":1,"deviceName":"Room","platform":"android","safeMode":1,"complexNetworkSupport":true}',
    b'{"reportInfo":"N","rotation":180,"deviceName":"Hall","features":"100041"}',
    b'{"requestShareFile":"http://10.0.0.2/a.pdf","mime":"application/pdf","name":"a.pdf"}',
    b'{"replySafeModeCastRequest":1,"castType":9}',
    b'{"inviteCast":{"a":[1,2,{"b":null}]},"text":"q\\"uote\\\\ \\u00e9 {"}',
    b'{"cancelCastInvite":1}',
    b'{"replyCastRequest":"1"}',
    b'{"disconnectClient":"N"}',
]
for i, m in enumerate(MESSAGES):
    write("master_control_messages", str(i), m)
write("master_control", "lines", PIECES + b"\n".join(MESSAGES) + b"\n")
write("master_control", "no-line-feed", WHOLE + b'{"replyHeartbeat":1}{"replyHeartbeat":2}')
write("master_control", "bytewise", BYTEWISE + MESSAGES[5] + MESSAGES[0] + b"\r\n\n")
write("master_control", "blanks", PIECES + b'  \n\n{"a":[1,{"b":"}"}]}  \n[1,2]\n"text"\n')

# Command-port answers (TCP 8121).
INFO = b'{"name":"Sim","feature":"100041","flavor":"tovra","versionFeature":1,"tvMirrorCrossNetworkMode":1}'
write("command_answers", "server-info", PIECES + INFO)
write("command_answers", "server-info-bytewise", BYTEWISE + INFO)
write("command_answers", "success", WHOLE + b"success")
write("command_answers", "falied", PIECES + b"xxfaliedsuccess")
write("command_answers", "block", WHOLE + b"CHECKPASSWORD\r\nsecret\r\n\r\n")

# HTTP JSON replies (ports 18283, 8000).
write("http_json", "wifi", b'{"code":0,"data":[{"ssid":"Office","signal":-40,"secure":true},{"ssid":"Guest","signal":-71,"secure":false}]}')
write("http_json", "values", b'[1, 2.5e10, -0, "a\\u0000b", null, true, {"":{}}]')
write("http_json", "text", b'"plain"')

# Cast control session replies (TCP 51040).
SETUP_VIDEO = bplist({"streams": [{"type": 110, "dataPort": 51030}]})
SETUP_AUDIO = bplist({"streams": [{"type": 96, "dataPort": 7000, "controlPort": 7001}]})
ENCODER = b'{"casting_win_width":1920,"casting_win_height":1080,"Framerate":30,"feature":1}'


def reply(cseq, body=b"", extra=b""):
    head = b"RTSP/1.0 200 OK\r\nCSeq: %d\r\n" % cseq + extra
    if body:
        head += b"Content-Length: %d\r\n" % len(body)
    return head + b"\r\n" + body


write("rtsp_reply", "setup", PIECES + reply(1, SETUP_VIDEO, b"Session: 1\r\n") + reply(2, SETUP_AUDIO))
write("rtsp_reply", "options", BYTEWISE + reply(3, ENCODER, b"Public: SETUP, TEARDOWN\r\n") + reply(4))
write("rtsp_reply", "long-body", WHOLE + b"RTSP/1.0 200 OK\r\ncontent-length: 5000\r\n\r\n" + b"x" * 5000 + reply(5))
write("encoder_change", "ok", ENCODER)
write("encoder_change", "texts", b'{"casting_win_width":"1280","casting_win_height":"720","Framerate":0,"feature":"3"}')
write("encoder_change", "no-feature", b'{"casting_win_width":640,"casting_win_height":480,"Framerate":15,"feature":2}')

# Binary property lists of SETUP.
write("setup_plist", "video", bplist({"streams": [{"type": 110}]}))
write("setup_plist", "audio", bplist({"streams": [{"type": 96, "audioFormat": 16777216}]}))
write("setup_plist", "reply", SETUP_AUDIO)
write("setup_plist", "nested", bplist({"streams": [[{"type": 96}], {"type": 2**63}], "x": b"\x00" * 9, "y": [1.5, "t"]}))

# Remote-control records (TCP 52020): mode byte, cutting byte, 16-byte records.
def record(kind, value, sec=0, nsec=0):
    return struct.pack(">IiII", kind, value, sec, nsec)


MOVES = record(8, 5500) + record(9, 5500) + record(8, 11000) + record(9, 0) + record(6, -20) + record(7, 15)
BUTTONS = record(5, 0) + record(4, 0) + record(5, 1) + record(4, 1) + record(14, 3) + record(10, -2)
KEYS = record(2, 0) + record(1, 0) + record(13, ord("A")) + record(13, 0x00e5) + record(1, 65476, 0, 500)
write("remote_control", "main-screen", b"\x00" + PIECES + MOVES + BUTTONS + KEYS)
write("remote_control", "extended", b"\x05" + WHOLE + MOVES + record(8, 2**31 - 1) + record(9, -2**31))
write("remote_control", "no-layout", b"\x02" + BYTEWISE + KEYS + record(6, 2**31 - 1) + record(7, -2**31))

# Requests to the embedded receiver (RTSP and HTTP).
def request(method, url, headers=b"", body=b"", proto=b"RTSP/1.0"):
    head = method + b" " + url + b" " + proto + b"\r\n" + headers
    if body:
        head += b"Content-Length: %d\r\n" % len(body)
    return head + b"\r\n" + body


SDP = (b"v=0\r\no=iTunes 3413821438 0 IN IP4 10.0.0.2\r\ns=iTunes\r\nc=IN IP4 10.0.0.2\r\nt=0 0\r\n"
       b"m=audio 0 RTP/AVP 96\r\na=rtpmap:96 mpeg4-generic/44100/2\r\na=fmtp:96 mode=AAC-eld; constantDuration=480\r\n"
       b"a=rsaaeskey:AAECAwQFBgcICQoLDA0ODw\r\na=aesiv:AAECAwQFBgcICQoLDA0ODw\r\na=min-latency:11025\r\n")
write("http_request", "session", PIECES
      + request(b"OPTIONS", b"*", b"CSeq: 1\r\nApple-Challenge: AAECAwQFBgcICQoLDA0ODw\r\n")
      + request(b"ANNOUNCE", b"rtsp://10.0.0.2/1", b"CSeq: 2\r\nContent-Type: application/sdp\r\n", SDP)
      + request(b"SETUP", b"rtsp://10.0.0.2/1", b"CSeq: 3\r\n", bplist({"streams": [{"type": 110}]})))
write("http_request", "http", BYTEWISE + request(b"GET", b"/server-info", b"Host: a\nX-Long: one\n two\n", b"", b"HTTP/1.1"))
write("http_request", "auth", WHOLE + request(b"SET_PARAMETER", b"rtsp://10.0.0.2/1",
      b'CSeq: 4\r\nAuthorization: Digest username="u", realm="raop", nonce="n", uri="*", response="r"\r\n'
      b"Content-Type: text/parameters\r\n", b"volume: -11.5\r\n"))
write("sdp", "announce", SDP)
write("sdp", "lf-only", SDP.replace(b"\r\n", b"\n") + b"a=fpaeskey:RlBMWQ\na=rtpmap:97 second\nlast-without-lf")

# Digest Authorization headers: a password length byte, the password, then the header.
def authorization(password, user=b"u", uri=b"*"):
    ha1 = md5("%s:raop:%s" % (user.decode(), password.decode()))
    ha2 = md5("OPTIONS:%s" % uri.decode())
    response = md5("%s:0123456789abcdef0123456789abcdef:%s" % (ha1, ha2)).encode()
    return (b'Digest username="' + user + b'", realm="raop", nonce="0123456789abcdef0123456789abcdef", uri="'
            + uri + b'", response="' + response + b'"')


write("digest", "right", b"\x02pw" + authorization(b"pw"))
write("digest", "wrong", b"\x02pw" + authorization(b"px"))
write("digest", "empty-password", b"\x00" + authorization(b""))

# RTP audio packets for the reorder buffer: kind byte, then operations (see raop_buffer_fuzz.cpp).
def packet(seq, payload):
    return b"\x80\x60" + struct.pack(">HII", seq, 1000 + seq, 0x1234) + payload


def queue(seq, payload, by_seq=True):
    p = packet(seq, payload)
    return bytes([4 if by_seq else 0]) + struct.pack(">H", len(p)) + p


DEQUEUE, DEQUEUE_NO_RESEND = b"\x02", b"\x06"
ops = queue(1, b"a" * 40) + queue(3, b"c" * 40) + queue(2, b"b" * 40) + DEQUEUE * 4
ops += queue(65535, b"w" * 10) + queue(0, b"z" * 10) + queue(40, b"j") + DEQUEUE_NO_RESEND * 3
ops += b"\x03" + struct.pack(">I", 2100) + queue(100, b"f" * 3000) + DEQUEUE
write("raop_buffer", "plain", b"\x00" + ops)
write("raop_buffer", "pcm", b"\x02" + ops)
write("raop_buffer", "aac-eld", b"\x01" + queue(1, bytes(range(200))) + DEQUEUE * 2)

# Mirror stream units (the receiver's TCP 51030): direct-read byte, cutting byte, units.
def unit(kind, payload):
    return struct.pack("<IHH", len(payload), kind, 0) + struct.pack("<Q", 0x0000000100000000) + b"\x00" * 112 + payload


UNITS = unit(0x100, b"\x00\x00\x00\x01\x67\x42\x00\x00\x00\x01\x68") + unit(0x101, b"\x00\x00\x00\x01\x65" + b"\x88" * 300) + unit(0x101, b"")
write("mirror_cutter", "pieces", b"\x00" + PIECES + UNITS)
write("mirror_cutter", "direct", b"\x01" + BYTEWISE + UNITS)
write("mirror_cutter", "bad-length", b"\x00" + WHOLE + struct.pack("<I", 0xFFFFFFF0) + b"\x01\x01" + b"\x00" * 122)

# H.264 units as the receiver's screen decoder takes them (tests/fuzz/h264_buffer_fuzz.cpp): cutting
# byte, then each read is a unit (first byte's top bit set: a configuration block).
class Bits:
    def __init__(self):
        self.bits = []

    def u(self, n, v):
        self.bits += [(v >> i) & 1 for i in range(n - 1, -1, -1)]

    def ue(self, v):
        n = (v + 1).bit_length()
        self.u(n - 1, 0)
        self.u(n, v + 1)

    def se(self, v):
        self.ue(2 * v - 1 if v > 0 else -2 * v)

    def nal(self, header):
        bits = self.bits + [1]
        bits += [0] * (-len(bits) % 8)
        out, zeros = bytearray([header]), 0
        for i in range(0, len(bits), 8):
            b = int("".join(map(str, bits[i:i + 8])), 2)
            if zeros >= 2 and b <= 3:
                out.append(3)
                zeros = 0
            out.append(b)
            zeros = zeros + 1 if b == 0 else 0
        return bytes(out)


def high_profile_sps(first_delta):
    """A 320x240 High-profile SPS whose first scaling list starts with `first_delta`."""
    w = Bits()
    w.u(8, 100); w.u(8, 0); w.u(8, 30); w.ue(0)
    w.ue(1); w.ue(0); w.ue(0); w.u(1, 0)
    w.u(1, 1)  # scaling matrix present
    w.u(1, 1)  # list 0 present
    w.se(first_delta)
    for _ in range(15):
        w.se(0)
    w.u(7, 0)  # lists 1-7 absent
    w.ue(0); w.ue(2); w.ue(1); w.u(1, 0)
    w.ue(19); w.ue(14); w.u(1, 1); w.u(1, 1); w.u(1, 0); w.u(1, 0)
    return w.nal(0x67)


# A delta_scale far outside -128..127: once overflowed the scaling-list arithmetic.
write("h264_buffer", "sps-scaling-delta-overflow", WHOLE + b"\x00\x00\x00\x01" + high_profile_sps(2**31 - 1))
write("h264_buffer", "sps-scaling-delta-edge", WHOLE + b"\x00\x00\x00\x01" + high_profile_sps(127))

# Base64 (first byte: bit 0 padding, bit 1 skip spaces).
write("base64", "padded", b"\x01aGVsbG8gd29ybGQ=")
write("base64", "spaces", b"\x02aGVs bG8g\nd29y bGQ")
write("base64", "unpadded", b"\x00AAECAwQFBgcICQ")

# The discovery socket's gate: a bounds byte, then operations (see reply_gate_fuzz.cpp).
HOSTS = ["10.0.0.5", "10.0.0.6", "192.168.1.9", "::1", "10.0.0.256", "", "host"]


def datagram(host, data, kind=0):
    return bytes([kind | HOSTS.index(host) << 3, len(data) // 8, len(data) % 8]) + data


HANDED, PROBE, DROPS = b"\x04", b"\x03", b"\x07"


def listed(host):
    return bytes([5 | HOSTS.index(host) << 3])


def later(tenths_of_a_second):
    return bytes([6, tenths_of_a_second * 10])


REPLY = b"0:Room A:8121:0:0:00100001:1e"
write("reply_gate", "strangers", b"\x1a" + datagram("10.0.0.5", REPLY) + datagram("10.0.0.6", REPLY)
      + datagram("192.168.1.9", REPLY) + DROPS + HANDED + later(11) + datagram("10.0.0.6", REPLY) + DROPS)
write("reply_gate", "listed", b"\xf9" + listed("10.0.0.5") + datagram("10.0.0.5", REPLY) * 4 + HANDED * 2
      + datagram("10.0.0.5", b"x:y:0") + datagram("::1", REPLY) + PROBE + DROPS + b"\x86" + datagram("10.0.0.5", REPLY))
write("reply_gate", "oversized", b"\x00" + datagram("10.0.0.5", REPLY + b":" + b"f" * 40)
      + datagram("host", REPLY) + datagram("10.0.0.256", REPLY) + datagram("", b"\xff\xfe:a:1") + DROPS)

# The receiver's handling of a whole RTSP connection: a setup byte (bit 0: a password is set,
# bit 1: IPv6 addresses), the cutting byte, then the requests.
VIDEO_SETUP = bplist({"streams": [{"type": 110}]})
AUDIO_SETUP = bplist({"streams": [{"type": 96, "audioFormat": 0x1000}]})
CONNECTION = (request(b"OPTIONS", b"*", b"CSeq: 1\r\nApple-Challenge: AAECAwQFBgcICQoLDA0ODw\r\n")
              + request(b"ANNOUNCE", b"rtsp://10.0.0.2/1", b"CSeq: 2\r\nContent-Type: application/sdp\r\n", SDP)
              + request(b"SETUP", b"rtsp://10.0.0.2/1", b"CSeq: 3\r\n", AUDIO_SETUP)
              + request(b"RECORD", b"rtsp://10.0.0.2/1", b"CSeq: 4\r\nRTP-Info: seq=1;rtptime=0\r\n")
              + request(b"SET_PARAMETER", b"rtsp://10.0.0.2/1", b"CSeq: 5\r\nContent-Type: text/parameters\r\n",
                        b"volume: -11.5\r\n")
              + request(b"SET_PARAMETER", b"rtsp://10.0.0.2/1", b"CSeq: 6\r\nContent-Type: text/parameters\r\n",
                        b"progress: 1/2/3\r\n")
              + request(b"SET_PARAMETER", b"rtsp://10.0.0.2/1", b"CSeq: 7\r\nContent-Type: image/jpeg\r\n", b"\xff\xd8\xff")
              + request(b"FLUSH", b"rtsp://10.0.0.2/1", b"CSeq: 8\r\nRTP-Info: seq=65535;rtptime=0\r\n")
              + request(b"GET_PARAMETER", b"rtsp://10.0.0.2/1", b"CSeq: 9\r\n", b"volume\r\n")
              + request(b"TEARDOWN", b"rtsp://10.0.0.2/1", b"CSeq: 10\r\n", AUDIO_SETUP))
write("raop_request", "audio", b"\x00" + PIECES + CONNECTION)
write("raop_request", "screen", b"\x02" + WHOLE
      + request(b"POST", b"/auth-setup", b"CSeq: 1\r\n", b"\x01" + b"\x00" * 32)
      + request(b"SETUP", b"rtsp://10.0.0.2/1", b"CSeq: 2\r\n", VIDEO_SETUP)
      + request(b"SET_PARAMETER", b"rtsp://10.0.0.2/1", b"CSeq: 3\r\nContent-Type: application/x-dmap-tagged\r\n", b"mlit")
      + request(b"TEARDOWN", b"rtsp://10.0.0.2/1", b"CSeq: 4\r\n", bplist({"streams": [{"type": 119}]})))
write("raop_request", "password", b"\x01" + BYTEWISE
      + request(b"OPTIONS", b"*", b"CSeq: 1\r\n")
      + request(b"ANNOUNCE", b"rtsp://10.0.0.2/1", b'CSeq: 2\r\nAuthorization: Digest username="u", realm="airplay", '
                b'nonce="n", uri="rtsp://10.0.0.2/1", response="r"\r\n', SDP))
