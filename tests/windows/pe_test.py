"""The Windows executable as Windows sees it, read from the built file:
header, exports, icon group, version information and manifest."""

import os
import struct
import unittest

from pngdecode import header as png_header

EXE = os.environ.get("CORVANDER_EXE", "")
ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24


class PeFile:
    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        d = self.data
        pe = struct.unpack_from("<I", d, 0x3C)[0]
        assert d[pe:pe + 4] == b"PE\0\0"
        self.machine, self.sections_count = struct.unpack_from("<HH", d, pe + 4)
        optional_size = struct.unpack_from("<H", d, pe + 20)[0]
        opt = pe + 24
        self.magic = struct.unpack_from("<H", d, opt)[0]
        self.subsystem, self.dll_characteristics = struct.unpack_from("<HH", d, opt + 68)
        dirs = opt + 112
        self.directories = [struct.unpack_from("<II", d, dirs + 8 * i) for i in range(16)]
        self.sections = []
        sec = opt + optional_size
        for i in range(self.sections_count):
            name, vsize, va, rawsize, rawptr = struct.unpack_from("<8sIIII", d, sec + 40 * i)
            self.sections.append((va, max(vsize, rawsize), rawptr))

    def offset(self, rva):
        for va, size, raw in self.sections:
            if va <= rva < va + size:
                return rva - va + raw
        raise ValueError(hex(rva))

    def imported_dlls(self):
        """The DLLs named in the import directory, as written."""
        rva, size = self.directories[1]
        names = []
        at = self.offset(rva)
        while True:
            _, _, _, name_rva, thunk = struct.unpack_from("<IIIII", self.data, at)
            if name_rva == 0 and thunk == 0:
                return names
            start = self.offset(name_rva)
            names.append(self.data[start:self.data.index(b"\0", start)].decode("ascii"))
            at += 20

    def resources(self):
        """{(type, id): [(language, codepage, bytes)]}"""
        rva, _ = self.directories[2]
        base = self.offset(rva)
        d = self.data
        out = {}

        def entries(at):
            named, ids = struct.unpack_from("<HH", d, at + 12)
            for i in range(named + ids):
                name, target = struct.unpack_from("<II", d, at + 16 + 8 * i)
                yield name, target

        for rtype, t in entries(base):
            for rid, n in entries(base + (t & 0x7FFFFFFF)):
                for lang, leaf in entries(base + (n & 0x7FFFFFFF)):
                    data_rva, size, codepage = struct.unpack_from("<III", d, base + leaf)
                    blob = d[self.offset(data_rva):self.offset(data_rva) + size]
                    out.setdefault((rtype, rid), []).append((lang, codepage, blob))
        return out


def parse_version_block(blob, pos=0):
    """One VS_VERSIONINFO-style block: (key, value bytes, is_text, children)."""
    length, value_length, kind = struct.unpack_from("<HHH", blob, pos)
    end = pos + length
    key_end = blob.index(b"\0\0", pos + 6)
    while (key_end - (pos + 6)) % 2:
        key_end = blob.index(b"\0\0", key_end + 1)
    key = blob[pos + 6:key_end].decode("utf-16-le")
    at = (key_end + 2 + 3) & ~3
    value_bytes = value_length * 2 if kind == 1 else value_length
    value = blob[at:at + value_bytes]
    at = (at + value_bytes + 3) & ~3
    children = []
    while at < end:
        child = parse_version_block(blob, at)
        children.append(child)
        at = (at + child[4] + 3) & ~3
    return key, value, kind == 1, children, length


