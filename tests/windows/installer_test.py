"""The Windows installer under Wine, in a prefix of its own: a silent
install, the installed program's start, an upgrade over an older version,
a running client closed first, and a silent uninstall, each checked by its
effects (files, shortcut, registry), not only by exit codes."""

import glob
import os
import subprocess
import tempfile
import unittest

import wine_support
from pe_test import RT_GROUP_ICON, RT_VERSION, PeFile, parse_version_block
from wine_support import CmdRun, FAST_FAIL, exit_code, probe, wait_for, wine_env

BIN = os.environ.get("CORVANDER_WINDOWS_BIN", "")
SETUP = os.environ.get("CORVANDER_SETUP", "")
MAKENSIS = os.environ.get("CORVANDER_MAKENSIS", "")
ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\dev.pelloran.corvander"
VERSION = os.path.basename(SETUP).split("-")[1] if SETUP else ""


def setUpModule():
    if SETUP:
        wine_support.setUpModule()


def tearDownModule():
    if SETUP:
        wine_support.tearDownModule()


def env():
    return wine_env()


def dismiss_error_dialog():
    desktop = wine_support.desktop
    dialog = wait_for(lambda: desktop.window_named("Error"), 20, what="the dialog's X window")
    desktop.key(dialog, "Return")


def user_folder(*parts):
    users = [p for p in glob.glob(os.path.join(os.environ["WINEPREFIX"], "drive_c", "users", "*"))
             if os.path.basename(p) != "Public"]
    return os.path.join(users[0], *parts)


def install_dir(*parts):
    return user_folder("AppData", "Local", "Programs", "Corvander", *parts)


def start_menu_shortcut():
    return user_folder("AppData", "Roaming", "Microsoft", "Windows", "Start Menu", "Programs", "Corvander.lnk")


def data_folder(*parts):
    return user_folder("AppData", "Local", "dev.pelloran.corvander", *parts)


def wine(*args, timeout=120):
    return subprocess.run(["wine", *args], env=env(), capture_output=True, timeout=timeout, stdin=subprocess.DEVNULL)


def registry():
    """The uninstall entry's values as {name: (type, data)}, or None."""
    r = wine("reg", "query", KEY)
    if r.returncode != 0:
        return None
    values = {}
    for line in r.stdout.decode("utf-8", "replace").splitlines():
        parts = line.strip().split(None, 2)
        if len(parts) >= 2 and parts[1].startswith("REG_"):
            values[parts[0]] = (parts[1], parts[2] if len(parts) > 2 else "")
    return values


def install(setup=None):
    return wine(setup or SETUP, "/S").returncode


def uninstall():
    """Runs the entry's quiet uninstall command; the uninstaller goes on from
    a copy of itself, so its effects are waited for."""
    wine(install_dir("Uninstall.exe"), "/S")
    wait_for(lambda: not os.path.exists(install_dir()) and registry() is None, 60, 0.5, "the uninstall")


