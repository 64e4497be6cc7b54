#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target into corpus/<target>/.

The seeds are the published sample data (tests/data/mesh-sample-data.json) and
the PDUs, frames and texts of the unit tests, in the input layout each harness
describes at its top. Run it again after a harness changes its layout:
    tests/fuzz/make_seeds.py
"""
import ast
import json
import os
import shutil
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLE = json.load(open(os.path.join(HERE, "..", "data", "mesh-sample-data.json")))
CASES = {c.get("id"): c for c in SAMPLE["cases"]}


def case(cid):
    return CASES[cid]


def h(text):
    return bytes.fromhex(text)


def field(cid, key):
    value = case(cid)[key]
    return ast.literal_eval(value) if isinstance(value, str) and value[:1] in "[{" else value


def be16(v):
    return struct.pack(">H", v)


def be24(v):
    return struct.pack(">I", v)[1:]


def be32(v):
    return struct.pack(">I", v)


def rec(kind, body):
    """[kind][length][body], the record of the transport and storage harnesses."""
    assert len(body) < 256
    return bytes([kind, len(body)]) + body


def crc_a(data):
    crc = 0x6363
    for b in data:
        b ^= crc & 0xFF
        b = (b ^ (b << 4)) & 0xFF
        crc = ((crc >> 8) ^ (b << 8) ^ (b << 3) ^ (b >> 4)) & 0xFFFF
    return crc


def frame(command, payload):
    body = bytes([0xFD, command, len(payload) + 2]) + payload
    return body + struct.pack("<H", crc_a(body))


assert frame(0x01, b"\x01") == h("fd01030199cb")

seeds = {}


def seed(target, name, data):
    seeds.setdefault(target, {})[name] = data


# ---- serial_frame: chunks [length][bytes] ----
def chunks(stream, size):
    out = b""
    for i in range(0, len(stream), size):
        part = stream[i : i + size]
        out += bytes([len(part)]) + part
    return out


idle = frame(0x01, b"\x01")
value = frame(0x81, b"")
mesh = frame(0x20, h("0319022a00"))
report = frame(0x00, h("112233445566") + b"\x2b\x00" + bytes(range(16)) + b"\x00\x00" + h("01020304") + b"\xc4")
started = frame(0x83, b"\x00\x07")
caps = frame(0x83, b"\x00\x07\x00" + h(case("8.7")["CapabilitiesPDUValue"]))
done = frame(0x83, b"\x00\x07\x00" + struct.pack("<HB", 0x0100, 1) + bytes(16))
seed("serial_frame", "protocol-examples", chunks(idle + value + mesh, 255))
seed("serial_frame", "scan-report-split", chunks(b"\x00\x13" + report + report, 7))
seed("serial_frame", "provisioning-answers", chunks(started + caps + done, 40))
seed("serial_frame", "garbage-then-frame", chunks(b"\xfd\x01\x00\xfd\x01\x03\x01\x00\x00" + idle, 255))

# ---- network_rx: [set-up] then [kind][length][bytes] ----
def network_pdus(cid):
    return [h(p["NetworkPDU"]) for p in field(cid, "NetworkPDUs")]


seed("network_rx", "sample-1-control", b"\x00" + b"".join(rec(0, p) for p in network_pdus("8.3.1")))
seed("network_rx", "sample-6-segments", b"\x01" + b"".join(rec(0, p) for p in network_pdus("8.3.6")))
seed("network_rx", "sample-16-gatt", b"\x04" + b"".join(rec(0, p) for p in network_pdus("8.3.16")))
seed("network_rx", "sample-beacon", b"\x00" + rec(1, h(case("8.4.3")["Beacon"])))
seed("network_rx", "beacon-iv-update", b"\x00" + rec(4, b"\x02" + be32(0x12345679)) + rec(4, b"\x00" + be32(0x12345679)))
seed("network_rx", "proxy-and-provisioning", b"\x0c" + rec(2, network_pdus("8.3.1")[0]) + rec(3, b"\x03\x01\x00"))
seed("network_rx", "segment-then-timeout", b"\x01" + rec(0, network_pdus("8.3.6")[0]) + rec(5, be16(2000)))

# ---- reassembly: [set-up] then [kind][length][body] ----
def lower(ctl_ttl, src, dst, seq, pdu):
    return bytes([ctl_ttl]) + be16(src) + be16(dst) + be24(seq) + pdu


six = field("8.3.6", "LowerTransport")
seg = [lower(0x04, s["SRC"], s["DST"], s["SEQ"], h(s["LowerTransportPDU"])) for s in six]
seed("reassembly", "sample-6-in-order", b"\x01" + rec(0, seg[0]) + rec(0, seg[1]))
seed("reassembly", "sample-6-backwards-twice", b"\x01" + rec(0, seg[1]) + rec(0, seg[0]) + rec(0, seg[1]))
one = field("8.3.1", "LowerTransport")[0]
seed("reassembly", "sample-1-control", b"\x00" + rec(0, lower(0x80, one["SRC"], one["DST"], one["SEQ"], h(one["LowerTransportPDU"]))))
transfer = be16(0x1201) + be16(0x0003) + be24(0x000100) + b"\x66" + b"\x02" + b"\x00" + bytes(range(30))
seed("reassembly", "transfer-3-segments", b"\x00" + rec(1, transfer))
seed("reassembly", "transfer-gap-timeout", b"\x00" + rec(1, transfer[:9] + b"\x03" + transfer[10:]) + rec(2, be16(1000)))
ack = b"\x00" + be16(1 << 2) + be32(0x3)
seed("reassembly", "send-and-acknowledge",
     b"\x00" + rec(3, be16(0x1201) + b"\x10") + rec(0, lower(0x84, 0x1201, 0x0003, 0x10, ack)) + rec(2, be16(500)))
seed("reassembly", "send-and-time-out", b"\x00" + rec(3, be16(0x1201) + b"\x08") + rec(2, be16(3000)))

# ---- upper_transport: [set-up] then [flags][length][SRC][DST][SEQ][payload] ----
def access(flags, src, dst, seq, payload):
    return rec(flags, be16(src) + be16(dst) + be24(seq) + payload)


sixteen = field("8.3.16", "UpperTransport")
seed("upper_transport", "sample-16-device-key",
     b"\x00" + access(0, sixteen["SRC"], sixteen["DST"], sixteen["SEQ"], h(case("8.3.16")["AccessPayload"])))
upper6 = field("8.3.6", "UpperTransport")
seed("upper_transport", "sample-6-segmented",
     b"\x01" + access(2, upper6["SRC"], upper6["DST"], upper6["SEQ"], h(case("8.3.6")["AccessPayload"])))
seed("upper_transport", "onoff-status-app-key", b"\x00" + access(1, 0x0100, 0x0003, 5, h("820401")))
seed("upper_transport", "vendor-szmic-backwards",
     b"\x00" + access(1 | 2 | 4 | 8, 0x0100, 0x0003, 9, h("c16601") + b"Hello vendor model"))
composition = h("00660102000300 0a000700 00000201 00000010 01006601 01010100 0013".replace(" ", ""))
seed("upper_transport", "composition-data-twice", b"\x00" + access(2 | 16, 0x1201, 0x0003, 7, b"\x02" + composition))
seed("upper_transport", "group-and-replay", b"\x00" + access(1, 0x0100, 0xC000, 3, h("820400")) + access(1, 0x0100, 0x0003, 3, h("820401")))

# ---- status_decoders: [selector][length][parameters] ----
model = {
    0: h("01004a"), 1: h("01"), 2: h("3412785609"), 3: h("0120032004ee"), 4: h("2003feff204e0200"),
    5: h("34122003feff78562004e0500a"), 6: h("341278569abc0a"), 7: h("2b000102"), 8: h("054d00aabbe0ff11013412"),
    9: h("4d00020103aabb01000000000000"), 10: h("4d00020103aabb"), 11: h("000201010001"), 12: h("00020101c00013"),
    13: composition, 14: h("00010100c0010005411200" "10"),
}
for selector, params in model.items():
    seed("status_decoders", "model-%02d" % selector, rec(selector, params))
CONFIG = 15
seed("status_decoders", "composition-then-bind-subscribe-publish",
     rec(CONFIG + 0, composition)
     + rec(CONFIG + 4, be16(0x0100) + be16(0) + be32(0x1000) + h("0000010000001000"[:14]))
     + rec(CONFIG + 6, be16(0x0100) + be16(0xC000) + be32(0x1000) + h("00000100c00010"))
     + rec(CONFIG + 8, be16(0x0100) + be16(0xC001) + be16(0) + be32(0x1000) + h("000001 01c0 0100 05 41 12 0010".replace(" ", ""))))
seed("status_decoders", "appkey-add-list-delete",
     rec(CONFIG + 1, be16(0) + be16(1) + h("00001000")) + rec(CONFIG + 2, h("00000001"))
     + rec(CONFIG + 3, be16(0) + be16(1) + h("00001000")))
seed("status_decoders", "proxy-and-reset", rec(CONFIG + 10, h("01")) + rec(CONFIG + 11, h("00")) + rec(CONFIG + 12, b""))
seed("status_decoders", "vendor-model-app", rec(CONFIG + 4, be16(0x0101) + be16(0) + be32(0x01660001) + h("0001010000660101 00".replace(" ", ""))))

# ---- provisioning: [kind][length][body] ----
p = case("8.7")
run = (rec(0, b"\x01" + h(p["CapabilitiesPDUValue"]))
       + rec(0, b"\x03" + h(p["DevicePublicKeyX"]) + h(p["DevicePublicKeyY"]))
       + rec(0, b"\x05" + h(p["ConfirmationDevice"]))
       + rec(0, b"\x06" + h(p["RandomDevice"])))
seed("provisioning", "sample-run-complete", run + rec(1, be16(p["UnicastAddress"])) + rec(0, b"\x08"))
seed("provisioning", "sample-run-address-first", rec(1, be16(p["UnicastAddress"])) + run + rec(0, b"\x08") + rec(0, b"\x08"))
seed("provisioning", "device-fails", rec(0, b"\x01" + h(p["CapabilitiesPDUValue"])) + rec(0, b"\x09\x04"))
seed("provisioning", "time-out-and-static-oob", rec(2, b"\x3d") + rec(3, b"\x01" + bytes(range(16))) + rec(0, b"\x01" + h("0100010001000000000000")))

# ---- network_model_json: the stored texts ----
MODEL = os.path.join(HERE, "seeds", "network-model.json")
model_text = open(MODEL, "rb").read()
seed("network_model_json", "model-pretty", model_text)
seed("network_model_json", "model-compact", json.dumps(json.loads(model_text), separators=(",", ":")).encode())
seed("network_model_json", "old-schema", b'{"schemaVersion": 2, "nodes": [{"unicast": 256, "mac": "112233445566", "elements": []}], "ivIndex": 1}')
seed("network_model_json", "odd-members", b'{"schemaVersion": "6", "nextUnicastAddress": 1e300, "ivIndex": -1, "ivUpdateFlag": 1, "netKeys": {}}')

# ---- database_config: [legacy file][length, 2][DB_Config.json][legacy text] ----
def config(pick, settings, legacy):
    return bytes([pick]) + be16(len(settings)) + settings + legacy


seed("database_config", "sqlite-group-data", config(0, b'{"useSqliteDb": true, "meshDbPath": "m.sqlite"}', b'{"groups": [{"g": 1}], "other": 1}'))
seed("database_config", "json-backend-area-file", config(7, b'{"useSqliteDb": false, "usePlainJsonFileDb": true, "jsonFilePath": "state.json"}', b'{"area_name": "Hall"}'))
seed("database_config", "old-key-user-data", config(3, b'{"sqliteDbPath": "old.sqlite", "mapDbPath": "maps.sqlite"}', b'{"users": [{"name": "ann"}]}'))
seed("database_config", "no-backend-not-json-legacy", config(5, b'{"useSqliteDb": false}  ', b'{"0x0001": '))
seed("database_config", "settings-only", config(8, b'{"testGroup": true, "meshFrontendLoad": false, "logDbPath": "log.sqlite"}', b""))

# ---- project_documents: [name][where][area][stored bytes] ----
seed("project_documents", "mesh-to-map-row", bytes([6, 2, 2]) + b'{"area_id": 1, "data": {"0x0001": "lamp", "a1a2": "lamp"}}')
seed("project_documents", "config-input-row", bytes([7, 2, 1]) + b'{"area_id": 0, "data": {"0x0100": {"0x0100": {"sub": ["0xC000"], "pub": "0xC001"}}}}')
seed("project_documents", "group-data-file", bytes([5, 0, 1]) + b'{"groups": [{"g": 1}]}')
seed("project_documents", "user-data-legacy", bytes([2, 1, 0]) + b'{"users": [{"name": "ann"}]}')
seed("project_documents", "area-index", bytes([4, 3, 2]) + b'{"area_id": 1, "area_name": "Hall", "project_id": 0}')
seed("project_documents", "not-json-row", bytes([0, 2, 0]) + b'{"project": ')
seed("project_documents", "plain-file", bytes([10, 0, 0]) + b'[1, 2, {"a": null}]')

# ---- proxy_reassembly: [rule][segment size] then [length][notification] ----
def notes(parts):
    return b"".join(bytes([len(n)]) + n for n in parts)


def proxy_segments(sar_type_payloads):
    return [bytes([(sar << 6) | t]) + payload for sar, t, payload in sar_type_payloads]


net6 = network_pdus("8.3.6")[0]
seed("proxy_reassembly", "proxy-complete-and-split",
     b"\x00\x0c" + notes(proxy_segments([(0, 0, net6), (1, 0, net6[:10]), (2, 0, net6[10:20]), (3, 0, net6[20:])])))
pub = b"\x03" + h(p["DevicePublicKeyX"]) + h(p["DevicePublicKeyY"])
seed("proxy_reassembly", "pb-gatt-public-key",
     b"\x01\x13" + notes(proxy_segments([(1, 3, pub[:19]), (2, 3, pub[19:38]), (2, 3, pub[38:57]), (3, 3, pub[57:])])))
seed("proxy_reassembly", "pb-gatt-lone-last-and-oversize",
     b"\x01\x05" + notes(proxy_segments([(3, 3, b"\x08"), (1, 3, bytes(60)), (2, 3, bytes(20)), (3, 3, b"\x01")])))
seed("proxy_reassembly", "proxy-last-without-first", b"\x00\x40" + notes(proxy_segments([(3, 1, b"\x01\x00"), (2, 2, b"\x00")])))

# ---- sqlite_model: [area][other row length, 2][other row][own row] ----
def state_json(area):
    doc = json.loads(model_text)
    doc["id"] = area
    return json.dumps(doc, separators=(",", ":")).encode()


other = (b'{"id":2,"netKeys":[{"encryptionKey":"' + b"0" * 32 + b'","netKey":"' + b"1" * 32
         + b'","netKeyIndex":0,"privacyKey":"' + b"0" * 32 + b'"}],"nodes":[{"deviceUUID":"' + b"b" * 32 + b'"}]}')
seed("sqlite_model", "area-1-with-neighbour", b"\x01" + be16(len(other)) + other + state_json(1))
seed("sqlite_model", "legacy-area-0", b"\x00" + be16(2) + b"[]" + state_json(0))
seed("sqlite_model", "wrong-id", b"\x02" + be16(0) + state_json(1))
seed("sqlite_model", "not-json", b"\x03" + be16(3) + b"{\"a" + b'{"id":3,"nodes":[{"deviceUUID":1e999}]}')

# ---- protected_file: the whole file, encrypted under the harness's fixed key ----
def protected(plain, iterations=210000, lengths=(16, 12, 16)):
    from cryptography.hazmat.primitives.ciphers.aead import AESGCM
    salt, nonce = bytes(range(16)), bytes(range(100, 112))
    sealed = AESGCM(bytes(range(32))).encrypt(nonce, plain, None)
    header = b"PZP1" + struct.pack("<IIII", iterations, *lengths)
    return header + salt + nonce + sealed[-16:] + sealed[:-16]


seed("protected_file", "empty", protected(b""))
seed("protected_file", "zip", protected(b"PK\x03\x04" + bytes(60)))
seed("protected_file", "iterations", protected(b"x", iterations=1))
seed("protected_file", "lengths", protected(b"x", lengths=(32, 12, 16)))
seed("protected_file", "cut", protected(b"abc")[:40])


# ---- backup_archive: the archive's bytes ----
def archive(entries, deflate=False):
    import io
    import zipfile
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data, mode in entries:
            info = zipfile.ZipInfo(name)
            if deflate:
                info.compress_type = zipfile.ZIP_DEFLATED
            if mode is not None:
                info.create_system = 3
                info.external_attr = mode << 16
            z.writestr(info, data)
    return buf.getvalue()


DB = 0o100644
seed("backup_archive", "project", archive([("Project1/map_db.sqlite", b"map", DB), ("Project1/mesh_db.sqlite", b"mesh", DB),
                                           ("Project1/mesh_db.sqlite-wal", b"wal", DB)]))
seed("backup_archive", "data-folder", archive([("data/Project2/", b"", 0o40755), ("data/Project2/mesh_db.sqlite", b"m", DB)]))
seed("backup_archive", "windows", archive([("Project3\\map_db.sqlite", b"m", None)]))
seed("backup_archive", "traversal", archive([("Project1/map_db.sqlite", b"m", DB), ("Project1/../../evil", b"x", DB)]))
seed("backup_archive", "symlink", archive([("Project1/map_db.sqlite", b"/etc/passwd", 0o120777)]))
seed("backup_archive", "drive", archive([("C:/Project1/map_db.sqlite", b"m", DB)]))
seed("backup_archive", "no-databases", archive([("Project4/readme.txt", b"r", DB)]))


def declare_size(zipped, size):
    """The archive with every entry claiming `size` uncompressed bytes, in its
    local and its central header, as a compression bomb does."""
    out = bytearray(zipped)
    for signature, offset in ((b"PK\x03\x04", 22), (b"PK\x01\x02", 24)):
        at = out.find(signature)
        while at >= 0:
            out[at + offset:at + offset + 4] = struct.pack("<I", size)
            at = out.find(signature, at + 4)
    return bytes(out)


# Compression bombs: 64 MiB of zeros that claim 4 KiB, and a few bytes that claim 4 GiB.
seed("backup_archive", "bomb-understated", declare_size(archive([("Project1/map_db.sqlite", bytes(64 << 20), DB)], True), 4096))
seed("backup_archive", "bomb-declared", declare_size(archive([("Project1/map_db.sqlite", b"m" * 64, DB)]), 0xFFFFFFF0))


out = os.path.join(HERE, "corpus")
for target, files in seeds.items():
    folder = os.path.join(out, target)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for name, data in files.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
print("\n".join("%-20s %d seeds" % (t, len(f)) for t, f in sorted(seeds.items())))
