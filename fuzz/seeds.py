#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into corpus/<target>/.

Run from anywhere; the seeds are committed, so this is needed only when the
input layout of a target changes. Layouts are described in each target.
"""
import os
import struct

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


def capture_header(bit_rate, samples_per_bit, sample_point_256):
    return struct.pack("<IHB", bit_rate - 1, samples_per_bit * 16 - 32, sample_point_256)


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


def cli_seeds():
    t = "cli_parser_fuzzer"
    texts = [
        (0, b"123#1122"), (0, b"12345678#DEADBEEF"), (0, b"123#R4"), (7 * 12, b"123#1122334455667788"),
        (0, b"00000123#11.22.33_C"), (0, b"123#R8_F"), (1, b"0x10"), (2, b"500k"), (3, b"100M"),
        (4, b"0x1C00"), (5, b"CRC+STUFF"), (6, b"CRC+STUFF\n0x1\n0x4\n\n0x4000\n10\n3\n75,10\n500k"),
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
