"""Writes the Windows icon of the window program: make_icon.py OUT.ico

The pictures (16, 24, 32, 48 and 256 pixels) are drawn by
resources/make_images.py, the one that draws the Linux program's icon.png; the
small ones are stored as 32-bit bitmaps with their mask (as every Windows
reads them), the 256-pixel one PNG-compressed (as Windows Vista and later
read it). Standard library only."""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "resources"))
import make_images  # noqa: E402


def bitmap_entry(pic):
    """A 32-bit icon bitmap: its header (twice the height, for the mask),
    the rows bottom up in BGRA, then the 1-bit mask (set where transparent)."""
    w, h = pic.width, pic.height
    header = struct.pack("<IiiHHIIiiII", 40, w, 2 * h, 1, 32, 0, 0, 0, 0, 0, 0)
    colour = bytearray()
    mask = bytearray()
    mask_row = ((w + 31) // 32) * 4
    for y in reversed(range(h)):
        row_mask = bytearray(mask_row)
        for x in range(w):
            r, g, b, a = pic.px[y * w + x]
            colour.extend((b, g, r, a))
            if a == 0:
                row_mask[x // 8] |= 0x80 >> (x % 8)
        mask.extend(row_mask)
    return bytes(header + colour + mask)


def main(target):
    pictures = make_images.icon_pictures()
    images = []
    for size in sorted(pictures):
        pic = pictures[size]
        images.append((size, pic.png(alpha=True) if size >= 256 else bitmap_entry(pic)))
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries = b""
    for size, data in images:
        # Width and height 256 are written as 0; 32 bits per pixel.
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(target, "wb") as f:
        f.write(header + entries + b"".join(data for _, data in images))


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: make_icon.py OUT.ico")
    main(sys.argv[1])
