#!/usr/bin/env python3
"""Writes the HEX files the benchmarks load.

  make_hex.py bulk FILE     about 3 MB of Intel HEX: 1 MiB of data records
  make_hex.py firmware FILE SIZE   a firmware image of SIZE bytes at 0x4000

The loader places a data record at its 16-bit address plus a base of 0 or
0x10000 (only the lowest bit of an extended linear address counts), so no
file can reach past image offset 0x1FFFF: 128 KiB is the most it can hold.
The bulk file therefore writes that whole 128 KiB space eight times over with
the same bytes (16 data bytes a record, 65536 records, 1 MiB of record data),
which is the amount of text a 1 MiB image would take. Its extended linear
addresses are 0x0000 and 0x0001, which the loader treats like 0x0800 and
0x0801, so that srec_cat's binary output starts at address 0 and the two
results can be compared byte for byte.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "faults"))
import qor_harness as h  # noqa: E402

SPACE = 0x20000  # what the loader can reach


def bulk(path, passes=8):
    space = bytes((i * 7 + (i >> 9)) & 0xFF for i in range(SPACE))
    with open(path, "w", newline="") as f:
        for _ in range(passes):
            for upper in (0x0000, 0x0001):
                f.write(h.hex_record(4, 0, bytes([upper >> 8, upper & 0xFF])))
                base = upper * 0x10000
                for addr in range(0, 0x10000, 16):
                    f.write(h.hex_record(0, addr, space[base + addr:base + addr + 16]))
        f.write(h.hex_record(1, 0))


def firmware(path, size):
    with open(path, "w", newline="") as f:
        f.write(h.image_hex(h.firmware_image(size)))


if __name__ == "__main__":
    if len(sys.argv) >= 3 and sys.argv[1] == "bulk":
        bulk(sys.argv[2])
    elif len(sys.argv) >= 4 and sys.argv[1] == "firmware":
        firmware(sys.argv[2], int(sys.argv[3], 0))
    else:
        sys.exit(__doc__)
