#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into corpus/<target>/.

Run from anywhere; the seeds are committed, so this is needed only when the
input layout of a target changes. Layouts are described in each target.
"""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

STANDARD_EXAMPLE = bytes([0x02, 0x23, 0x01, 0x11, 0x22]) + bytes(8)
EXTENDED_EXAMPLE = bytes([0x81, 0x2D, 0x1E, 0x0F, 0x00, 0xAA]) + bytes(7)
IMAGES = {
    "standard_example": STANDARD_EXAMPLE,
    "extended_example": EXTENDED_EXAMPLE,
    "standard_remote_zero": bytes([0x40, 0, 0]) + bytes(10),
    "crc_ends_in_zeros": bytes([0x00, 0x09, 0x00]) + bytes(10),
    "extended_dlc12": bytes([0x8C, 0xFF, 0xFF, 0xFF, 0xFF]) + bytes(range(1, 9)),
    "all_ones": bytes([0xFF] * 13),
}


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


class Provider:
    """Builds input for FuzzedDataProvider: bytes are taken from the front,
    integers from the back (least significant byte first towards the end)."""

    def __init__(self):
        self.head = b""
        self.tail = []

    def bytes(self, data):
        self.head += data
        return self

    def int(self, value, width):
        self.tail.append(value.to_bytes(width, "little"))
        return self

    def data(self):
        return self.head + b"".join(reversed(self.tail))


# --- CAN frame bits, for the sampled captures -------------------------------

def crc15(bits):
    crc = 0
    for b in bits:
        nxt = b ^ (crc >> 14 & 1)
        crc = crc << 1 & 0x7FFF
        if nxt:
            crc ^= 0x4599
    return crc


def field(value, width):
    return [value >> (width - 1 - k) & 1 for k in range(width)]


def frame_bits(image):
    info = image[0]
    extended, remote, dlc = info & 0x80, info & 0x40, info & 0x0F
    n = 0 if remote else min(dlc, 8)
    if extended:
        ident = struct.unpack_from("<I", image, 1)[0] & 0x1FFFFFFF
        bits = [0] + field(ident >> 18, 11) + [1, 1] + field(ident & 0x3FFFF, 18)
        data = image[5:5 + n]
    else:
        ident = struct.unpack_from("<H", image, 1)[0] & 0x7FF
        bits = [0] + field(ident, 11)
        data = image[3:3 + n]
    bits += [1 if remote else 0, 0, 0] + field(dlc, 4)
    for byte in data:
        bits += field(byte, 8)
    bits += field(crc15(bits), 15)
    stuffed, run, last = [], 0, None
    for b in bits:
        stuffed.append(b)
        run = run + 1 if b == last else 1
        last = b
        if run == 5:
            stuffed.append(1 - b)
            last, run = 1 - b, 1
    return stuffed + [1] * 10


def capture(images, samples_per_bit, idle_bits=12):
    out = []
    for image in images:
        bits = [1] * idle_bits + frame_bits(image)
        for b in bits:
            out += [b] * samples_per_bit
    return bytes(out + [1] * samples_per_bit * idle_bits)


def capture_header(bit_rate, samples_per_bit, sample_point_256, data_factor=0, data_point_256=0):
    """data_factor 0: classical; k: FD with the data phase k times as fast
    (k at most 8 and at most half the samples per bit)."""
    return struct.pack("<IHBBB", bit_rate - 1, samples_per_bit * 16 - 32, sample_point_256, data_factor,
                       data_point_256)


# --- FD frames (ISO 11898-1:2015), for the sampled FD captures --------------

FD_LENGTHS = [0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64]


def crc_fd(bits, width, polynomial):
    crc = 1 << (width - 1)
    for b in bits:
        feedback = b ^ (crc >> (width - 1) & 1)
        crc = crc << 1 & ((1 << width) - 1)
        if feedback:
            crc ^= polynomial
    return crc


def fd_frame_levels(identifier, data, extended=False, brs=False, esi=False):
    """The FD frame's bus levels, SOF through EOF (not acknowledged), and the
    indices of BRS and of the CRC delimiter, where the bit rate switches."""
    dlc = FD_LENGTHS.index(len(data))
    if extended:
        bits = [0] + field(identifier >> 18, 11) + [1, 1] + field(identifier & 0x3FFFF, 18) + [0]
    else:
        bits = [0] + field(identifier, 11) + [0, 0]
    brs_field = len(bits) + 2
    bits += [1, 0, 1 if brs else 0, 1 if esi else 0] + field(dlc, 4)
    for byte in data:
        bits += field(byte, 8)
    # Dynamic stuffing through the data field, the stuff bits into the CRC.
    stuffed, run, last, count, brs_at = [], 0, 1, 0, 0
    for i, b in enumerate(bits):
        if run == 5:
            last = 1 - last
            stuffed.append(last)
            count += 1
            run = 1
        if i == brs_field:
            brs_at = len(stuffed)
        stuffed.append(b)
        run = run + 1 if b == last else 1
        last = b
    gray = (count % 8) ^ (count % 8) >> 1
    stuff_count = field(gray, 3) + [bin(gray).count("1") & 1]
    width, polynomial = (17, 0x1685B) if len(data) <= 16 else (21, 0x102899)
    tail = stuff_count + field(crc_fd(stuffed + stuff_count, width, polynomial), width)
    # A fixed stuff bit, the inverse of the bit before it, ahead of every fourth bit.
    for j, b in enumerate(tail):
        if j % 4 == 0:
            last = 1 - last
            stuffed.append(last)
        stuffed.append(b)
        last = b
    return stuffed + [1] * 10, brs_at if brs else None, len(stuffed)


def fd_capture(frames, nominal, data, switch=0.8, idle_bits=12):
    """frames: FD frames (identifier, data, extended, brs, esi) or classical
    images; nominal and data: samples per bit; BRS and the CRC delimiter
    switch the rate at their sample point, `switch` of the bit."""
    out = []
    for frame in frames:
        out += [1] * nominal * idle_bits
        if isinstance(frame, bytes):
            for b in frame_bits(frame):
                out += [b] * nominal
            continue
        levels, brs_at, delimiter = fd_frame_levels(*frame)
        for i, b in enumerate(levels):
            if brs_at is None or i < brs_at or i > delimiter:
                width = nominal
            elif i == brs_at:
                width = round(switch * nominal) + round((1 - switch) * data)
            elif i == delimiter:
                width = round(switch * data) + round((1 - switch) * nominal)
            else:
                width = data
            out += [b] * width
    return bytes(out + [1] * nominal * idle_bits)


# --- seeds -------------------------------------------------------------------

def round_trip_seeds():
    for name, image in IMAGES.items():
        write("frame_round_trip_fuzzer", name, image)


def send_frame_input(image, options, answers, set_flag=None, draws=(0, 0)):
    data = image + bytes([1 if options is not None else 0])
    data += options if options is not None else bytes(64)
    data += bytes([1 if set_flag is not None else 0]) + struct.pack("<i", set_flag or 0)
    data += struct.pack("<ii", *draws)
    for result, block in answers:
        data += struct.pack("<i", result) + struct.pack("<15I", *block)
    return data


def options(repeat=1, toggle=0, bit_rate=500000, errors=0, low=0, high=0, random=0,
            masks=(0, 0, 0, 0)):
    return struct.pack("<8I4Q", repeat, toggle, bit_rate, 0, errors, low, high, random, *masks)


def block(status, repeat=1):
    words = [0] * 15
    words[0] = repeat << 24
    words[7] = status
    return words


def send_frame_seeds():
    t = "send_frame_fuzzer"
    written = (1, [0] * 15)
    write(t, "no_options_finished", send_frame_input(STANDARD_EXAMPLE, None, [written, (1, block(0))]))
    worked = options(3, 0x8400, 500000, 1, 75, 10, 0, (0x1, 0x4, 0, 0x4000))
    write(t, "worked_example_budget_spent",
          send_frame_input(STANDARD_EXAMPLE, worked, [written, (1, block(1, 1))], set_flag=1))
    write(t, "random_bit_then_finished",
          send_frame_input(EXTENDED_EXAMPLE, options(1, 0x8000, 125000, 1, random=100, masks=(1 << 11, 0, 0xFF, 0)),
                           [written, (1, block(1)), (1, block(0))], draws=(7, 1234)))
    write(t, "write_fails", send_frame_input(STANDARD_EXAMPLE, None, [(0, [0] * 15)]))
    write(t, "read_fails", send_frame_input(STANDARD_EXAMPLE, options(bit_rate=1000), [written, (0, block(1))]))
    write(t, "zero_bit_rate", send_frame_input(STANDARD_EXAMPLE, options(bit_rate=0), [written]))


def packed_encoder_input(image, opts, send_flag=0, draws=(0, 0)):
    data = image + bytes([1 if opts is not None else 0])
    data += opts if opts is not None else bytes(64)
    return data + struct.pack("<iii", send_flag, *draws)


def packed_encoder_seeds():
    t = "packed_encoder_fuzzer"
    write(t, "standard_no_options", packed_encoder_input(STANDARD_EXAMPLE, None))
    write(t, "worked_example", packed_encoder_input(
        STANDARD_EXAMPLE, options(3, 0x8400, 500000, 1, 75, 10, 0, (0x1, 0x4, 0, 0x4000)), send_flag=1))
    every = (2 ** 64 - 1,) * 4
    write(t, "extended_every_mask", packed_encoder_input(
        IMAGES["extended_dlc12"], options(1, 0x8010, 500000, 1, random=100, masks=every), draws=(7, 12345)))
    write(t, "stuff_after_crc", packed_encoder_input(
        IMAGES["crc_ends_in_zeros"], options(1, 0x8400, 1000, 1, masks=(0, 0, 0, 0x4000)), send_flag=-1))
    write(t, "remote_toggle_eof", packed_encoder_input(
        IMAGES["standard_remote_zero"], options(1, 0x4000, 125000, 0)))


def acquisition_seeds():
    t = "acquisition_fuzzer"
    # ReadFrames of the worked example's two records, transfer succeeds.
    std = bytearray(48)
    std[14:18] = bytes([0x44, 0x33, 0x22, 0x11])
    std[19:24] = bytes([0x02, 0x24, 0x70, 0x11, 0x22])
    std[38:40] = bytes([0x05, 0x00])
    ext = bytearray(48)
    ext[14:18] = bytes([0xFE, 0xFF, 0x01, 0x00])
    ext[19:32] = bytes([0x88, 0x91, 0xA2, 0xB3, 0xC4]) + bytes(range(1, 9))
    ext[38:40] = bytes([0x00, 0x80])
    p = Provider().int(0, 1).int(1, 1).int(2, 1).bytes(bytes(96)).int(7, 4).bytes(bytes(std + ext))
    write(t, "read_frames", p.data())
    # GetSegmentInfo: 72000, 0x3333330, start + 300 segments.
    p = Provider().int(1, 1).int(5, 4)
    for w in (0, 72000, 0x3333330, 0x3333330 + 300 * 72000, 0, 0):
        p.int(w, 4)
    write(t, "segment_info", p.data())
    # ReadSegment at the last address of segment 0; the port reports 1000 bytes.
    p = Provider().int(2, 1).int(0x3344C6F, 4).int(9, 4).int(1, 4)
    for w in (0, 72000, 0x3333330, 0x1FFF06B0, 0, 0):
        p.int(w, 4)
    p.int(1, 4).int(1, 1).int(1000, 4)
    write(t, "read_segment", p.data())
    # QueryAuxUnit: on, first 0x200000001.
    p = Provider().int(3, 1).int(1, 4)
    for w in (1, 1, 2, 3, 4, 5, 0, 0):
        p.int(w, 4)
    write(t, "aux_unit", p.data())
    # MeasureBitRate: 5000, eight times 200, then 100: 500000 bit/s.
    p = Provider().int(4, 1).int(1000, 4).int(0, 1).int(2000, 4)
    for reading in [5000] + [200] * 8 + [100]:
        p.int(1, 4).int(0x80000000 | reading, 4)
    write(t, "bit_rate", p.data())
    # The pending count: 480 bytes, 10 records.
    p = Provider().int(5, 1).int(1, 4).int(0, 4).int(480, 4).int(0, 4)
    write(t, "pending_count", p.data())


def capture_seeds():
    t = "capture_decoder_fuzzer"
    images = [STANDARD_EXAMPLE, EXTENDED_EXAMPLE, IMAGES["crc_ends_in_zeros"]]
    write(t, "three_frames_8_per_bit", capture_header(500000, 8, 224) + capture(images, 8))
    write(t, "one_frame_3_per_bit", capture_header(1000000, 3, 160) + capture([STANDARD_EXAMPLE], 3))
    broken = bytearray(capture([IMAGES["extended_dlc12"]], 10))
    broken[400:420] = bytes(20)  # a dominant disturbance in the middle of the frame
    write(t, "disturbed_10_per_bit", capture_header(250000, 10, 200) + bytes(broken) + capture([STANDARD_EXAMPLE], 10))
    # FD: a base frame at 4 times the rate in its data phase, an extended one
    # with CRC-21 and ESI and no switch, a classical frame then 64 bytes at
    # twice the rate, and an FD frame with a dominant disturbance in its data.
    write(t, "fd_brs_16_then_4_per_bit",
          capture_header(500000, 16, 204, 4, 204) + fd_capture([(0x123, b"\xAA\xBB\xCC", False, True)], 16, 4))
    write(t, "fd_extended_crc21_esi",
          capture_header(500000, 8, 204, 2, 160) + fd_capture([(0x1ABCDEF0, bytes(range(20)), True, False, True)], 8, 4))
    write(t, "classical_then_fd_64_bytes",
          capture_header(250000, 10, 204, 2, 204)
          + fd_capture([STANDARD_EXAMPLE, (0x7FF, bytes(range(64)), False, True)], 10, 5))
    broken = bytearray(fd_capture([(0x55, b"\x1F" * 12, False, True)], 12, 3))
    broken[600:612] = bytes(12)
    write(t, "fd_disturbed_data", capture_header(1000000, 12, 204, 4, 204) + bytes(broken))


def cli_seeds():
    t = "cli_parser_fuzzer"
    texts = [
        (0, b"123#1122"), (0, b"12345678#DEADBEEF"), (0, b"123#R4"), (7 * 12, b"123#1122334455667788"),
        (0, b"00000123#11.22.33_C"), (0, b"123#R8_F"), (1, b"0x10"), (2, b"500k"), (3, b"100M"),
        (4, b"0x1C00"), (5, b"CRC+STUFF"), (6, b"CRC+STUFF\n0x1\n0x4\n\n0x4000\n10\n3\n75,10\n500k"),
        (0, b"123##1AABBCC"), (0, b"00000123##3" + b"11" * 12), (0, b"7FF##0" + b"00." * 63 + b"00"),
    ]
    for k, (selector, text) in enumerate(texts):
        write(t, "seed%02d" % k, bytes([selector]) + text)


def sigrok_seeds():
    # Metadata text, a zero byte, then the samples of logic-1-1.
    t = "sigrok_session_fuzzer"
    write(t, "two_probes", b"[device 1]\ncapturefile=logic-1\ntotal probes=2\nsamplerate=10 MHz\n"
          b"probe1=can\nprobe2=x\nunitsize=1\n\0\x01\x01\x00\x00\x01")
    write(t, "unit_size_two_odd_bytes", b"[device 1]\nsamplerate=1 GHz\nunitsize=2\n\0\x01\x02\x03")


def scenario_reader_seeds():
    t = "scenario_reader_fuzzer"
    here = os.path.dirname(os.path.abspath(__file__))
    folder = os.path.join(here, "..", "tools", "candev", "scenario_file", "scenarios")
    for name in ("bus-off", "faulty-receiver"):
        with open(os.path.join(folder, name + ".json"), "rb") as f:
            write(t, name, f.read())
    write(t, "every_key", b'{"name": "k", "about": "", "bitrate": 250000, "duration_ms": 2.5, "seed": 7, "nodes": ['
          b'{"name": "a", "sample_point": 75, "sjw": 2, "clock_ppm": -300, "acknowledges": false, "one_shot": true,'
          b' "listen_only": false, "frames": [{"frame": "123#11", "period_ms": 0.5, "offset_ms": 0.1}]},'
          b' {"name": "b"}], "instrument": [{"attack": "a", "frame": "123#01", "from_ms": 0, "until_ms": 2,'
          b' "period_ms": 1}, {"attack": "a", "crc_mask": "0x4000", "window": [40, 20], "random_percent": 5},'
          b' {"send": "7FF#R", "at_ms": 1, "period_ms": 0.5, "until_ms": 2, "toggle": "CRC_DELIM"}]}')
    write(t, "bad_numbers", b'{"duration_ms": -1, "bitrate": 1e10, "nodes": [{"name": "a", "sjw": 1e20}]}')
    write(t, "deep", b"[" * 64 + b"]" * 64)


def network_node(frames, options=0, tseg1=12, sjw=0, ppm=None):
    """One node of network_fuzzer's input: options, timing, frames (image, period, offset in us)."""
    data = bytes([options | (16 if ppm is not None else 0), tseg1, sjw])  # options 32: clocks up to 2 % off
    if ppm is not None:
        data += struct.pack("<H", ppm)
    data += bytes([len(frames)])
    for image, period, offset in frames:
        data += image + struct.pack("<HH", period, offset)
    return data


