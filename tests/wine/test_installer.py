"""The zip and the installer of the Windows build, and the installer under
Wine: a silent per-user install puts the programs in
%LOCALAPPDATA%\\Programs\\QOR Datalogger and a Start-menu entry that starts the
window in Documents\\QOR Datalogger; a silent uninstall removes the programs
and the entries but leaves the user's logs and records; a ControlCAN.dll the
installer did not put there is neither overwritten nor removed."""

import hashlib
import os
import unittest
import shutil
import subprocess
import sys
import zipfile

import winetest
import wine_prefix

SOURCE = os.path.normpath(os.path.join(winetest.HERE, "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "packaging", "windows"))
import package  # noqa: E402

INSTALL_DIR = r"C:\users\{user}\AppData\Local\Programs\QOR Datalogger"
START_MENU = r"C:\users\{user}\AppData\Roaming\Microsoft\Windows\Start Menu\Programs"
USER_FOLDER = r"C:\users\{user}\Documents\QOR Datalogger"
UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\QOR Datalogger"
ARCH = os.environ.get("QOR_WIN_ARCH", "win32")
# The Start-menu entries' descriptions in the installer's language (the system's).
COMMENTS = {
    "zh_TW.UTF-8": {"QOR Datalogger.lnk": "記錄 KTR18 壓力錶的讀值",
                    "QOR Datalogger Demo.lnk": "以內建的模擬壓力錶執行 QOR Datalogger"},
    "en_US.UTF-8": {"QOR Datalogger.lnk": "Records a KTR18 pressure gauge",
                    "QOR Datalogger Demo.lnk": "QOR Datalogger with its built-in simulated gauge"},
}


# The NSIS installer and its uninstaller are 32-bit programs in both builds.
needs_32bit = unittest.skipUnless(winetest.wine32_runs(),
                                  "this machine does not run 32-bit programs (the NSIS installer is one)")


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class PackagesTest(winetest.WineTestCase):
    @classmethod
    def setUpClass(cls):
        # One zip and one installer for every test of the class.
        cls.out = os.path.join(winetest.qor.make_workdir("qor-packages-"))
        cls.made = package.package(ARCH, winetest.WIN_BIN_DIR, cls.out, require_all=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.out, ignore_errors=True)

    def setUp(self):
        super().setUp()
        self.user = os.path.basename(wine_prefix.user_profile())
        self.addCleanup(self.remove_installation)

    def place(self, template, *names):
        return winetest.unix_path("\\".join((template.format(user=self.user),) + names))

    def remove_installation(self):
        for folder in (INSTALL_DIR, USER_FOLDER):
            shutil.rmtree(self.place(folder), ignore_errors=True)
        for link in ("QOR Datalogger.lnk", "QOR Datalogger Demo.lnk"):
            path = self.place(START_MENU, link)
            if os.path.exists(path):
                os.unlink(path)

    def registry_has(self, key):
        return self.run_wine(["reg", "query", key], check=False).returncode == 0

    def registry_value(self, key, name):
        """The data of a value as `reg query` prints it (REG_DWORD in hex), or None."""
        out = self.run_wine(["reg", "query", key, "/v", name], check=False)
        for line in out.stdout.decode(errors="replace").splitlines():
            parts = line.split(None, 2)
            if len(parts) == 3 and parts[0] == name:
                return parts[2].strip()
        return None

    def test_zip_holds_the_programs_library_manuals_and_readme(self):
        zip_path, setup_path = self.made
        version = package.project_version()
        self.assertEqual(os.path.basename(zip_path), "qor-datalogger-%s-%s.zip" % (version, ARCH))
        self.assertEqual(os.path.basename(setup_path), "qor-datalogger-%s-%s-setup.exe" % (version, ARCH))
        top = "qor-datalogger-%s-%s/" % (version, ARCH)
        with zipfile.ZipFile(zip_path) as z:
            names = set(z.namelist())
            programs = ["qor-datalogger.exe", "ControlCAN.dll"] + package.TOOLS
            for name in programs:
                self.assertIn(top + name, names)
                self.assertEqual(hashlib.sha256(z.read(top + name)).hexdigest(),
                                 digest(os.path.join(winetest.WIN_BIN_DIR, name)), name)
            for page in package.MANUALS:
                self.assertIn(top + "manual/%s.txt" % page, names)
            manual = z.read(top + "manual/qor-datalogger.txt").decode("utf-8")
            self.assertIn("qor-datalogger", manual)
            self.assertNotIn("\b", manual, "no overstrikes")
            readme = z.read(top + "README-windows.txt")
        self.assertTrue(readme.startswith(b"\xef\xbb\xbf"), "a byte order mark for Notepad")
        self.assertNotIn(b"\n", readme.replace(b"\r\n", b""), "CR LF line ends")
        text = readme.decode("utf-8-sig")
        for both in ("ControlCAN.dll", "--port COM3", "--demo", "裝置管理員", "Device Manager"):
            self.assertIn(both, text)

    def install(self, lang):
        self.LANG = lang
        self.run_wine([self.made[1], "/S"])

    def uninstall(self):
        self.run_wine([self.place(INSTALL_DIR, "uninstall.exe"), "/S"])

    @needs_32bit
    def test_install_and_uninstall_keep_the_users_files(self):
        for lang, comments in COMMENTS.items():
            with self.subTest(lang=lang):
                self.install(lang)
                install_dir = self.place(INSTALL_DIR)
                for name in ("qor-datalogger.exe", "ControlCAN.dll", "README-windows.txt", "uninstall.exe"):
                    self.assertTrue(os.path.isfile(os.path.join(install_dir, name)), name)
                self.assertEqual(digest(os.path.join(install_dir, "ControlCAN.dll")),
                                 digest(os.path.join(winetest.WIN_BIN_DIR, "ControlCAN.dll")))
                user_folder = USER_FOLDER.format(user=self.user)
                self.assertTrue(os.path.isdir(self.place(USER_FOLDER)))
                for link, arguments in (("QOR Datalogger.lnk", ""), ("QOR Datalogger Demo.lnk", "--demo")):
                    shortcut = winetest.read_shortcut(self.place(START_MENU, link))
                    self.assertEqual(shortcut["working_dir"].lower(), user_folder.lower(), link)
                    self.assertTrue(shortcut["target"].lower().endswith(r"\qor datalogger\qor-datalogger.exe"),
                                    shortcut)
                    self.assertEqual(shortcut["arguments"] or "", arguments)
                    self.assertTrue(shortcut["icon"].lower().endswith("qor-datalogger.exe"), shortcut)
                    self.assertEqual(shortcut["name"], comments[link])
                self.assertTrue(self.registry_has(UNINSTALL_KEY))
                # Settings' list of programs names the publisher and the size (KiB).
                self.assertEqual(self.registry_value(UNINSTALL_KEY, "Publisher"), "QOR Datalogger authors")
                size = self.registry_value(UNINSTALL_KEY, "EstimatedSize")
                self.assertIsNotNone(size)
                folder_kib = sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(install_dir)
                                 for f in fs) // 1024
                self.assertLessEqual(abs(int(size, 16) - folder_kib), 64, (size, folder_kib))

                # The user's log and a record file, then the uninstall.
                for name in ("memo.log", "run 1.log"):
                    with open(self.place(USER_FOLDER, name), "wb") as f:
                        f.write(b"Chinese\r\n12.5 Psi\r\n")
                self.uninstall()
                self.assertFalse(os.path.exists(install_dir), os.listdir(install_dir)
                                 if os.path.isdir(install_dir) else "")
                for link in ("QOR Datalogger.lnk", "QOR Datalogger Demo.lnk"):
                    self.assertFalse(os.path.exists(self.place(START_MENU, link)), link)
                self.assertFalse(self.registry_has(UNINSTALL_KEY))
                for name in ("memo.log", "run 1.log"):
                    with open(self.place(USER_FOLDER, name), "rb") as f:
                        self.assertEqual(f.read(), b"Chinese\r\n12.5 Psi\r\n")
                self.remove_installation()

    @needs_32bit
    def test_a_controlcan_dll_it_did_not_install_is_kept(self):
        install_dir = self.place(INSTALL_DIR)
        os.makedirs(install_dir)
        vendor = os.path.join(install_dir, "ControlCAN.dll")
        with open(vendor, "wb") as f:
            f.write(b"MZ the CAN adapter vendor's library" + bytes(4096))
        before = digest(vendor)

        self.install("en_US.UTF-8")
        self.assertTrue(os.path.isfile(os.path.join(install_dir, "qor-datalogger.exe")))
        self.assertEqual(digest(vendor), before, "the vendor's library was overwritten")
        # Installed again (an update): still the vendor's.
        self.install("en_US.UTF-8")
        self.assertEqual(digest(vendor), before, "the vendor's library was overwritten by the update")

        self.uninstall()
        self.assertFalse(os.path.exists(os.path.join(install_dir, "qor-datalogger.exe")))
        self.assertEqual(digest(vendor), before, "the vendor's library was removed")
        self.assertEqual(os.listdir(install_dir), ["ControlCAN.dll"])

    @needs_32bit
    def test_an_update_replaces_the_controlcan_dll_it_installed(self):
        install_dir = self.place(INSTALL_DIR)
        ours = os.path.join(install_dir, "ControlCAN.dll")
        self.install("en_US.UTF-8")
        self.assertEqual(digest(ours), digest(os.path.join(winetest.WIN_BIN_DIR, "ControlCAN.dll")))
        # An older build of ours, of the size recorded: an update writes the new one.
        with open(ours, "r+b") as f:
            f.write(b"MZ older")
        self.install("en_US.UTF-8")
        self.assertEqual(digest(ours), digest(os.path.join(winetest.WIN_BIN_DIR, "ControlCAN.dll")))
        self.uninstall()
        self.assertFalse(os.path.exists(install_dir))


if __name__ == "__main__":
    winetest.main()
