#!/usr/bin/env python3
"""Writes a Windows icon file (.ico) from an SVG picture, one PNG entry per size.

    scripts/make-ico.py SVG ICO [SIZE...]      (sizes default to 16 24 32 48 256)

The pictures come from rsvg-convert (Debian package librsvg2-bin). Icons whose entries are PNG
images load on every Windows since Vista and under Wine; windres copies the file as it is.
"""
import struct
import subprocess
import sys


def png_of(svg, size):
    return subprocess.run(["rsvg-convert", "-w", str(size), "-h", str(size), "-f", "png", svg],
                          check=True, stdout=subprocess.PIPE).stdout


def main(argv):
    if len(argv) < 3:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 64
    svg, ico = argv[1], argv[2]
    sizes = [int(s) for s in argv[3:]] or [16, 24, 32, 48, 256]
    images = [(size, png_of(svg, size)) for size in sizes]
    # ICONDIR, then one ICONDIRENTRY per image (a width or height of 256 is written as 0), then
    # the images in the same order.
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    entries = b""
    for size, data in images:
        side = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(ico, "wb") as out:
        out.write(header + entries + b"".join(data for _, data in images))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