def network_action(kind, victim, image, from_us, until_us=0, period=0, injection=None):
    data = bytes([kind | (16 if injection is not None else 0), victim]) + image + struct.pack("<H", from_us)
    if not kind & 4:
        data += struct.pack("<H", until_us)
    if kind & 8:
        data += struct.pack("<H", period)
    if injection is not None:
        data += injection
    return data


def network_seeds():
    # Header: node count - 1, bit rate (0..3: 125k..1M), grid (0..2: 8, 16, 25 quanta), bits, seed.
    t = "network_fuzzer"
    victim_frame = bytes([0x01, 0x23, 0x01, 0x11]) + bytes(9)
    attack_frame = bytes([0x01, 0x23, 0x01, 0x01]) + bytes(9)
    other = bytes([0x02, 0x00, 0x02, 0x01, 0x02]) + bytes(8)
    send = bytes([0x01, 0x50, 0x00, 0x02]) + bytes(9)
    header = lambda nodes, bits, grid=1: bytes([nodes - 1, 2, grid]) + struct.pack("<HI", bits, 1)
    write(t, "two_nodes_one_frame", header(2, 300) + network_node([(victim_frame, 200, 0)]) + network_node([]) + bytes([0]))
    # Attack (kind 1, no end) on node 0 and a send (kind 0) in its window.
    write(t, "attack_and_send", header(3, 2000) + network_node([(victim_frame, 400, 0)]) +
          network_node([(other, 1000, 100)]) + network_node([]) + bytes([2]) +
          network_action(1 | 4, 0, attack_frame, 0) + network_action(0, 0, send, 300, 3000))
    # A frameless attack (kind bit 2) with the CRC's first bit disturbed over 80..100 % of the bit, every 1000 us.
    crc = struct.pack("<8I", 0, 0, 0, 0, 1, 80, 20, 0) + struct.pack("<4Q", 0, 0, 0, 1)
    write(t, "periodic_crc_disturbance", header(2, 3000) + network_node([(victim_frame, 300, 0)]) + network_node([]) +
          bytes([1]) + network_action(1 | 2 | 4 | 8, 0, bytes(13), 0, period=1000, injection=crc))
    # Drifting clocks at 8 quanta per bit, a random error bit on a periodic send.
    random = struct.pack("<8I", 0, 0, 0, 0, 1, 0, 0, 100) + struct.pack("<4Q", 0, 0, 0, 0)
    write(t, "drift_and_random_bit", header(3, 2500, 0) + network_node([(victim_frame, 500, 0)], tseg1=4, ppm=900) +
          network_node([(other, 700, 50)], options=32, tseg1=3, sjw=1, ppm=19000) + network_node([], options=1) + bytes([1]) +
          network_action(8, 0, send, 100, 2000, period=600, injection=random))


