"""Decodes 8-bit RGBA, non-interlaced PNG images (enough for the icon checks)."""

import struct
import zlib

SIGNATURE = b"\x89PNG\r\n\x1a\n"


def header(data):
    assert data[:8] == SIGNATURE, "not a PNG"
    width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", data[16:29])
    return {"width": width, "height": height, "depth": depth, "colour": colour, "interlace": interlace}


def rgba(data):
    """The pixels as bytes, R G B A, rows top to bottom."""
    info = header(data)
    assert (info["depth"], info["colour"], info["interlace"]) == (8, 6, 0)
    pos, idat = 8, b""
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        if kind == b"IDAT":
            idat += data[pos + 8:pos + 8 + length]
        pos += 12 + length
    raw = zlib.decompress(idat)
    w, h = info["width"], info["height"]
    stride = w * 4
    out = bytearray(stride * h)
    for y in range(h):
        kind = raw[y * (stride + 1)]
        line = raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)]
        for x in range(stride):
            a = out[y * stride + x - 4] if x >= 4 else 0
            b = out[(y - 1) * stride + x] if y else 0
            c = out[(y - 1) * stride + x - 4] if x >= 4 and y else 0
            if kind == 0:
                p = 0
            elif kind == 1:
                p = a
            elif kind == 2:
                p = b
            elif kind == 3:
                p = (a + b) // 2
            else:
                q = a + b - c
                pa, pb, pc = abs(q - a), abs(q - b), abs(q - c)
                p = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
            out[y * stride + x] = (line[x] + p) & 0xFF
    return bytes(out)
