"""ar archives (static libraries, import libraries): their members' names and contents, with GNU's
long-name table ("//", "/OFFSET") and BSD's names in the member ("#1/LENGTH"); the symbol tables
("/", "/SYM64/", "__.SYMDEF") are no members."""
import collections

MAGIC = b"!<arch>\n"
SYMBOL_TABLES = ("/", "/SYM64/", "__.SYMDEF", "__.SYMDEF SORTED")

Member = collections.namedtuple("Member", "name data")


class NotAnArchive(ValueError):
    pass


def _decode(raw):
    return raw.decode("utf-8", "surrogateescape")


def members(path):
    """Every member, in the archive's order, as Member(name, data)."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != MAGIC:
        raise NotAnArchive("%s is not an ar archive" % path)
    out, longnames, at = [], b"", 8
    while at + 60 <= len(data):
        head = data[at:at + 60]
        raw, size = head[:16].decode("latin-1").rstrip(), int(head[48:58].decode("ascii"))
        body = data[at + 60:at + 60 + size]
        name = None
        if raw == "//":
            longnames = body
        elif raw.startswith("/") and raw[1:].isdigit():
            start = int(raw[1:])
            name = _decode(longnames[start:longnames.index(b"/\n", start)])
        elif raw.startswith("#1/"):
            n = int(raw[3:])
            name, body = _decode(body[:n].rstrip(b"\0")), body[n:]
        elif raw not in SYMBOL_TABLES:
            name = _decode(head[:16].rstrip(b" "))
            name = name[:-1] if name.endswith("/") else name
        if name is not None:
            out.append(Member(name, body))
        at += 60 + size + (size & 1)
    return out


def member_names(path):
    """The names of the members, in order (a name may come more than once)."""
    return [m.name for m in members(path)]


def member_data(path, name):
    """The contents of every member of that name (most archives hold one)."""
    return [m.data for m in members(path) if m.name == name]