# --- the tool's sessions, traffic writers and the virtual instrument ---------

SESSION_METADATA = (b"[global]\nsigrok version=0.5.2\n\n[device 1]\ncapturefile=logic-1\ntotal probes=1\n"
                    b"samplerate=10 MHz\ntotal analog=0\nprobe1=can\nunitsize=1\n")


def raw_zip(members):
    """A zip archive byte by byte: (name, stored bytes, method, crc, size, flags)
    per member, whatever they say."""
    out, directory = b"", b""
    for name, stored, method, crc, size, flags in members:
        offset = len(out)
        name = name.encode()
        out += struct.pack("<IHHHIIIIHH", 0x04034B50, 20, flags, method, 0, crc, len(stored), size, len(name), 0)
        out += name + stored
        directory += struct.pack("<IHHHHIIIIHHHHHII", 0x02014B50, 20, 20, flags, method, 0, crc, len(stored), size,
                                 len(name), 0, 0, 0, 0, 0, offset) + name
    return out + directory + struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(members), len(members), len(directory),
                                         len(out), 0)


def stored(name, data, method=0, flags=0, size=None):
    return (name, data, method, zlib.crc32(data), len(data) if size is None else size, flags)


def deflated(name, data, size=None):
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    packed = c.compress(data) + c.flush()
    return (name, packed, 8, zlib.crc32(data), len(data) if size is None else size, 0)


