"""COFF objects (what compilers and dlltool write, and what archives hold): the sections with
their bytes, and the symbol table."""
import collections
import struct

MACHINES = (0x14C, 0x8664, 0x1C4, 0xAA64)       # i386, x86-64, ARMv7, ARM64
IMAGE_SYM_CLASS_EXTERNAL = 2

Section = collections.namedtuple("Section", "name data characteristics")
Symbol = collections.namedtuple("Symbol", "name value section storage")   # section: 1-based, 0 undefined


class CoffObject(collections.namedtuple("CoffObject", "machine sections symbols")):
    def external_symbols(self):
        """(name, defined) of every external symbol, in the table's order."""
        return [(s.name, s.section != 0) for s in self.symbols if s.storage == IMAGE_SYM_CLASS_EXTERNAL]

    def section_names(self):
        return [s.name for s in self.sections]

    def sections_named(self, name):
        return [s for s in self.sections if s.name == name]


def read(data):
    """The object, or None when the bytes are no COFF object of a known machine (an LLVM short
    import entry, say)."""
    if len(data) < 20:
        return None
    machine, nsect, _, symptr, nsym, optsize, _ = struct.unpack_from("<HHIIIHH", data, 0)
    if machine not in MACHINES or symptr + 18 * nsym > len(data) or 20 + optsize + 40 * nsect > len(data):
        return None
    strtab = data[symptr + 18 * nsym:]

    def string(off):
        end = strtab.find(b"\0", off)
        return strtab[off:end if end >= 0 else len(strtab)].decode("latin-1")

    sections = []
    for i in range(nsect):
        at = 20 + optsize + 40 * i
        raw = data[at:at + 8].rstrip(b"\0").decode("latin-1")
        size, offset = struct.unpack_from("<II", data, at + 16)
        characteristics = struct.unpack_from("<I", data, at + 36)[0]
        name = string(int(raw[1:])) if raw.startswith("/") and raw[1:].isdigit() else raw
        body = data[offset:offset + size] if offset else b""       # .bss: no bytes in the file
        sections.append(Section(name, body, characteristics))
    symbols, i = [], 0
    while i < nsym:
        at = symptr + 18 * i
        raw = data[at:at + 8]
        value, secnum, _, storage, naux = struct.unpack_from("<IhHBB", data, at + 8)
        name = string(struct.unpack("<I", raw[4:8])[0]) if raw[:4] == b"\0\0\0\0" else raw.rstrip(b"\0").decode("latin-1")
        symbols.append(Symbol(name, value, secnum, storage))
        i += 1 + naux
    return CoffObject(machine, sections, symbols)
