#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/.

Each seed is built from the protocol's real frames and answers, in the
input format of its target (see the opening comment of fuzz_<target>.cpp
and support/fake_station.h). Run it again after changing a format:
    python3 fuzz/make_corpus.py
The call-sequence seeds are encoded as libFuzzer's FuzzedDataProvider
reads them: byte runs from the front, numbers from the back.
"""
import os
import shutil
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus")

# ---- station chunks (support/fake_station.h) ------------------------------------------

DELAYS = [0, 1, 3, 15, 40, 150, 700, 6000]


def chunk(data, after=False, delay=0):
    """One chunk: the answer to the next write, or (after) unasked traffic."""
    data = bytes(data)
    assert len(data) < 256
    return bytes([(0x80 if after else 0) | DELAYS.index(delay), len(data)]) + data


def script(*chunks):
    return b"".join(chunks)


# ---- XpressNet frames ----------------------------------------------------------------------


def xor(body):
    x = 0
    for b in body:
        x ^= b
    return x


def frame(*body, usb=False, broadcast=False):
    f = bytes(body) + bytes([xor(body)])
    if usb:
        f = bytes([0xFF, 0xFD if broadcast else 0xFE]) + f
    return f


ACK = (0x01, 0x04)
FRAMES = {
    "ack": ACK,
    "pc_if_error": (0x01, 0x01),
    "if_cs_error": (0x01, 0x02),
    "unknown_comm_error": (0x01, 0x03),
    "no_time_slot": (0x01, 0x05),
    "buffer_overflow": (0x01, 0x06),
    "not_understood": (0x01, 0x0A),
    "resumed": (0x61, 0x01),
    "power_off": (0x61, 0x00),
    "emergency_stop": (0x81, 0x00),
    "service_mode": (0x61, 0x02),
    "prog_short": (0x61, 0x12),
    "prog_no_data": (0x61, 0x13),
    "prog_busy": (0x61, 0x1F),
    "prog_ready": (0x61, 0x11),
    "cv_paged": (0x63, 0x10, 0x01, 0x03),
    "cv_direct": (0x63, 0x14, 0x01, 0x03),
    "cs_version_xbus": (0x62, 0x21, 0x21),
    "cs_version_xpnet": (0x63, 0x21, 0x36, 0x00),
    "cs_status": (0x62, 0x22, 0x00),
    "transfer_errors": (0x61, 0x80),
    "station_busy": (0x61, 0x81),
    "unsupported": (0x61, 0x82),
    "accessory_info": (0x42, 0x01, 0x81),
    "feedback_one": (0x42, 0x40, 0x52),
    "feedback_two": (0x44, 0x40, 0x52, 0x01, 0x8A),
    "loco_info": (0xE4, 0x04, 0xA8, 0x10, 0x01),
    "mu_loco_info": (0xE5, 0x14, 0x28, 0x00, 0x00, 0x05),
    "mu_ad_loco_info": (0xE2, 0x24, 0x10),
    "dh_loco_info": (0xE6, 0x64, 0x28, 0x00, 0x00, 0x00, 0x04),
    "loco_other_device": (0xE3, 0x40, 0x00, 0x03),
    "function_status": (0xE3, 0x50, 0x0F, 0x00),
    "loco_ad_retrieval": (0xE3, 0x30, 0x00, 0x03),
    "dh_error": (0x61, 0x83),
    "mu_dh_error": (0xE1, 0x81),
    "if_version": (0x02, 0x30, 0x07),
    "if_set_address": (0xF2, 0x01, 0x05),
    "if_set_baud": (0xF2, 0x02, 0x03),
    "z21_long_loco": (0xE7, 0x00, 0x03, 0x04, 0x28, 0x00, 0x00, 0x00),
}


def xpn(name, usb=False, broadcast=False):
    return frame(*FRAMES[name], usb=usb, broadcast=broadcast)


def bad_xor(name):
    f = bytearray(xpn(name))
    f[-1] ^= 0x55
    return bytes(f)


# ---- FuzzedDataProvider encoding -------------------------------------------------------------


class Provider:
    """Builds an input that FuzzedDataProvider hands back as asked."""

    def __init__(self):
        self.front = bytearray()
        self.back = bytearray()  # in the order the numbers are taken

    def int_in_range(self, lo, hi, value, width=4):
        assert lo <= value <= hi
        span, offset = hi - lo, value - lo
        nbytes = 0
        while nbytes < width and (span >> (8 * nbytes)) > 0:
            nbytes += 1
        for k in reversed(range(nbytes)):
            self.back.append((offset >> (8 * k)) & 0xFF)

    def int32(self, value):
        self.int_in_range(-(1 << 31), (1 << 31) - 1, value)

    def boolean(self, value):
        self.back.append(1 if value else 0)

    def raw(self, data):
        self.front += bytes(data)

    def string(self, text):
        assert "\\" not in text
        self.front += text.encode() + b"\\x"

    def bytes(self):
        return bytes(self.front) + bytes(reversed(self.back))


# Request kinds as the targets' export tables list them (index in the table).
FERLANE_REQUESTS = ["acc_info", "resume", "power_off", "estop", "stop_loco", "speed", "f0f4", "f5f8", "f9f12",
                    "detector", "f0f12", "loco_info", "set_acc", "cv_read", "cv_result", "cv_write", "pom",
                    "status", "version"]
TRAMVEL_REQUESTS = ["acc_info", "resume", "power_off", "estop", "stop_loco", "speed", "f0f4", "f5f8", "f9f12",
                    "detector", "set_acc", "cv_read", "cv_result", "cv_write", "status", "version", "enter_service",
                    "exit_service"]


def value(p, v):
    if 0 <= v <= 16:
        p.int_in_range(0, 3, 0)
        p.int_in_range(0, 16, v)
    elif 0 <= v <= 1100:
        p.int_in_range(0, 3, 1)
        p.int_in_range(0, 1100, v)
    elif -3 <= v <= 10010:
        p.int_in_range(0, 3, 2)
        p.int_in_range(-3, 10010, v)
    else:
        p.int_in_range(0, 3, 3)
        p.int32(v)


# The host calls that take one number: the session's choice for each and
# the range of its number.
ONE_NUMBER_CALLS = {"poll": (5, 1, 8), "msgs": (6, 1, 8), "display": (7, 0, 6), "time": (8, 1, 64)}


def calls(p, table, ops):
    """ops: ("req", name, address, cv, value, value2, direction[, null tag]),
    ("poll", n), ("msgs", n), ("display", k), ("time", n)."""
    for op in ops:
        kind = op[0]
        if kind == "req":
            _, name, addr, cv, val, val2, direction = op[:7]
            p.int_in_range(0, 9, 0)
            p.int_in_range(0, len(table) - 1, table.index(name), width=8)
            for v in (addr, cv, val, val2):
                value(p, v)
            p.int_in_range(-1, 2, direction)
            p.int_in_range(0, 15, 0 if len(op) > 7 and op[7] else 5)
            p.int_in_range(0, 7, 3)  # the kind in word 0
            p.boolean(True)          # the address in word 3
        elif kind in ONE_NUMBER_CALLS:
            choice, low, high = ONE_NUMBER_CALLS[kind]
            p.int_in_range(0, 9, choice)
            p.int_in_range(low, high, op[1])
        else:
            raise ValueError(kind)


# ---- the corpora -------------------------------------------------------------------------------

def xpn_frame_reader():
    seeds = {}
    # mode: bit 0 LI-USB, bits 1-2 raw send cycle / raw idle / idle polls / command.
    unsolicited = ["resumed", "power_off", "emergency_stop", "feedback_one", "feedback_two", "loco_other_device",
                   "station_busy", "transfer_errors", "cs_status", "accessory_info", "z21_long_loco", "ack",
                   "not_understood", "mu_dh_error", "dh_error"]
    for name in unsolicited:
        seeds["raw_" + name] = bytes([0x00, 0, 0, 0, 0, 5]) + script(chunk(xpn(name), after=True))
        seeds["idle_" + name] = bytes([0x04, 0, 0, 0, 0, 3]) + script(chunk(xpn(name), after=True, delay=15))
        seeds["usb_idle_" + name] = bytes([0x05, 0, 0, 0, 0, 3]) + script(
            chunk(xpn(name, usb=True, broadcast=name in ("resumed", "power_off", "emergency_stop", "feedback_one")),
                  after=True, delay=3))
    seeds["raw_bad_xor"] = bytes([0x00, 0, 0, 0, 0, 5]) + script(chunk(bad_xor("cs_status"), after=True))
    seeds["raw_split_frame"] = bytes([0x00, 0, 0, 0, 0, 5]) + script(
        chunk(xpn("loco_info")[:3], after=True), chunk(xpn("loco_info")[3:], after=True, delay=3))
    seeds["raw_cut_frame"] = bytes([0x02, 0, 0, 0, 0, 1]) + script(chunk(xpn("loco_info")[:4], after=True))
    seeds["usb_wrong_prefix"] = bytes([0x01, 0, 0, 0, 0, 3]) + script(chunk(b"\xFF\x12" + xpn("ack"), after=True))
    seeds["raw_show_bytes"] = bytes([0x08, 0, 0, 0, 0, 3]) + script(chunk(xpn("ack"), after=True))
    # Commands and their answers: (send code, data bytes, answer frames).
    commands = [
        (0, (0, 0, 0), ["ack", "resumed"]),
        (1, (0, 0, 0), ["power_off"]),
        (2, (0, 0, 0), ["emergency_stop"]),
        (5, (0x01, 0, 0), ["service_mode", "ack"]),
        (6, (0, 0, 0), ["cv_direct"]),
        (6, (0, 0, 0), ["prog_busy", "prog_no_data"]),
        (7, (0x01, 0x03, 0), ["ack"]),
        (8, (0, 0, 0), ["cs_version_xpnet"]),
        (9, (0, 0, 0), ["cs_status"]),
        (10, (0x01, 0x80, 0), ["feedback_one", "accessory_info"]),
        (11, (0x40, 0x80, 0), ["feedback_one"]),
        (12, (0x01, 0x89, 0), ["ack"]),
        (13, (0x00, 0x03, 0), ["loco_info"]),
        (13, (0x00, 0x03, 0), ["loco_other_device", "loco_info"]),
        (19, (0x00, 0x03, 0x95), ["station_busy", "station_busy", "ack"]),
        (20, (0x00, 0x03, 0x1F), ["mu_dh_error"]),
        (23, (0x00, 0x03, 0xEC), ["ack"]),
    ]
    for i, (code, data, answers) in enumerate(commands):
        for usb in (False, True):
            body = script(*[chunk(xpn(a, usb=usb)) for a in answers[:1]],
                          *[chunk(xpn(a, usb=usb), after=True, delay=15) for a in answers[1:]])
            seeds["cmd_%02d_%d%s" % (i, code, "_usb" if usb else "")] = bytes(
                [0x06 | (1 if usb else 0), code] + list(data) + [10]) + body
    seeds["cmd_silent"] = bytes([0x06, 9, 0, 0, 0, 5])
    seeds["cmd_late"] = bytes([0x06, 9, 0, 0, 0, 5]) + script(chunk(xpn("cs_status"), delay=6000))
    return seeds


START_TYPES = {"auto": 0, "li100": 1, "li100f": 2, "li101f": 3, "liusb": 4, "genli": 5}


def xpn_startup():
    seeds = {}
    good_usb = [chunk(xpn("if_version", usb=True)), chunk(xpn("cs_version_xpnet", usb=True))]
    good_serial = [chunk(xpn("if_version")), chunk(xpn("cs_version_xpnet"))]
    for t in ("auto", "liusb"):
        seeds["start_%s" % t] = bytes([START_TYPES[t], 3, 0]) + script(*good_usb)
        seeds["start_%s_address" % t] = bytes([START_TYPES[t], 3, 0x85]) + script(
            *good_usb, chunk(xpn("if_set_address", usb=True)))
        seeds["check_%s" % t] = bytes([0x80 | START_TYPES[t], 3, 0]) + script(*good_usb)
    seeds["start_auto_li101f"] = bytes([0, 1, 0]) + script(chunk(b""), chunk(b""), chunk(b""), chunk(b""),
                                                          *good_serial, chunk(xpn("if_set_baud")))
    seeds["start_auto_li100f"] = bytes([0, 1, 0]) + script(chunk(b""), chunk(b""), chunk(b""), chunk(b""),
                                                          *good_serial, chunk(xpn("not_understood")))
    seeds["start_li101f"] = bytes([START_TYPES["li101f"], 2, 0x83]) + script(
        *good_serial, chunk(xpn("if_set_baud")), chunk(xpn("if_set_address")))
    seeds["start_li100f"] = bytes([START_TYPES["li100f"], 1, 0]) + script(*good_serial)
    seeds["start_genli"] = bytes([START_TYPES["genli"], 0, 0]) + script(*good_serial)
    seeds["start_li100"] = bytes([START_TYPES["li100"], 0, 0]) + script(chunk(xpn("cs_version_xbus")))
    seeds["start_acks_first"] = bytes([START_TYPES["li100f"], 1, 0]) + script(
        chunk(xpn("if_version")), chunk(xpn("ack") * 3 + xpn("cs_version_xpnet")))
    seeds["start_retry"] = bytes([START_TYPES["liusb"], 3, 0]) + script(
        chunk(bad_xor("if_version")), *good_usb)
    seeds["start_babble"] = bytes([START_TYPES["liusb"], 3, 0]) + script(
        *[chunk(xpn("feedback_one"), after=True, delay=1) for _ in range(12)], *good_usb)
    seeds["start_silent"] = bytes([0, 3, 0])
    seeds["check_silent_li101f"] = bytes([0x80 | START_TYPES["li101f"], 3, 0])
    seeds["start_late"] = bytes([START_TYPES["liusb"], 3, 0]) + script(
        chunk(xpn("if_version", usb=True), delay=700), *good_usb)
    return seeds


def xpn_version():
    seeds = {}
    for usb in (0, 1):
        u = bool(usb)
        seeds["if_%d" % usb] = bytes([usb]) + script(chunk(xpn("if_version", usb=u)))
        seeds["cs_xpnet_%d" % usb] = bytes([2 | usb]) + script(chunk(xpn("cs_version_xpnet", usb=u)))
        seeds["cs_xbus_%d" % usb] = bytes([2 | usb]) + script(chunk(xpn("cs_version_xbus", usb=u)))
        seeds["cs_acks_%d" % usb] = bytes([2 | usb]) + script(
            chunk(xpn("ack", usb=u) * 2 + xpn("cs_version_xpnet", usb=u)))
        seeds["cs_many_acks_%d" % usb] = bytes([2 | usb]) + script(chunk(xpn("ack", usb=u) * 10))
        seeds["cs_other_%d" % usb] = bytes([2 | usb]) + script(chunk(xpn("cs_status", usb=u)))
        seeds["if_bad_xor_%d" % usb] = bytes([usb]) + script(chunk(bad_xor("if_version")))
        seeds["if_silent_%d" % usb] = bytes([usb])
        for name in ("ack", "cs_version_xpnet", "if_version", "feedback_two", "z21_long_loco", "loco_info"):
            seeds["read_%s_%d" % (name, usb)] = bytes([4 | usb]) + script(
                chunk(xpn(name, usb=u), after=True), chunk(xpn("ack", usb=u), after=True, delay=40))
        seeds["read_bad_xor_%d" % usb] = bytes([4 | usb]) + script(chunk(bad_xor("cs_status"), after=True))
        seeds["read_cut_%d" % usb] = bytes([4 | usb]) + script(chunk(xpn("loco_info", usb=u)[:4], after=True))
    return seeds


def ferlane_emul_calls():
    seeds = {}
    tour = [("req", "resume", 0, 0, 0, 0, 0), ("req", "speed", 3, 0, 3, 40, 1), ("req", "f0f4", 3, 0, 0x13, 0, 0),
            ("req", "loco_info", 3, 0, 0, 0, 0), ("poll", 8), ("req", "set_acc", 5, 0, 1, 1, 0),
            ("req", "acc_info", 5, 0, 0, 0, 0), ("req", "detector", 515, 0, 0, 0, 0), ("time", 12), ("msgs", 8),
            ("req", "cv_read", 1, 0, 0, 0, 0), ("req", "cv_result", 0, 0, 0, 0, 0), ("poll", 8),
            ("req", "status", 0, 0, 0, 0, 0), ("req", "version", 0, 0, 0, 0, 0), ("display", 3), ("poll", 8)]
    for t in range(6):
        p = Provider()
        p.int_in_range(0, 5, t)
        p.boolean(t == 3)
        calls(p, FERLANE_REQUESTS, tour)
        seeds["tour_type%d" % t] = p.bytes()
    singles = [("req", n, 3, 1, 1, 1, 1) for n in FERLANE_REQUESTS]
    for i, op in enumerate(singles):
        p = Provider()
        p.int_in_range(0, 5, 4 if i % 2 else 0)
        p.boolean(False)
        calls(p, FERLANE_REQUESTS, [op, ("time", 20), ("poll", 8), ("msgs", 8)])
        seeds["single_%s" % op[1]] = p.bytes()
    p = Provider()
    p.int_in_range(0, 5, 0)
    p.boolean(False)
    calls(p, FERLANE_REQUESTS, [("req", "speed", 3, 0, 3, 40, 1, True), ("req", "estop", 0, 0, 0, 0, 0),
                                ("req", "f0f12", 3, 0, 0x1FFF, 0, 0), ("req", "pom", 3, 29, 6, 0, 0),
                                ("req", "cv_write", 1, 0, 3, 0, 0), ("req", "power_off", 0, 0, 0, 0, 0),
                                ("display", 0), ("display", 1), ("display", 2), ("display", 4), ("display", 5),
                                ("display", 6), ("poll", 8)])
    seeds["stops_and_displays"] = p.bytes()
    p = Provider()
    p.int_in_range(0, 5, 0)
    p.boolean(False)
    calls(p, FERLANE_REQUESTS, [("req", "speed", 10000, 0, 7, -5, 2), ("req", "cv_read", 257, 0, 0, 0, 0),
                                ("req", "pom", 3, 1025, 0, 0, 0), ("req", "acc_info", 300, 0, 0, 0, 0),
                                ("req", "set_acc", 1025, 0, 1, 1, 0), ("poll", 8)])
    seeds["refused"] = p.bytes()
    return seeds


def port_calls_input(type_bytes, station, ops, table):
    p = Provider()
    type_bytes(p)
    p.int_in_range(0, 2048, len(station), width=8)
    p.raw(station)
    calls(p, table, ops)
    return p.bytes()


def ferlane_port_calls():
    seeds = {}
    cases = [
        ("speed", [("req", "speed", 3, 0, 3, 40, 1), ("poll", 8)], ["ack"]),
        ("loco_info", [("req", "loco_info", 3, 0, 0, 0, 0), ("time", 3), ("poll", 8)], ["loco_info"]),
        ("resume", [("req", "resume", 0, 0, 0, 0, 0), ("time", 3), ("poll", 8), ("msgs", 8)], ["ack", "resumed"]),
        ("power_off", [("req", "power_off", 0, 0, 0, 0, 0), ("poll", 8), ("msgs", 8)], ["power_off"]),
        ("estop", [("req", "estop", 0, 0, 0, 0, 0), ("poll", 8)], ["emergency_stop"]),
        ("cv_read", [("req", "cv_read", 1, 0, 0, 0, 0), ("req", "cv_result", 0, 0, 0, 0, 0), ("time", 10),
                     ("poll", 8)], ["service_mode", "cv_direct"]),
        ("cv_write", [("req", "cv_write", 1, 0, 3, 0, 0), ("poll", 8)], ["ack"]),
        ("acc", [("req", "set_acc", 5, 0, 1, 1, 0), ("req", "acc_info", 5, 0, 0, 0, 0), ("poll", 8)],
         ["ack", "accessory_info"]),
        ("detector", [("req", "detector", 515, 0, 0, 0, 0), ("time", 5), ("poll", 8), ("msgs", 8)],
         ["feedback_one"]),
        ("busy", [("req", "speed", 3, 0, 3, 20, 0), ("time", 20), ("poll", 8)], ["station_busy", "station_busy", "ack"]),
        ("status_version", [("req", "status", 0, 0, 0, 0, 0), ("req", "version", 0, 0, 0, 0, 0), ("poll", 8)],
         ["cs_status", "cs_version_xpnet"]),
        ("f0f12", [("req", "f0f12", 3, 0, 0x1FFF, 0, 0), ("time", 5), ("poll", 8)], ["ack", "ack", "ack"]),
        ("pom", [("req", "pom", 3, 29, 6, 0, 0), ("poll", 8), ("display", 3)], ["ack"]),
        ("silent", [("req", "speed", 3, 0, 3, 40, 1), ("req", "status", 0, 0, 0, 0, 0), ("display", 1)], []),
        ("errors", [("display", 6), ("req", "status", 0, 0, 0, 0, 0), ("poll", 8)], ["unsupported"]),
    ]
    for t_name, t in (("auto", 0), ("liusb", 4), ("li101f", 3), ("li100f", 2), ("li100", 1), ("genli", 5)):
        usb = t in (0, 4)
        for name, ops, answers in cases:
            station = b"".join(chunk(xpn(a, usb=usb)) for a in answers)
            station += chunk(xpn("feedback_one", usb=usb, broadcast=True), after=True, delay=150)

            def type_bytes(p, t=t):
                p.int_in_range(0, 5, t)
                p.boolean(False)
            if t_name in ("auto", "li101f") or name in ("speed", "detector", "resume", "acc"):
                seeds["%s_%s" % (t_name, name)] = port_calls_input(type_bytes, station, ops, FERLANE_REQUESTS)
    return seeds


def dccpp_answer():
    seeds = {}
    # (send code, answer text) for the command mode.
    commands = [(0, "<p1>"), (1, "<p0>"), (6, "<r1|1|1 3>"), (6, "<r1|1|29 -1>"), (8, "<r1|1|1 3>"),
                (8, "<r1|1|1 -1>"), (14, "<H 5 1>"), (21, "<T 1 40 1>"), (25, "<O>"), (26, "<e 1 0 0>"),
                (27, "<O>"), (28, "<y 0000>"), (28, "<y 0F3A>"), (21, "<X>"), (6, "<p2><r1|1|1 3>"),
                (21, "<Q 3><T 1 0 1>"), (21, "<q 3><y 1200><T 1 0 1>"), (0, "<  X>"), (14, "< >")]
    for i, (code, text) in enumerate(commands):
        seeds["cmd_%02d_%d" % (i, code)] = bytes([3, code, 2, 0, 1, 0]) + script(chunk(text.encode()))
    seeds["cmd_slow_cv"] = bytes([3, 6, 2, 30, 1, 0]) + script(chunk(b"<r1|1|1 3>", delay=700))
    seeds["cmd_silent"] = bytes([3, 21, 2, 0])
    seeds["cmd_split"] = bytes([3, 6, 2, 0]) + script(chunk(b"<r1|1|"), chunk(b"1 3>", after=True, delay=150))
    reports = ["<p0>", "<p1>", "<p2>", "<p3>", "<Q 1>", "<q 1>", "<y 0000>", "<y 1F00>", "<y 0F3A>", "<X>",
               "<iDCC++ BASE STATION: V-1.2.1+ / Mar 14 2018>", "<N0: SERIAL>", "garbage<p1>", "<"]
    for i, text in enumerate(reports):
        seeds["idle_%02d" % i] = bytes([2, 0, 2, 0]) + script(chunk(text.encode(), after=True, delay=15))
        seeds["read_%02d" % i] = bytes([i % 2, 28, 2 + i % 3, 2]) + script(chunk(text.encode(), after=True))
    seeds["read_long"] = bytes([0, 28, 2, 2]) + script(chunk(b"<y " + b"0" * 250, after=True),
                                                      chunk(b"0" * 250 + b">", after=True))
    # A DCC-EX station (mode bit 3): power in several frames, frames besides
    # its answers, its start-up text, sensors, a diagnostic longer than the
    # answer buffer.
    dccex = [(0, '<p1 A>\n<p1 B>\n<p1>\n<p1 MAIN>\n<p1 PROG>\n<@ 0 2 "PWR On">\n'),
             (21, "<* New DCC queue slot type=6 length=3 loco=3 q1=0 q2=0 created=0 *>\n<l 3 0 169 0>\n<T 11 40 1>\n"),
             (6, "<* MCP23017 I2C:0x20 Device not detected *>\n<r11|6|1 3>\n"),
             (14, '<jT 11 T "">\n'),
             (6, "<* License GPLv3 fsf.org (c) dcc-ex.com *>\n<p0 A>\n<iDCC-EX V-5.6.0 / MEGA>\n"),
             (21, "<* " + "x" * 600 + " *>\n<T 11 0 1>\n")]
    for i, (code, text) in enumerate(dccex):
        data = text.encode()
        parts = [chunk(data[k:k + 200], after=k > 0) for k in range(0, len(data), 200)]
        seeds["dccex_cmd_%02d_%d" % (i, code)] = bytes([11, code, 2, 0, 1, 0]) + script(*parts)
    for i, text in enumerate(["<Q 5>\n", "<q 200>\n", "\n\n<p0>\n", "<iDCC-EX V-5.6.0 / MEGA>\n<@ 0 3 \"Ready\">\n"]):
        seeds["dccex_idle_%02d" % i] = bytes([10, 0, 2, 0]) + script(chunk(text.encode(), after=True, delay=15))
    return seeds


def dccpp_cv_answer():
    texts = ["<r1|1|1 3>", "<r1|1|29 -1>", "<r1|1|8 255>", "<r1|1|8 256>", "<r 1 1 1 3>", "<r1|1|1>",
             "<r-1|-1|-1 -1>", "<r1|1|1 3", "<r99999999999|1|1 3>", "<r1|1|1 03>", "r1 2 3 4", "<r>", "",
             "<r1|1|1 3> <r1|1|1 4>", "<r1|1|1024 7>", "<r2147483647|1|1 1>", "<r1|1|1 -0>"]
    seeds = {}
    for i, t in enumerate(texts):
        seeds["cv_%02d" % i] = b"\xff" + t.encode()
        seeds["cv_cut_%02d" % i] = bytes([3]) + t.encode()
    return seeds


def dccpp_s88():
    cases = [(1, "<y 00>"), (2, "<y 0F3A>"), (4, "<y 0123456789ABCDEF>"), (4, "<y 0123456789abcdef>"),
             (16, "<y " + "F" * 32 + ">"), (0, "<y >"), (2, "<y 0F3>"), (2, "<y 0F3AB>"), (2, "<y 0G3A>"),
             (2, "<y0F3A>"), (2, "<y  0F3A >"), (2, "<y 0F3A"), (17, "<y " + "1" * 34 + ">"), (-1, "<y 12>"),
             (2, "y 0F3A>"), (2, "<y 0F3A> extra"), (1, "<y\t12>"), (8, "<y " + "5A" * 8 + ">")]
    seeds = {}
    for i, (m, t) in enumerate(cases):
        seeds["s88_%02d" % i] = bytes([m & 0xFF, 0x11 * i & 0xFF]) + t.encode()
    return seeds


def dccpp_version():
    answers = ["<iDCC++ BASE STATION FOR ARDUINO MEGA / ARDUINO MOTOR SHIELD: V-1.2.1+ / Mar 14 2018 / 17:05:20>",
               "<iDCC++ BASE STATION FOR ESP32: V-3.0.0 / Jan 1 2021>",
               "<iDCC++ V-4.2.0 / MEGA / G-9db6d36>",
               "<iDCC++: a version longer than the thirty-one characters the field holds / x>",
               "<i:/>", "<i:>", "<i/:>", "<N0: SERIAL>", "<p0>"]
    seeds = {}
    for i, a in enumerate(answers):
        seeds["parse_%02d" % i] = b"\x00" + a.encode()
        seeds["check_%02d" % i] = b"\x01" + script(chunk(("<p0>" + a + "<N0: SERIAL>").encode()))
    seeds["check_second_try"] = b"\x01" + script(chunk(b"<p0>"), chunk(answers[0].encode()))
    seeds["check_silent"] = b"\x01"
    seeds["check_late"] = b"\x01" + script(chunk(answers[0].encode(), delay=6000))
    seeds["check_noise_first"] = b"\x01" + script(chunk(b"\x00\xff<<>>"), chunk(answers[1].encode()))
    return seeds


def dccpp_param_file():
    texts = ["4\n", "0\n", "16\n", "17\n", "-1\n", "  8\n", "\t2 modules\n", "x\n", "", "\n4\n", "4",
             "99999999999\n", "3\r\n", "+5\n", "0x10\n", " " * 130 + "4\n", "12" + "3" * 130 + "\n", "7\x00\n",
             # Counts beyond 32 bits, once cut to their low bits (4 and 1) before the range check.
             "4294967300\n", "-4294967295\n", "-99999999999999999999\n"]
    return {"params_%02d" % i: t.encode() for i, t in enumerate(texts)}


def tramvel_port_calls():
    seeds = {}
    cases = [
        ("power", [("req", "resume", 0, 0, 0, 0, 0), ("req", "power_off", 0, 0, 0, 0, 0), ("poll", 8), ("msgs", 8)],
         ["<p1>", "<p0>"]),
        ("speed", [("req", "speed", 3, 0, 3, 40, 1), ("req", "stop_loco", 3, 0, 0, 0, 0), ("poll", 8)],
         ["<T 1 40 1>", "<T 1 0 1>", "<T 1 -1 1>"]),
        ("functions", [("req", "f0f4", 3, 0, 0x13, 0, 0), ("req", "f5f8", 3, 0, 0x1E0, 0, 0),
                       ("req", "f9f12", 3, 0, 0, 0, 0), ("poll", 8)], []),
        ("cv", [("req", "enter_service", 0, 0, 0, 0, 0), ("req", "cv_read", 1, 0, 0, 0, 0), ("time", 5),
                ("req", "cv_result", 0, 0, 0, 0, 0), ("req", "cv_write", 1, 0, 3, 0, 0),
                ("req", "exit_service", 0, 0, 0, 0, 0), ("poll", 8)], ["<r1|1|1 3>", "<r1|1|1 3>"]),
        ("cv_fail", [("req", "cv_read", 1, 0, 0, 0, 0), ("time", 5), ("req", "cv_result", 0, 0, 0, 0, 0),
                     ("req", "cv_write", 1, 0, 3, 0, 0), ("poll", 8)], ["<r1|1|1 -1>", "<r1|1|1 -1>"]),
        ("accessory", [("req", "set_acc", 5, 0, 1, 1, 0), ("req", "acc_info", 5, 0, 0, 0, 0), ("poll", 8)],
         ["<O>", "<e 1 0 0>", "<H 5 1>"]),
        ("detector", [("req", "detector", 3, 0, 0, 0, 0), ("time", 5), ("poll", 8), ("msgs", 8)],
         ["<y 0F3A>", "<y 0F3B>"]),
        ("estop", [("req", "speed", 3, 0, 3, 40, 1), ("req", "speed", 4, 0, 3, 20, 0), ("req", "estop", 0, 0, 0, 0, 0),
                   ("req", "resume", 0, 0, 0, 0, 0), ("poll", 8)],
         ["<T 1 40 1>", "<T 2 20 0>", "<T 1 -1 1>", "<T 2 -1 0>", "<T 1 40 1>", "<T 2 20 0>", "<p1>"]),
        ("reports", [("time", 20), ("msgs", 8), ("req", "status", 0, 0, 0, 0, 0), ("poll", 8)],
         ["<p2>", "<Q 1>"]),
        ("displays", [("display", 0), ("display", 1), ("display", 2), ("display", 3), ("display", 4),
                      ("display", 5), ("display", 6), ("req", "version", 0, 0, 0, 0, 0), ("poll", 8)], []),
        ("silent", [("req", "speed", 3, 0, 3, 40, 1), ("req", "cv_read", 1, 0, 0, 0, 0), ("display", 6)], []),
    ]
    for modules in (0, 2):
        for name, ops, answers in cases:
            station = b""
            if modules:
                station += chunk(b"<O>")  # the S88 set-up
            station += b"".join(chunk(a.encode()) for a in answers)
            if modules:
                station += chunk(b"<y 1200>", after=True, delay=150)

            def type_bytes(p, modules=modules):
                p.int_in_range(0, 4, modules)
                p.boolean(False)
                p.string("")
            seeds["m%d_%s" % (modules, name)] = port_calls_input(type_bytes, station, ops, TRAMVEL_REQUESTS)

    def typed(p):
        p.int_in_range(0, 4, 2)
        p.boolean(True)
        p.string("3")
    seeds["typed_modules"] = port_calls_input(typed, chunk(b"<O>") + chunk(b"<y 000000>"),
                                              [("req", "detector", 21, 0, 0, 0, 0), ("poll", 8)], TRAMVEL_REQUESTS)
    return seeds


TARGETS = {
    "xpn_frame_reader": xpn_frame_reader,
    "xpn_startup": xpn_startup,
    "xpn_version": xpn_version,
    "ferlane_emul_calls": ferlane_emul_calls,
    "ferlane_port_calls": ferlane_port_calls,
    "dccpp_answer": dccpp_answer,
    "dccpp_cv_answer": dccpp_cv_answer,
    "dccpp_s88": dccpp_s88,
    "dccpp_version": dccpp_version,
    "dccpp_param_file": dccpp_param_file,
    "tramvel_port_calls": tramvel_port_calls,
}


def main():
    for target, make in TARGETS.items():
        folder = os.path.join(OUT, target)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        seeds = make()
        for name, data in sorted(seeds.items()):
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
        print("%-20s %3d seeds" % (target, len(seeds)), file=sys.stderr)


if __name__ == "__main__":
    main()