def sigrok_archive_seeds():
    # A zero byte, then the archive as it is; or 1, then a recipe (see the target).
    t = "sigrok_archive_fuzzer"
    write_raw = lambda name, data: write(t, name, b"\0" + data)
    samples = capture([STANDARD_EXAMPLE], 20)
    good = [stored("version", b"2"), deflated("metadata", SESSION_METADATA), deflated("logic-1-1", samples)]
    write_raw("session", raw_zip(good))
    write_raw("truncated", raw_zip(good)[:200])
    write_raw("two_chunks", raw_zip(good + [stored("logic-1-2", samples[:64])]))
    write_raw("leading_zero_chunk", raw_zip(good + [stored("logic-1-01", samples[:64])]))
    write_raw("chunk_twice", raw_zip(good + [stored("logic-1-1", samples[:64])]))
    write_raw("chunk_gap", raw_zip(good + [stored("logic-1-3", samples[:64])]))
    write_raw("lzma_metadata", raw_zip([stored("metadata", SESSION_METADATA, method=14), stored("logic-1-1", samples)]))
    write_raw("encrypted_chunk", raw_zip([stored("metadata", SESSION_METADATA), stored("logic-1-1", samples, flags=1)]))
    write_raw("metadata_bomb", raw_zip([deflated("metadata", bytes(8 << 20)), stored("logic-1-1", samples)]))
    write_raw("metadata_size_lies", raw_zip([deflated("metadata", bytes(1 << 20), size=100),
                                            stored("logic-1-1", samples)]))
    write_raw("logic_bomb", raw_zip([stored("metadata", SESSION_METADATA), deflated("logic-1-1", b"\x01" * (8 << 20))]))
    write_raw("sample_rate_overflow", raw_zip([stored("metadata", SESSION_METADATA.replace(b"10 MHz", b"18446744074 GHz")),
                                              stored("logic-1-1", samples)]))
    write_raw("unit_size_three", raw_zip([stored("metadata", SESSION_METADATA.replace(b"unitsize=1", b"unitsize=3")),
                                         stored("logic-1-1", samples[:100])]))
    for k in range(4):
        write(t, "recipe%d" % k, bytes([1]) + bytes((k * 37 + i * 11) % 256 for i in range(96)))