@unittest.skipUnless(EXE, "CORVANDER_EXE names the built executable")
class WindowsExecutable(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pe = PeFile(EXE)
        cls.res = cls.pe.resources()

    def test_header_is_pe32_plus_gui_without_exports(self):
        self.assertEqual(self.pe.machine, 0x8664)
        self.assertEqual(self.pe.magic, 0x20B)
        self.assertEqual(self.pe.subsystem, 2)
        # Terminal-server aware (no compatibility shims), as the installer is.
        self.assertTrue(self.pe.dll_characteristics & 0x8000, hex(self.pe.dll_characteristics))
        self.assertEqual(self.pe.directories[0], (0, 0), "export directory")

    def test_every_imported_dll_is_a_known_dll(self):
        # Windows maps a KnownDLL from System32 whatever lies beside the
        # executable; any other import would be searched for in the
        # executable's folder first (a Downloads folder, say), before a
        # line of ours runs. The list is Windows 10 and 11's
        # HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\KnownDLLs, with ntdll.
        known = {"advapi32", "clbcatq", "combase", "comdlg32", "coml2", "difxapi", "gdi32", "gdiplus", "imagehlp",
                 "imm32", "kernel32", "msctf", "msvcrt", "normaliz", "nsi", "ole32", "oleaut32", "psapi", "rpcrt4",
                 "sechost", "setupapi", "shcore", "shell32", "shlwapi", "user32", "wldap32", "ws2_32", "ntdll"}
        imported = self.pe.imported_dlls()
        self.assertIn("KERNEL32.dll", imported)
        self.assertEqual([name for name in imported if name.lower().removesuffix(".dll") not in known], [])

    def test_every_resource_is_english_us_code_page_0(self):
        for key, items in self.res.items():
            for lang, codepage, _ in items:
                self.assertEqual((lang, codepage), (1033, 0), key)

    def test_icon_group_32512_holds_six_png_images(self):
        self.assertEqual([k for k in self.res if k[0] == RT_GROUP_ICON], [(RT_GROUP_ICON, 32512)])
        group = self.res[(RT_GROUP_ICON, 32512)][0][2]
        reserved, kind, count = struct.unpack_from("<HHH", group, 0)
        self.assertEqual((reserved, kind, count), (0, 1, 6))
        sizes = [16, 24, 32, 48, 64, 256]
        with open(os.path.join(ROOT, "icons", "icon.ico"), "rb") as f:
            ico = f.read()
        for i, size in enumerate(sizes):
            w, h, colours, _, planes, bits, length, icon_id = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
            self.assertEqual((w, h, colours, planes, bits, icon_id), (size % 256, size % 256, 0, 1, 32, i + 1))
            image = self.res[(RT_ICON, i + 1)][0][2]
            self.assertEqual(len(image), length)
            info = png_header(image)
            self.assertEqual((info["width"], info["colour"], info["interlace"]), (size, 6, 0))
            ico_length, ico_offset = struct.unpack_from("<II", ico, 6 + 16 * i + 8)
            self.assertEqual(image, ico[ico_offset:ico_offset + ico_length], "the image of icons/icon.ico")

    def test_version_information(self):
        blob = self.res[(RT_VERSION, 1)][0][2]
        key, fixed, _, children, _ = parse_version_block(blob)
        self.assertEqual(key, "VS_VERSION_INFO")
        fields = struct.unpack("<13I", fixed)
        self.assertEqual(fields, (0xFEEF04BD, 0x00010000, 0x00000001, 0x00000000, 0x00000001, 0x00000000,
                                  0x3F, 0, 0x00040004, 1, 0, 0, 0))
        self.assertEqual([c[0] for c in children], ["StringFileInfo", "VarFileInfo"])
        tables = children[0][3]
        self.assertEqual([t[0] for t in tables], ["000004b0"])
        strings = [(s[0], s[1].decode("utf-16-le").rstrip("\0")) for s in tables[0][3]]
        self.assertEqual(strings, [("CompanyName", "pelloran"), ("FileDescription", "Corvander"),
                                   ("FileVersion", "0.1.0"), ("ProductName", "Corvander"),
                                   ("ProductVersion", "0.1.0")])
        translation = children[1][3][0]
        self.assertEqual(translation[0], "Translation")
        self.assertEqual(struct.unpack("<HH", translation[1]), (0x0000, 0x04B0))

    def test_manifest_byte_for_byte(self):
        manifest = self.res[(RT_MANIFEST, 1)][0][2]
        self.assertEqual(len(manifest), 334)
        self.assertEqual(manifest, (
            b' <assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0">  <dependency>'
            b'  <dependentAssembly>  <assemblyIdentity  type="win32"  name="Microsoft.Windows.Common-Controls"'
            b'  version="6.0.0.0"  processorArchitecture="*"  publicKeyToken="6595b64144ccf1df"  language="*"'
            b'  />  </dependentAssembly>  </dependency>  </assembly> '))
        self.assertEqual([k for k in self.res if k[0] == RT_MANIFEST], [(RT_MANIFEST, 1)])


if __name__ == "__main__":
    unittest.main()
