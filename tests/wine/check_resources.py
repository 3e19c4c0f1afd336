"""check_resources.py BIN_DIR VERSION: the resources Windows reads from our
programs, checked as one table of facts: every program's manifest (run as
the invoking user, Windows 7 to 11 named as supported) and version resource
(description, company, version); the window's common controls 6, display
scaling (DPI-unaware with GDI scaling) and its icon's picture sizes. Exits 1
and names every fact that does not hold. Standard library only."""
import os
import re
import struct
import sys

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
WINDOWS_7_TO_11 = {
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  # 7
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  # 8
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  # 8.1
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  # 10 and 11
}
ICON_SIZES = [16, 24, 32, 48, 256]
COMPANY = "QOR Datalogger authors"


def resources(path):
    """{type: {name: bytes}} of a PE file's resources (first language of each)."""
    with open(path, "rb") as f:
        data = f.read()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError("not a PE file")
    sections = struct.unpack_from("<H", data, pe + 6)[0]
    opt_size = struct.unpack_from("<H", data, pe + 20)[0]
    opt = pe + 24
    magic = struct.unpack_from("<H", data, opt)[0]
    dirs = opt + (96 if magic == 0x10B else 112)
    rsrc_rva, _ = struct.unpack_from("<II", data, dirs + 2 * 8)
    table = opt + opt_size
    def offset(rva):
        for i in range(sections):
            s = table + 40 * i
            vsize, vaddr, rsize, raw = struct.unpack_from("<IIII", data, s + 8)
            if vaddr <= rva < vaddr + max(vsize, rsize):
                return raw + rva - vaddr
        raise ValueError("RVA %#x in no section" % rva)
    if not rsrc_rva:
        return {}
    base = offset(rsrc_rva)

    def entries(at):
        named, ids = struct.unpack_from("<HH", data, base + at + 12)
        for i in range(named + ids):
            name, target = struct.unpack_from("<II", data, base + at + 16 + 8 * i)
            if name & 0x80000000:
                n = name & 0x7FFFFFFF
                length = struct.unpack_from("<H", data, base + n)[0]
                name = data[base + n + 2:base + n + 2 + 2 * length].decode("utf-16-le")
            yield name, target

    out = {}
    for kind, t in entries(0):
        for name, n in entries(t & 0x7FFFFFFF):
            _, leaf = next(entries(n & 0x7FFFFFFF))
            rva, size = struct.unpack_from("<II", data, base + leaf)
            out.setdefault(kind, {})[name] = data[offset(rva):offset(rva) + size]
    return out


def version_strings(block):
    """The StringFileInfo texts of a version resource."""
    text = block.decode("utf-16-le", errors="replace")
    found = {}
    for key in ("CompanyName", "FileDescription", "FileVersion", "ProductName", "ProductVersion"):
        m = re.search(key + r"\x00+([^\x00]*)", text)
        if m:
            found[key] = m.group(1)
    return found


def icon_sizes(res):
    """The picture sizes of the first icon group."""
    groups = res.get(RT_GROUP_ICON, {})
    if not groups:
        return []
    group = next(iter(groups.values()))
    count = struct.unpack_from("<H", group, 4)[0]
    return sorted((group[6 + 14 * i] or 256) for i in range(count))


def main(bin_dir, version):
    programs = ["qor-datalogger.exe", "qor-record.exe", "qor-flash.exe"]
    facts = []  # (program, fact, holds)
    for program in programs:
        res = resources(os.path.join(bin_dir, program))
        manifest = b"".join(res.get(RT_MANIFEST, {}).values()).decode("utf-8", errors="replace")
        strings = version_strings(b"".join(res.get(RT_VERSION, {}).values()))
        facts += [
            (program, "has a manifest", bool(manifest)),
            (program, "runs as the invoking user (asInvoker)", 'level="asInvoker"' in manifest),
            (program, "names Windows 7, 8, 8.1 and 10/11 as supported",
             WINDOWS_7_TO_11 <= set(re.findall(r'supportedOS Id="([^"]+)"', manifest))),
            (program, "version resource: description", bool(strings.get("FileDescription"))),
            (program, "version resource: company " + COMPANY, strings.get("CompanyName") == COMPANY),
            (program, "version resource: version " + version, strings.get("FileVersion") == version),
        ]
        window = program == "qor-datalogger.exe"
        facts += [
            (program, "common controls 6" if window else "no common controls 6 (a console program)",
             ("Microsoft.Windows.Common-Controls" in manifest and 'version="6.0.0.0"' in manifest) == window),
            (program, "DPI-unaware with GDI scaling" if window else "no display scaling settings",
             (bool(re.search(r"<dpiAware[^>]*>false<", manifest)) and
              bool(re.search(r"<gdiScaling[^>]*>true<", manifest))) == window),
        ]
        if window:
            facts.append((program, "icon pictures %s" % ICON_SIZES, icon_sizes(res) == ICON_SIZES))
    width = max(len(p) + len(f) for p, f, _ in facts) + 3
    failed = 0
    for program, fact, holds in facts:
        print("%-*s %s" % (width, program + ": " + fact, "ok" if holds else "NOT SO"))
        failed += not holds
    return 1 if failed else 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: check_resources.py BIN_DIR VERSION")
    sys.exit(main(sys.argv[1], sys.argv[2]))
