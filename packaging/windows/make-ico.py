#!/usr/bin/env python3
"""Builds the Windows icon file from the application's PNG icons.

Usage: make-ico.py OUTPUT.ico INPUT.png [INPUT.png ...]

Every image is stored as PNG inside the icon file, which Windows reads since Vista; the sizes come
from each PNG's header. Written to a temporary name and renamed, so a failed run leaves no half file.
"""
import os
import struct
import sys


def png_size(data: bytes, name: str) -> tuple[int, int]:
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        sys.exit(f"make-ico.py: {name} is not a PNG file")
    width, height = struct.unpack(">II", data[16:24])
    if not (1 <= width <= 256 and 1 <= height <= 256):
        sys.exit(f"make-ico.py: {name} is {width}x{height}; icons hold 1 to 256 pixels a side")
    return width, height


def main() -> None:
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    output, inputs = sys.argv[1], sys.argv[2:]
    images = []
    for name in inputs:
        with open(name, "rb") as file:
            data = file.read()
        images.append((png_size(data, name), data))
    images.sort(key=lambda image: image[0])

    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    entries, payload = b"", b""
    for (width, height), data in images:
        # A size of 256 is written as 0.
        entries += struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0, 1, 32, len(data), offset + len(payload))
        payload += data
    temporary = output + ".tmp"
    with open(temporary, "wb") as file:
        file.write(header + entries + payload)
    os.replace(temporary, output)


if __name__ == "__main__":
    main()