def sigrok_round_trip_seeds():
    t = "sigrok_round_trip_fuzzer"
    samples = capture([STANDARD_EXAMPLE], 10)
    for name, wide, rate, names in [("one_channel", 0, 10000000, [b"can"]), ("no_channel", 0, 1, []),
                                    ("eight_channels", 0, 4294967295, [b"ch%d" % i for i in range(8)]),
                                    ("rate_too_large", 1, 1 << 40, [b"can"]), ("name_with_newline", 0, 1000, [b"a\nb"])]:
        p = Provider().int(wide, 1).int(rate, 8 if wide else 4).int(len(names), 1)
        for n in names:
            p.int(len(n), 1).bytes(n)
        write(t, name, p.bytes(samples).data())


def traffic_writer_seeds():
    t = "traffic_writers_fuzzer"

    def event(p, image, kind, time_ns, fields=0, ack=1, err=(0, -1, -1, 0, 0), tx=0, fd=None):
        p.bytes(image).int(kind, 1).int(time_ns, 8).int(fields, 4).int(ack, 1).int(0, 1).int(0x04B7, 2)
        p.int(err[0], 1).int(err[1] & 0xFFFFFFFF, 4).int(err[2] & 0xFFFFFFFF, 4).int(err[3], 4).int(err[4], 4)
        p.int(tx, 1).int(0, 1)
        if fd is None:
            p.int(0, 1)
            return
        # An FD frame: (classical, identifier, extended, brs, esi, remote, dlc, data).
        classical, identifier, extended, brs, esi, remote, dlc, data = fd
        p.int(1, 1).int(classical, 1).int(identifier, 4).int(extended, 1).int(brs, 1).int(esi, 1).int(remote, 1)
        p.int(dlc, 1).bytes(data)

    p = Provider()
    event(p, STANDARD_EXAMPLE, 0, 40000)
    event(p, STANDARD_EXAMPLE, 1, 204000, fields=0x3F, err=(1, 40, 41, 0x4000, 4))
    write(t, "frame_then_stuff_error", p.data())
    p = Provider()
    for k, image in enumerate(IMAGES.values()):
        event(p, image, k % 4, 1000 * k, fields=0xFFFF, err=(k % 6, k, k + 1, 1 << k, k), tx=k % 2)
    write(t, "every_kind", p.data())
    p = Provider()
    event(p, bytes([0x4F, 0x23, 0x01]) + bytes(10), 0, 0)  # remote frame, raw DLC 15
    event(p, bytes([0x8C]) + bytes(range(12)), 0, 3 * 10 ** 17)  # extended, DLC 12, years later
    write(t, "remote_raw_dlc_and_years_later", p.data())
    p = Provider()
    fd_lengths = [0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64]
    for dlc in (2, 9, 15):  # eight bytes or fewer, 12, 64
        n = fd_lengths[dlc]
        event(p, STANDARD_EXAMPLE, 0, 1000 * dlc, fd=(0, 0x123, 0, dlc & 1, dlc >> 3 & 1, 0, dlc, bytes(range(n))))
    event(p, EXTENDED_EXAMPLE, 0, 20000, fd=(0, 0x12345678, 1, 1, 1, 0, 13, bytes([0xAA] * 32)))
    # An error in an FD frame after its extended identifier, an overload after one, a cut-off one.
    event(p, EXTENDED_EXAMPLE, 1, 30000, fields=0xFFFF, err=(1, 40, 41, 0x4000, 4),
          fd=(0, 0x1ABCDEF, 1, 1, 0, 0, 9, bytes(12)))
    event(p, STANDARD_EXAMPLE, 2, 40000, fd=(0, 0x7FF, 0, 0, 1, 0, 0, b""))
    event(p, STANDARD_EXAMPLE, 3, 50000, fd=(0, 0x123, 0, 1, 0, 0, 10, bytes(16)))
    # Out of range: an identifier too wide for its format; a classical frame's FdFrame.
    event(p, STANDARD_EXAMPLE, 0, 60000, fd=(0, 0xFFFFFFFF, 0, 1, 1, 1, 11, bytes([0x55] * 20)))
    event(p, STANDARD_EXAMPLE, 0, 70000, fd=(1, 0x456, 0, 1, 1, 1, 12, b""))
    write(t, "fd_frames", p.data())


