"""The linker's map of the exe, as lld writes it (-Wl,-Map with lld-link: a table of RVAs) or as
GNU ld writes it (-Map: addresses, archive members listed first). Both come out alike: the input
sections each object placed, the symbols with their addresses, the objects the link took in."""
import collections
import os
import re

LLD_HEADER = ["Address", "Size", "Align", "Out", "In", "Symbol"]

# lld: "RVA SIZE ALIGN" then the output section (column 25), an input section (column 33:
# "file:(section)") or a symbol (column 41).
_LLD_INPUT = re.compile(r"^([0-9a-f]{8}) ([0-9a-f]{8}) +\d+ {9}(\S.*):\(([^()]*)\)$")
_LLD_SYMBOL = re.compile(r"^([0-9a-f]{8}) 0{8} +\d+ {17}(\S.*)$")
# GNU ld: " SECTION 0xADDRESS 0xSIZE FILE", a long section name alone on its line with the rest
# on the next; symbols at column 17, after sixteen blanks (assignments have more).
_GNU_INPUT = re.compile(r"^ (\S+)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$")
_GNU_SYMBOL = re.compile(r"^ {16}0x([0-9a-f]+) {16}(\S.*)$")

# An input section: where it was placed, its size, its name and the input it came from as the
# map writes it (lld: a path, or an archive member's name; GNU ld: a path, or "archive(member)").
Piece = collections.namedtuple("Piece", "address size section input")

# The sections that hold lists of functions for the start-up or the exit to call: constructors,
# destructors, the .CRT arrays (initialisers, terminators, TLS callbacks), TLS.
LIST_SECTION = re.compile(r"^(\.ctors|\.dtors|\.init_array|\.fini_array|\.CRT\$|\.tls)")


def object_name(inp):
    """The object an input names: the member of "archive(member)", else the file's name."""
    m = re.match(r"^.*\(([^()]+)\)$", inp)
    return m.group(1) if m else os.path.basename(inp)


class LinkMap:
    """Addresses are virtual addresses: lld's RVAs have image_base added."""

    def __init__(self, path, image_base=0x400000):
        with open(path) as f:
            lines = f.read().splitlines()
        self.path = path
        self.pieces, self.symbols, self.members = [], [], []
        if lines and lines[0].split() == LLD_HEADER:
            self.kind = "lld"
            self._read_lld(lines[1:], image_base)
        else:
            self.kind = "gnu"
            self._read_gnu(lines)

    def _read_lld(self, lines, base):
        for line in lines:
            m = _LLD_INPUT.match(line)
            if m:
                self.pieces.append(Piece(int(m.group(1), 16) + base, int(m.group(2), 16), m.group(4), m.group(3)))
                continue
            m = _LLD_SYMBOL.match(line)
            if m:
                self.symbols.append((int(m.group(1), 16) + base, m.group(2)))

    def _read_gnu(self, lines):
        part, pending = "members", None
        for line in lines:
            if line.startswith("Discarded input sections"):
                part = "discarded"
            elif line.startswith("Linker script and memory map"):
                part = "map"
            if part == "members":
                m = re.match(r"^(\S+\([^)]+\))$", line)
                if m:
                    self.members.append(m.group(1))
                continue
            if part != "map":
                continue
            if pending is not None and re.match(r"^\s+0x[0-9a-f]+\s+0x[0-9a-f]+\s+\S", line):
                line = " " + pending + " " + line.lstrip()
            pending = None
            m = re.match(r"^ (\.[^\s()*]+)$", line)
            if m:
                pending = m.group(1)        # a long section name: the rest is on the next line
                continue
            m = re.match(r"^LOAD (\S+)$", line)
            if m:
                self.members.append(m.group(1))
                continue
            m = _GNU_INPUT.match(line)
            if m:
                self.pieces.append(Piece(int(m.group(2), 16), int(m.group(3), 16), m.group(1), m.group(4)))
                continue
            m = _GNU_SYMBOL.match(line)
            if m:
                self.symbols.append((int(m.group(1), 16), m.group(2)))

    # --- Symbols -------------------------------------------------------------------------------

    def symbol(self, *names):
        """The address of the first of names in the map, or None: its C name under GNU ld, its
        linker name (one more underscore, i386) or demangled name under lld."""
        first = {}
        for a, n in self.symbols:
            first.setdefault(n, a)
        for n in names:
            for key in (n, "_" + n):
                if key in first:
                    return first[key]
        return None

    def by_address(self):
        """{address: [names]}: lld lists every symbol with its linker name or demangled, GNU ld
        the global ones, demangled."""
        out = {}
        for a, n in self.symbols:
            out.setdefault(a, []).append(n)
        return out

    def named(self, pattern):
        """The addresses of the symbols whose name matches a regular expression."""
        return sorted({a for a, n in self.symbols if re.search(pattern, n)})

    # --- Inputs --------------------------------------------------------------------------------

    def code(self):
        """The pieces of code (.text and .text$*), each as placed."""
        return [p for p in self.pieces if re.match(r"^\.text(\$|\.|$)", p.section)]

    def owner(self, address, pieces=None):
        """The object (member or file name) whose piece holds address, or None. pieces: the code
        unless given (self.pieces for data too)."""
        for p in self.code() if pieces is None else pieces:
            if p.address <= address < p.address + p.size:
                return object_name(p.input)
        return None

    def lists(self):
        """(address, size, section) of every placed, non-empty piece that holds a list of functions
        for the start-up or the exit to call."""
        return [(p.address, p.size, p.section) for p in self.pieces
                if LIST_SECTION.match(p.section) and p.address and p.size]

    def inputs(self):
        """The inputs as the map names them. lld: full paths of the objects given to the link,
        names of archive members (without their archive)."""
        return {p.input for p in self.pieces}

    def linked_objects(self):
        """The objects the link took in, by object (member) name. lld's map: every input that
        placed a section; GNU ld's: every archive member it pulled in and every object file it
        loaded."""
        if self.kind == "lld":
            return {object_name(p.input) for p in self.pieces}
        found = set()
        for inp in self.members:
            m = re.match(r"^.*\(([^()]+)\)$", inp)
            if m:
                found.add(m.group(1))
            elif re.search(r"\.o(bj)?$", inp):
                found.add(os.path.basename(inp))
        return found


def read(path, image_base=0x400000):
    return LinkMap(path, image_base)
