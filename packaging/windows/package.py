"""Packages one Windows build: a zip and an NSIS installer.

    python3 packaging/windows/package.py --arch win32 --bin build-windows/win32/bin --out build-windows

writes OUT/qor-datalogger-VERSION-ARCH.zip and OUT/qor-datalogger-VERSION-ARCH-setup.exe.
Both hold the programs (qor-datalogger.exe, qor-record.exe, qor-flash.exe),
ControlCAN.dll (the project's own stand-in), the manual pages as text and
README-windows.txt. The window and ControlCAN.dll are required; a missing
command-line tool is reported as a warning and left out (--require-all makes
it an error). --no-installer makes the zip alone.

Standard library only; the manual pages are formatted with groff, the
installer made with makensis.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.normpath(os.path.join(HERE, "..", ".."))

WINDOW = "qor-datalogger.exe"
TOOLS = ["qor-record.exe", "qor-flash.exe"]
LIBRARY = "ControlCAN.dll"
MANUALS = ["qor-datalogger", "qor-record", "qor-flash"]


class PackageError(Exception):
    pass


def project_version():
    with open(os.path.join(SOURCE, "CMakeLists.txt"), encoding="utf-8") as f:
        match = re.search(r"project\(\s*\S+\s+VERSION\s+([0-9.]+)", f.read())
    if not match:
        raise PackageError("no project version in CMakeLists.txt")
    return match.group(1)


def windows_text(text):
    """CR LF line ends, for Notepad of every Windows version."""
    return text.replace("\r\n", "\n").replace("\n", "\r\n")


def manual_text(page):
    """A manual page formatted as plain text (no hyphenation, no overstrikes)."""
    source = os.path.join(SOURCE, "docs", "man", page + ".1")
    groff = subprocess.run(["groff", "-man", "-T", "utf8", "-rHY=0", source], capture_output=True, check=True)
    col = subprocess.run(["col", "-bx"], input=groff.stdout, capture_output=True, check=True,
                         env=dict(os.environ, LC_ALL="C.UTF-8"))
    return col.stdout.decode("utf-8")


def stage(arch, bin_dir, stage_dir, require_all):
    """Copies what a package holds into stage_dir; returns the names of the
    command-line tools that were left out."""
    for required in (WINDOW, LIBRARY):
        if not os.path.isfile(os.path.join(bin_dir, required)):
            raise PackageError("%s: %s is missing; build it first (scripts/build-windows.sh)" % (arch, required))
    missing = [t for t in TOOLS if not os.path.isfile(os.path.join(bin_dir, t))]
    if missing and require_all:
        raise PackageError("%s: %s missing in %s" % (arch, ", ".join(missing), bin_dir))
    os.makedirs(os.path.join(stage_dir, "manual"))
    for name in [WINDOW, LIBRARY] + [t for t in TOOLS if t not in missing]:
        shutil.copy2(os.path.join(bin_dir, name), os.path.join(stage_dir, name))
    for page in MANUALS:
        if page + ".exe" in missing:
            continue
        with open(os.path.join(stage_dir, "manual", page + ".txt"), "w", encoding="utf-8", newline="") as f:
            f.write(windows_text(manual_text(page)))
    with open(os.path.join(HERE, "README-windows.txt"), encoding="utf-8") as f:
        readme = f.read()
    # UTF-8 with a byte order mark: older Notepads take the file for ANSI without it.
    with open(os.path.join(stage_dir, "README-windows.txt"), "w", encoding="utf-8-sig", newline="") as f:
        f.write(windows_text(readme))
    return missing


def write_zip(stage_dir, top, path):
    """The staged files under one top folder, in a fixed order."""
    partial = path + ".part"
    with zipfile.ZipFile(partial, "w", compression=zipfile.ZIP_DEFLATED) as z:
        for folder, dirs, files in os.walk(stage_dir):
            dirs.sort()
            for name in sorted(files):
                full = os.path.join(folder, name)
                z.write(full, top + "/" + os.path.relpath(full, stage_dir).replace(os.sep, "/"))
    os.replace(partial, path)


def write_icon(path):
    """The window's icon, for the installer and the uninstaller."""
    subprocess.run([sys.executable, os.path.join(SOURCE, "app", "win32", "make_icon.py"), path], check=True)


def write_installer(arch, version, stage_dir, icon, path):
    makensis = shutil.which("makensis")
    if not makensis:
        raise PackageError("makensis is not installed (Debian package nsis)")
    command = [makensis, "-V2", "-NOCD",
               "-DVERSION=" + version, "-DARCH=" + arch, "-DSTAGE=" + stage_dir,
               "-DOUTFILE=" + os.path.abspath(path), "-DICON=" + icon,
               os.path.join(HERE, "installer.nsi")]
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != 0:
        raise PackageError("makensis failed:\n" + result.stdout + result.stderr)


def package(arch, bin_dir, out_dir, version=None, installer=True, require_all=False):
    """Makes the zip (and the installer); returns their paths."""
    version = version or project_version()
    base = "qor-datalogger-%s-%s" % (version, arch)
    os.makedirs(out_dir, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="qor-package-") as work:
        stage_dir = os.path.join(work, base)
        missing = stage(arch, bin_dir, stage_dir, require_all)
        for tool in missing:
            print("package: warning: %s: %s not built yet, left out of the packages" % (arch, tool),
                  file=sys.stderr)
        made = [os.path.join(out_dir, base + ".zip")]
        write_zip(stage_dir, base, made[0])
        if installer:
            icon = os.path.join(work, "qor-datalogger.ico")
            write_icon(icon)
            made.append(os.path.join(out_dir, base + "-setup.exe"))
            write_installer(arch, version, stage_dir, icon, made[1])
    return made


def main():
    parser = argparse.ArgumentParser(description="Packages one Windows build as a zip and an installer.")
    parser.add_argument("--arch", required=True, choices=["win32", "win64"])
    parser.add_argument("--bin", required=True, help="the build's bin folder")
    parser.add_argument("--out", required=True, help="where the zip and the installer go")
    parser.add_argument("--version", help="default: the project's version")
    parser.add_argument("--no-installer", action="store_true")
    parser.add_argument("--require-all", action="store_true", help="a missing command-line tool is an error")
    args = parser.parse_args()
    try:
        for path in package(args.arch, args.bin, args.out, args.version, not args.no_installer, args.require_all):
            print(path)
    except (PackageError, subprocess.CalledProcessError, OSError) as e:
        sys.exit("package: %s" % e)


if __name__ == "__main__":
    main()
