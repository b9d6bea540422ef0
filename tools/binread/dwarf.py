"""The DWARF debug information of a COFF object, read with Debian's python3-pyelftools from the
object's .debug_* sections. In an object, the offsets that one debug section keeps into another
(a name's place in .debug_str, say) are section-relative relocations whose value is already in
the bytes, so they read as they are."""
import io

from elftools.dwarf.dwarfinfo import DebugSectionDescriptor, DWARFInfo, DwarfConfig

from . import coff

SECTIONS = ("info", "aranges", "abbrev", "frame", "eh_frame", "str", "loc", "ranges", "line", "pubtypes",
            "pubnames", "addr", "str_offsets", "line_str", "loclists", "rnglists", "sup", "gnu_debugaltlink")
ARCH = {0x14C: ("x86", 4), 0x8664: ("x64", 8), 0x1C4: ("ARM", 4), 0xAA64: ("AArch64", 8)}


class DwarfError(ValueError):
    pass


def debug_info(obj):
    """A pyelftools DWARFInfo over a CoffObject's debug sections, or None when it has no
    .debug_info."""
    found = {}
    for s in obj.sections:
        if s.name.startswith(".debug_"):
            if s.name in found:
                raise DwarfError("more than one %s section" % s.name)
            found[s.name] = s.data
    if ".debug_info" not in found:
        return None

    def section(key):
        name = ".eh_frame" if key == "eh_frame" else ".gnu_debugaltlink" if key == "gnu_debugaltlink" else ".debug_" + key
        data = found.get(name)
        return None if data is None else DebugSectionDescriptor(io.BytesIO(data), name, 0, len(data), 0)

    arch, size = ARCH[obj.machine]
    return DWARFInfo(DwarfConfig(little_endian=True, machine_arch=arch, default_address_size=size),
                     *[section(k) for k in SECTIONS])


def unit_names(data):
    """The name (DW_AT_name) of each compile unit in a COFF object's DWARF, in order, None for a
    unit without one; [] for an object without debug information. Raises DwarfError when the
    bytes are no COFF object or its DWARF cannot be read."""
    obj = coff.read(data)
    if obj is None:
        raise DwarfError("not a COFF object")
    try:
        info = debug_info(obj)
        if info is None:
            return []
        names = []
        for cu in info.iter_CUs():
            die = cu.get_top_DIE()
            if die.tag not in ("DW_TAG_compile_unit", "DW_TAG_partial_unit", "DW_TAG_skeleton_unit"):
                continue
            attr = die.attributes.get("DW_AT_name")
            names.append(None if attr is None else attr.value.decode("utf-8", "surrogateescape"))
        return names
    except DwarfError:
        raise
    except Exception as e:          # pyelftools raises its own errors and struct's on bad bytes
        raise DwarfError("unreadable DWARF: %s" % e)