def virtual_instrument_seeds():
    t = "virtual_instrument_fuzzer"

    def block(p, op, code, words, status=None):
        p.int(op, 1).int(1, 1).int([0, 1, 2, 5, 10, 17, 18, 20].index(code), 1)
        for w in words:
            p.int(w, 4)
        if code == 18:
            p.int(1 if status is not None else 0, 1)
            if status is not None:
                p.int(status, 1)

    bits = frame_bits(STANDARD_EXAMPLE)
    pattern = [0] * 5
    for i, b in enumerate(bits):
        pattern[i // 32] |= b << (i % 32)
    injection = [(len(bits) << 16) | (1 << 24) | 199] + pattern + [(len(bits) - 8) | 0x100, 1, 0] + [0] * 5 + [0]

    p = Provider().int(0x5EED, 8)
    block(p, 1, 0, [1, 0x11C00, 0, 0, 0, 0, 0])  # bus timing: 500 kbit/s
    block(p, 1, 1, [0x3333330, 0, 0])
    block(p, 1, 2, [0, 7200, 0x3333330, 0x1FFFFFF0, 9, 0])
    block(p, 1, 5, [0x80000000, 12])
    block(p, 1, 18, injection, status=1)
    block(p, 3, 18, [])
    block(p, 3, 1, [])
    p.int(5, 1).int(1, 1).int(0, 1).int(48, 4).int(0, 1).int(0, 4).int(0, 4).int(0, 1)  # read the records
    block(p, 3, 10, [])
    write(t, "library_session", p.data())

    p = Provider().int(1, 8)
    block(p, 1, 0, [1, 0x11C00, 0, 0, 0, 0, 0])
    block(p, 1, 5, [0x80000000, 12])
    injection[14] = 1
    injection[9] = 1 << 20  # disturb one data bit
    block(p, 1, 18, injection, status=1)
    p.int(6, 1).int(300, 2)  # bus time
    block(p, 3, 17, [])
    p.int(8, 1).int(0, 1)  # unplug
    p.int(0, 1)  # query status
    write(t, "disturbed_frame_then_unplugged", p.data())


# --- FD frames through the FD encoder and receiver --------------------------

def fd_round_trip_input(flags, dlc, identifier, data=b"", flip=0):
    """flags: bit 0 extended, 1 FD, 2 remote, 3 BRS, 4 ESI."""
    return (bytes([flags, dlc]) + struct.pack("<I", identifier) + data.ljust(64, b"\0")[:64]
            + struct.pack("<H", flip))


def fd_round_trip_seeds():
    t = "fd_round_trip_fuzzer"
    write(t, "fd_base_12_bytes_brs", fd_round_trip_input(0b01010, 9, 0x123, b"\xAA\xBB\xCC", flip=60))
    write(t, "fd_extended_64_bytes_esi", fd_round_trip_input(0b10011, 15, 0x1ABCDEF0, bytes(range(64)), flip=300))
    write(t, "fd_stuff_due_on_the_last_data_bit", fd_round_trip_input(0b00010, 1, 0x123, b"\x1F", flip=30))
    write(t, "fd_empty_all_zero", fd_round_trip_input(0b00010, 0, 0))
    write(t, "fd_crc21_ones", fd_round_trip_input(0b01011, 11, 0x1FFFFFFF, b"\xFF" * 20, flip=250))
    write(t, "classical_remote", fd_round_trip_input(0b00101, 3, 0x7FF))
    write(t, "classical_dlc_12", fd_round_trip_input(0b00000, 12, 0x555, bytes(range(1, 9)), flip=40))


def capture_kind_seeds():
    # Channel and chunk byte, then the file's first bytes.
    t = "capture_kind_fuzzer"
    frames = capture([STANDARD_EXAMPLE, EXTENDED_EXAMPLE], 8)
    write(t, "capture_channel_0", bytes([0x28]) + frames)
    write(t, "analyser_channel_3", bytes([0x13]) + bytes(0x60 | b << 3 | (i & 1) for i, b in enumerate(frames)))
    write(t, "candump_log", b"\x00(1703462400.000040) can0 123#1122\n(1703462400.000204) can0 7FF#R\n")
    write(t, "candump_screen", b"\x00  can0  123   [2]  11 22\n")
    write(t, "vcd", b"\x00$date today $end\n$timescale 1 ns $end\n$var wire 1 ! tx $end\n#0\n1!\n")
    write(t, "pcap", b"\x00" + struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 227))
    write(t, "json_lines", b'\x00{"type":"frame","notation":"123#1122"}\n{"type":"error"}\n')
    write(t, "scenario", b'\x00{"name": "x", "nodes": [{"name": "ecu"}]}\n')
    write(t, "text_utf8", b"\x00Messung am Pr\xc3\xbcfstand, Zeile f\xc3\xbcr Zeile\nnoch eine\n")


if __name__ == "__main__":
    network_seeds()
    round_trip_seeds()
    send_frame_seeds()
    packed_encoder_seeds()
    acquisition_seeds()
    capture_seeds()
    cli_seeds()
    sigrok_seeds()
    scenario_reader_seeds()
    sigrok_archive_seeds()
    sigrok_round_trip_seeds()
    traffic_writer_seeds()
    virtual_instrument_seeds()
    fd_round_trip_seeds()
    capture_kind_seeds()
