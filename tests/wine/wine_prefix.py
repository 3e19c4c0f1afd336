"""The Wine prefix of the Windows end-to-end tests, and the Linux programs
they run against.

    python3 wine_prefix.py setup     a fresh prefix (QOR_WINE_PREFIX)
    python3 wine_prefix.py peers     qor-gauge-sim and qor-record for Linux, built if missing
    python3 wine_prefix.py cleanup   ends every Wine process of the prefix

The prefix is made afresh at every run: its own home folder (Wine links the
user's Documents and Desktop to $HOME; here they become plain folders inside
the prefix, so nothing a test does reaches the real home), and the window's
fonts: 微軟正黑體, and Calibri (which borrows its Chinese glyphs on Windows),
are replaced by Noto Sans CJK TC, so the window shows Chinese, not boxes.
"""
import os
import shutil
import subprocess
import sys

WINE = os.environ.get("QOR_WINE", "")
PREFIX = os.environ.get("QOR_WINE_PREFIX", "")
SOURCE = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
LINUX_BIN_DIR = os.environ.get("QOR_LINUX_BIN_DIR", "")
PEER_BUILD_DIR = os.environ.get("QOR_LINUX_PEER_BUILD", "")
PEERS = ("qor-gauge-sim", "qor-record")
FONT_REPLACEMENTS = {"微軟正黑體": "Noto Sans CJK TC", "Calibri": "Noto Sans CJK TC"}
TIMEOUT = 300


def wineserver():
    """The wineserver beside the Wine loader (Debian's /usr/lib/wine), else on PATH."""
    beside = os.path.join(os.path.dirname(WINE), "wineserver")
    return beside if os.access(beside, os.X_OK) else (shutil.which("wineserver") or "wineserver")


def environment(**extra):
    """The environment every Wine program of the tests runs in."""
    env = dict(os.environ)
    env.update({
        "WINEPREFIX": PREFIX,
        "HOME": os.path.join(PREFIX, "home"),
        "WINEDEBUG": "-all",
        # No Mono or Gecko installers while the prefix is made.
        "WINEDLLOVERRIDES": "mscoree,mshtml=",
    })
    env.pop("DISPLAY", None)
    env.update(extra)
    return env


def kill_server():
    """Ends every Wine process of the prefix (and its server)."""
    if not PREFIX or not os.path.isdir(PREFIX):
        return
    subprocess.run([wineserver(), "-k"], env=environment(), stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=60)


def wait_server(timeout=TIMEOUT):
    """Waits until the prefix's programs have ended and its server has gone."""
    subprocess.run([wineserver(), "-w"], env=environment(), timeout=timeout)


def users_dir():
    return os.path.join(PREFIX, "drive_c", "users")


def user_profile():
    """The prefix's user profile folder (C:\\users\\NAME)."""
    names = [n for n in sorted(os.listdir(users_dir())) if n != "Public"]
    if len(names) != 1:
        raise RuntimeError("expected one user profile in %s, found %s" % (users_dir(), names))
    return os.path.join(users_dir(), names[0])


def unlink_home_folders():
    """Makes the profile's links to the Unix home (Documents, Desktop, ...) plain folders."""
    for root in (users_dir(),) + tuple(os.path.join(users_dir(), n) for n in os.listdir(users_dir())):
        if not os.path.isdir(root):
            continue
        for name in os.listdir(root):
            path = os.path.join(root, name)
            if os.path.islink(path) and not os.path.realpath(path).startswith(os.path.realpath(PREFIX) + os.sep):
                os.unlink(path)
                os.mkdir(path)


def setup():
    if not WINE or not PREFIX:
        sys.exit("QOR_WINE and QOR_WINE_PREFIX must be set")
    kill_server()
    shutil.rmtree(PREFIX, ignore_errors=True)
    os.makedirs(os.path.join(PREFIX, "home"))
    subprocess.run([WINE, "wineboot", "-i"], env=environment(), stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=True, timeout=TIMEOUT)
    wait_server()
    unlink_home_folders()
    # The value names are passed on in UTF-8.
    for family, replacement in FONT_REPLACEMENTS.items():
        subprocess.run([WINE, "reg", "add", r"HKCU\Software\Wine\Fonts\Replacements", "/v", family, "/d",
                        replacement, "/f"], env=environment(LC_ALL="C.UTF-8"), stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=True, timeout=TIMEOUT)
    wait_server()
    print("Wine prefix ready:", PREFIX)


def peer_dir():
    """The folder that holds the Linux programs: QOR_LINUX_BIN_DIR when it has
    them, else the tests' own Linux build."""
    if LINUX_BIN_DIR and all(os.access(os.path.join(LINUX_BIN_DIR, p), os.X_OK) for p in PEERS):
        return LINUX_BIN_DIR
    return os.path.join(PEER_BUILD_DIR, "bin")


def peers():
    if peer_dir() == LINUX_BIN_DIR:
        print("Linux programs from", LINUX_BIN_DIR)
        return
    if not PEER_BUILD_DIR:
        sys.exit("no Linux programs in QOR_LINUX_BIN_DIR (%s) and no QOR_LINUX_PEER_BUILD to build them in"
                 % LINUX_BIN_DIR)
    print("building qor-gauge-sim and qor-record for Linux in", PEER_BUILD_DIR)
    env = {k: v for k, v in os.environ.items() if not k.startswith("CMAKE_TOOLCHAIN")}
    subprocess.run(["cmake", "-S", SOURCE, "-B", PEER_BUILD_DIR, "-DCMAKE_BUILD_TYPE=Release",
                    "-DQOR_BUILD_TESTS=OFF"], env=env, check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", PEER_BUILD_DIR, "-j2", "--target"] + list(PEERS), env=env, check=True,
                   stdout=subprocess.DEVNULL)


def main():
    commands = {"setup": setup, "peers": peers, "cleanup": kill_server}
    if len(sys.argv) != 2 or sys.argv[1] not in commands:
        sys.exit("usage: wine_prefix.py setup|peers|cleanup")
    commands[sys.argv[1]]()


if __name__ == "__main__":
    main()