@unittest.skipUnless(SETUP and BIN, "CORVANDER_SETUP names the installer, CORVANDER_WINDOWS_BIN the build")
class Installer(unittest.TestCase):
    def tearDown(self):
        if os.path.exists(install_dir("Uninstall.exe")):
            uninstall()

    def test_silent_install_then_start_then_silent_uninstall(self):
        self.assertEqual(install(), 0)
        with open(install_dir("corvander.exe"), "rb") as f, open(os.path.join(BIN, "corvander-stripped.exe"), "rb") as g:
            self.assertEqual(f.read(), g.read())
        self.assertTrue(os.path.exists(install_dir("Uninstall.exe")))
        self.assertTrue(os.path.exists(start_menu_shortcut()))
        self.assertFalse(glob.glob(user_folder("Desktop", "Corvander.lnk")), "no desktop shortcut unless asked")
        values = registry()
        location = r"C:\users\%s\AppData\Local\Programs\Corvander" % os.path.basename(user_folder())
        self.assertEqual(values["DisplayName"], ("REG_SZ", "Corvander"))
        self.assertEqual(values["DisplayVersion"], ("REG_SZ", VERSION))
        self.assertEqual(values["Publisher"], ("REG_SZ", "pelloran"))
        self.assertEqual(values["DisplayIcon"], ("REG_SZ", location + r"\corvander.exe,0"))
        self.assertEqual(values["InstallLocation"], ("REG_SZ", location))
        self.assertEqual(values["UninstallString"], ("REG_SZ", f'"{location}\\Uninstall.exe"'))
        self.assertEqual(values["QuietUninstallString"], ("REG_SZ", f'"{location}\\Uninstall.exe" /S'))
        self.assertEqual(values["NoModify"], ("REG_DWORD", "0x1"))
        self.assertEqual(values["NoRepair"], ("REG_DWORD", "0x1"))
        size_kib = int(values["EstimatedSize"][1], 16)
        self.assertTrue(800 <= size_kib <= 2048, size_kib)

        # Installer and uninstaller carry the product's icon and version.
        for path in (SETUP, install_dir("Uninstall.exe")):
            resources = PeFile(path).resources()
            self.assertTrue([k for k in resources if k[0] == RT_GROUP_ICON], path)
            _, _, _, children, _ = parse_version_block(resources[(RT_VERSION, 1)][0][2])
            strings = {s[0]: s[1].decode("utf-16-le").rstrip("\0") for s in children[0][3][0][3]}
            self.assertEqual((strings["ProductName"], strings["ProductVersion"], strings["CompanyName"]),
                             ("Corvander", VERSION, "pelloran"), path)

        # The installed program starts and reaches the settled start-up path
        # (no WebView2 runtime here: its own dialog, then the report).
        os.makedirs(data_folder(), exist_ok=True)
        with open(data_folder("kept.txt"), "w") as f:
            f.write("profile")
        exe = install_dir("corvander.exe")
        windows_path = location + r"\corvander.exe"
        with CmdRun(windows_path, env(), name="corvander.exe") as proc:  # no spaces in it
            wait_for(lambda: probe("dialog", "Error")[0] == 0, 60, 0.5, "the Error dialog")
            dismiss_error_dialog()
            out, err = proc.communicate(timeout=60)
        self.assertEqual(exit_code(out), FAST_FAIL, out)
        self.assertIn(b"Could not find the webview runtime", err)
        self.assertTrue(os.path.exists(exe))

        uninstall()
        self.assertFalse(os.path.exists(start_menu_shortcut()))
        self.assertTrue(os.path.exists(data_folder("kept.txt")), "a silent uninstall keeps the user's data")

    def test_install_over_an_older_version_keeps_the_data(self):
        older = os.path.join(tempfile.mkdtemp(), "Corvander-0.0.9-setup.exe")
        subprocess.run([MAKENSIS, "-V1", "-DVERSION=0.0.9", f"-DEXE={os.path.join(BIN, 'corvander-stripped.exe')}",
                        f"-DICON={os.path.join(ROOT, 'icons', 'icon.ico')}", f"-DOUTFILE={older}",
                        os.path.join(ROOT, "packaging", "windows", "installer.nsi")], check=True, capture_output=True)
        self.assertEqual(install(older), 0)
        self.assertEqual(registry()["DisplayVersion"], ("REG_SZ", "0.0.9"))
        os.makedirs(data_folder(), exist_ok=True)
        with open(data_folder("cookies"), "w") as f:
            f.write("logged in")
        self.assertEqual(install(), 0)
        self.assertEqual(registry()["DisplayVersion"], ("REG_SZ", VERSION))
        with open(data_folder("cookies")) as f:
            self.assertEqual(f.read(), "logged in")

    def test_a_running_client_is_closed_first(self):
        self.assertEqual(install(), 0)
        location = r"C:\users\%s\AppData\Local\Programs\Corvander" % os.path.basename(user_folder())
        with CmdRun(location + r"\corvander.exe", env(), name="corvander.exe") as proc:
            wait_for(lambda: probe("dialog", "Error")[0] == 0, 60, 0.5, "the running client")
            self.assertEqual(install(), 0)
            out, _ = proc.communicate(timeout=60)
        self.assertEqual(exit_code(out), 0, "the client left as at a session end")
        self.assertEqual(registry()["DisplayVersion"], ("REG_SZ", VERSION))


if __name__ == "__main__":
    unittest.main()
