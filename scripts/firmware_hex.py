"""Intel HEX firmware files for the tests, the benchmarks and the scripts:
images that carry the device's two header signatures, and their HEX text as
the device's build tools write it."""

SIGNATURE1 = b"KAV STM32 FW    "
SIGNATURE2 = b"kav stM32 FW dat"


def hex_record(rtype, address, data=b"", eol="\r\n"):
    body = bytes([len(data), (address >> 8) & 0xFF, address & 0xFF, rtype]) + data
    check = (-sum(body)) & 0xFF
    return ":" + (body + bytes([check])).hex().upper() + eol


def firmware_image(size, seed=1):
    """An image of `size` bytes carrying both header signatures and an empty
    checksum field, as the device's build leaves it (the boot loader starts
    only such an image once the PC has stamped it); the rest is a
    reproducible byte pattern."""
    data = bytearray((i * 131 + seed * 17 + (i >> 8)) & 0xFF for i in range(size))
    data[0:16] = SIGNATURE1
    data[32:36] = bytes(4)
    data[48:64] = SIGNATURE2
    return bytes(data)


def image_hex(image, start=0x4000, ela=0x0800, per_record=16, eol="\r\n"):
    """The HEX text of an image placed at image offset `start` (base from the
    extended linear address `ela`, as the device's build tools write it)."""
    out = []
    current_upper = None
    for at in range(0, len(image), per_record):
        offset = start + at
        upper = ela + (offset >> 16)
        if upper != current_upper:
            out.append(hex_record(4, 0, bytes([upper >> 8, upper & 0xFF]), eol))
            current_upper = upper
        out.append(hex_record(0, offset & 0xFFFF, image[at:at + per_record], eol))
    out.append(hex_record(1, 0, b"", eol))
    return "".join(out)
