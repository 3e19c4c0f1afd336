"""Wraps a PNG picture in a Windows icon file (one PNG-compressed image, as
Windows Vista and later read them): png_to_ico.py IN.png OUT.ico"""
import struct
import sys


def main(source, target):
    with open(source, "rb") as f:
        png = f.read()
    if png[:8] != b"\x89PNG\r\n\x1a\n" or png[12:16] != b"IHDR":
        sys.exit("png_to_ico: %s is not a PNG file" % source)
    width, height = struct.unpack(">II", png[16:24])
    if width > 256 or height > 256:
        sys.exit("png_to_ico: an icon is at most 256 x 256 pixels")
    header = struct.pack("<HHH", 0, 1, 1)
    # Width and height 256 are written as 0; 32 bits per pixel; the image
    # follows the 6-byte header and the one 16-byte entry.
    entry = struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0, 1, 32, len(png), 6 + 16)
    with open(target, "wb") as f:
        f.write(header + entry + png)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: png_to_ico.py IN.png OUT.ico")
    main(sys.argv[1], sys.argv[2])
