"""Reads what the built flash.exe carries: its resources and the DLLs it imports."""
import struct

RT_ICON, RT_BITMAP, RT_DIALOG, RT_GROUP_ICON = 3, 2, 5, 14


class PE:
    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        d = self.data
        if d[:2] != b"MZ":
            raise ValueError("not an MZ executable")
        pe = struct.unpack_from("<I", d, 0x3C)[0]
        if d[pe:pe + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        self.machine, nsections = struct.unpack_from("<HH", d, pe + 4)
        opt_size = struct.unpack_from("<H", d, pe + 20)[0]
        opt = pe + 24
        self.magic = struct.unpack_from("<H", d, opt)[0]
        dirs = opt + (96 if self.magic == 0x10B else 112)
        self.subsystem = struct.unpack_from("<H", d, opt + 68)[0]
        self.timestamp = struct.unpack_from("<I", d, pe + 8)[0]
        self.directories = [struct.unpack_from("<II", d, dirs + 8 * i) for i in range(16)]
        self.sections = []
        for i in range(nsections):
            off = opt + opt_size + 40 * i
            name = d[off:off + 8].rstrip(b"\0").decode()
            vsize, va, rawsize, rawptr = struct.unpack_from("<IIII", d, off + 8)
            self.sections.append((name, va, max(vsize, rawsize), rawptr))

    def offset(self, rva):
        for _, va, size, raw in self.sections:
            if va <= rva < va + size:
                return raw + rva - va
        raise ValueError("RVA %#x outside every section" % rva)

    def cstring(self, rva):
        o = self.offset(rva)
        return self.data[o:self.data.index(b"\0", o)].decode()

    def imports(self):
        rva, size = self.directories[1]
        names = []
        o = self.offset(rva)
        while True:
            name_rva = struct.unpack_from("<I", self.data, o + 12)[0]
            if name_rva == 0:
                return names
            names.append(self.cstring(name_rva))
            o += 20

    def resources(self):
        """{(type, name, language): bytes}; string identifiers come back as str."""
        base_rva = self.directories[2][0]
        base = self.offset(base_rva)
        d = self.data
        out = {}

        def ident(entry_name):
            if entry_name & 0x80000000:
                o = base + (entry_name & 0x7FFFFFFF)
                n = struct.unpack_from("<H", d, o)[0]
                return d[o + 2:o + 2 + 2 * n].decode("utf-16-le")
            return entry_name

        def walk(off, path):
            named, ids = struct.unpack_from("<HH", d, off + 12)
            for i in range(named + ids):
                name, target = struct.unpack_from("<II", d, off + 16 + 8 * i)
                key = path + (ident(name),)
                if target & 0x80000000:
                    walk(base + (target & 0x7FFFFFFF), key)
                else:
                    rva, size = struct.unpack_from("<II", d, base + target)
                    o = self.offset(rva)
                    out[key] = d[o:o + size]

        walk(base, ())
        return out


def sz_or_ord(b, o):
    first = struct.unpack_from("<H", b, o)[0]
    if first == 0xFFFF:
        return struct.unpack_from("<H", b, o + 2)[0], o + 4
    end = o
    while struct.unpack_from("<H", b, end)[0] != 0:
        end += 2
    return b[o:end].decode("utf-16-le"), end + 2


def dialog(b):
    """Decodes a classic DLGTEMPLATE and its items."""
    style, exstyle, count, x, y, cx, cy = struct.unpack_from("<IIHhhhh", b, 0)
    o = 18
    menu, o = sz_or_ord(b, o)
    cls, o = sz_or_ord(b, o)
    title, o = sz_or_ord(b, o)
    font = None
    if style & 0x40:
        size = struct.unpack_from("<H", b, o)[0]
        face, o = sz_or_ord(b, o + 2)
        font = (size, face)
    items = []
    for _ in range(count):
        o = (o + 3) & ~3
        istyle, iex, ix, iy, icx, icy, iid = struct.unpack_from("<IIhhhhH", b, o)
        o += 18
        icls, o = sz_or_ord(b, o)
        itext, o = sz_or_ord(b, o)
        extra = struct.unpack_from("<H", b, o)[0]
        o += 2 + extra
        items.append(dict(id=iid, cls=icls, text=itext, rect=(ix, iy, icx, icy), style=istyle, exstyle=iex))
    return dict(style=style, exstyle=exstyle, rect=(x, y, cx, cy), menu=menu, cls=cls, title=title,
                font=font, items=items)
