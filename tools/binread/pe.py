"""Reading the built exe: its resources, its dialog template, the embedded firmware job."""
import struct

import pefile  # python3-pefile: programs that read exes call interpreter.system_python("pefile") first

RT_BITMAP, RT_ICON, RT_DIALOG, RT_GROUP_ICON = 2, 3, 5, 14
FIRMWARE_RESOURCE = ("FILE", 1009)      # IDR_FIRMWARE, of the resource type "FILE"


def load(path):
    return pefile.PE(path)


def resource_spans(pe):
    """{(type, name, language): (file offset, size)}; string identifiers come back as str."""
    ident = lambda e: str(e.name) if e.name is not None else e.id
    out = {}
    for t in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        for n in t.directory.entries:
            for lang in n.directory.entries:
                d = lang.data.struct
                out[(ident(t), ident(n), lang.id)] = (pe.get_offset_from_rva(d.OffsetToData), d.Size)
    return out


def resources(pe):
    data = pe.__data__
    return {k: bytes(data[o:o + n]) for k, (o, n) in resource_spans(pe).items()}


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


def firmware_span(pe):
    """(file offset, size) of the embedded firmware job."""
    spans = [v for k, v in resource_spans(pe).items() if k[:2] == FIRMWARE_RESOURCE]
    if len(spans) != 1:
        raise ValueError("no single FILE 1009 resource")
    return spans[0]


def firmware_job(exe):
    """The firmware job as embedded in the built exe (not the file the build read)."""
    pe = load(exe)
    offset, size = firmware_span(pe)
    return bytes(pe.__data__[offset:offset + size])
