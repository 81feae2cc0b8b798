"""Authenticode signing as a build option: a Windows build given a throwaway
self-signed certificate signs the executable, the uninstaller and the
installer, each signature verifies against that certificate, and the signed
executable still passes the file checks and starts under Wine."""

import os
import subprocess
import sys
import tempfile
import unittest

import wine_support
from wine_support import CmdRun, FAST_FAIL, exit_code, probe, wait_for, wine_env

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
ENABLED = bool(os.environ.get("CORVANDER_WINDOWS_BIN"))


def setUpModule():
    if ENABLED:
        wine_support.setUpModule()


def tearDownModule():
    if ENABLED:
        wine_support.tearDownModule()


def verify(path, certificate):
    r = subprocess.run(["osslsigncode", "verify", "-CAfile", certificate, "-in", path], capture_output=True, text=True)
    return r.returncode, r.stdout + r.stderr


@unittest.skipUnless(ENABLED, "CORVANDER_WINDOWS_BIN names the Windows build (and so the toolchain is here)")
class Signing(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="corvander-signing-")
        cls.cert, cls.key = os.path.join(cls.work, "cert.pem"), os.path.join(cls.work, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-subj", "/CN=Corvander Test Signing", "-addext", "extendedKeyUsage=codeSigning",
                        "-addext", "keyUsage=digitalSignature", "-keyout", cls.key, "-out", cls.cert],
                       check=True, capture_output=True)
        cls.build = os.path.join(cls.work, "build")
        subprocess.run(["cmake", "-S", ROOT, "-B", cls.build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                        f"-DCMAKE_TOOLCHAIN_FILE={ROOT}/cmake/mingw-w64-x86_64.cmake",
                        f"-DCORVANDER_SIGN_CERT={cls.cert}", f"-DCORVANDER_SIGN_KEY={cls.key}"],
                       check=True, capture_output=True)
        subprocess.run(["cmake", "--build", cls.build, "--target", "installer"], check=True, capture_output=True)
        cls.bin = os.path.join(cls.build, "src", "platform", "win32")
        cls.exe = os.path.join(cls.bin, "corvander-stripped.exe")
        cls.setup = next(os.path.join(cls.bin, f) for f in os.listdir(cls.bin) if f.endswith("-setup.exe"))

    def test_executable_and_installer_carry_signatures_that_verify(self):
        for path in (self.exe, self.setup):
            code, text = verify(path, self.cert)
            self.assertEqual(code, 0, text)
            self.assertIn("Signature verification: ok", text)
        unsigned = os.path.join(os.environ["CORVANDER_WINDOWS_BIN"], "corvander-stripped.exe")
        self.assertNotEqual(verify(unsigned, self.cert)[0], 0, "unsigned stays the default")

    def test_the_installed_files_are_signed_too(self):
        env = wine_env()
        subprocess.run(["wine", self.setup, "/S"], env=env, check=True, capture_output=True, timeout=120)
        users = os.path.join(os.environ["WINEPREFIX"], "drive_c", "users")
        user = next(u for u in os.listdir(users) if u != "Public")
        folder = os.path.join(users, user, "AppData", "Local", "Programs", "Corvander")
        try:
            for name in ("corvander.exe", "Uninstall.exe"):
                code, text = verify(os.path.join(folder, name), self.cert)
                self.assertEqual(code, 0, f"{name}: {text}")
        finally:
            subprocess.run(["wine", os.path.join(folder, "Uninstall.exe"), "/S"], env=env, capture_output=True,
                           timeout=120)
            wait_for(lambda: not os.path.exists(folder), 60, 0.5, "the uninstall")

    def test_signed_executable_passes_the_file_checks_and_starts(self):
        r = subprocess.run([sys.executable, "-m", "unittest", "pe_test"], cwd=os.path.dirname(__file__),
                           env=dict(os.environ, CORVANDER_EXE=self.exe), capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("OK", r.stderr)
        with CmdRun("Z:" + self.exe.replace("/", "\\"), wine_env(), name="corvander-stripped.exe") as proc:
            wait_for(lambda: probe("dialog", "Error")[0] == 0, 60, 0.5, "the Error dialog")
            desktop = wine_support.desktop
            desktop.key(wait_for(lambda: desktop.window_named("Error"), 20, what="the dialog"), "Return")
            out, _ = proc.communicate(timeout=60)
        self.assertEqual(exit_code(out), FAST_FAIL, out)


if __name__ == "__main__":
    unittest.main()
