"""The exe's 32-bit x86 code, disassembled once with Debian's python3-capstone: every executable
section, in address order, as instructions whose operands are objects (registers, immediates,
memory references with segment, base, index, scale and displacement), not text. Bytes that are no
instruction (padding, data) come out as ".byte" instructions, and disassembly goes on after them."""
import collections
import functools

import capstone
from capstone import x86 as cs_x86

from . import pe as pe_reader

# Capstone's instruction groups (CS_GRP_*); BRANCH_RELATIVE has no name in capstone 4's Python.
JUMP, CALL, RET, INT, IRET, BRANCH_RELATIVE = 1, 2, 3, 4, 5, 7

# Every piece of a general-purpose register is that register: a write to al changes eax.
_FULL = {}
for _r in ("a", "b", "c", "d"):
    for _n in (_r + "l", _r + "h", _r + "x", "e" + _r + "x"):
        _FULL[_n] = "e" + _r + "x"
for _r in ("si", "di", "bp", "sp"):
    _FULL[_r] = _FULL["e" + _r] = "e" + _r
GENERAL = frozenset(_FULL.values())
CALLEE_SAVED = frozenset(("ebx", "esi", "edi", "ebp"))   # kept across a call by every i386 convention


def full(reg):
    """The 32-bit register a register name is part of; other registers (fs, eflags) as named."""
    return _FULL.get(reg, reg)


Mem = collections.namedtuple("Mem", "segment base index scale disp")   # registers by name, or None


class Operand(collections.namedtuple("Operand", "kind reg imm mem size")):
    """kind: "reg" (reg is its name), "imm" (imm), or "mem" (mem); size in bytes."""

    def is_reg(self, name=None):
        return self.kind == "reg" and (name is None or self.reg == name)

    def absolute(self):
        """The address a memory operand reads with no register (mov eax, [0x404000]), or None."""
        if self.kind == "mem" and self.mem.base is None and self.mem.index is None and self.mem.segment is None:
            return self.mem.disp & 0xFFFFFFFF
        return None


class Instruction:
    __slots__ = ("address", "size", "bytes", "mnemonic", "op_str", "operands", "reads", "writes", "groups")

    def __init__(self, address, size, raw, mnemonic, op_str, operands, reads, writes, groups):
        self.address, self.size, self.bytes = address, size, raw
        self.mnemonic, self.op_str, self.operands = mnemonic, op_str, operands
        self.reads, self.writes, self.groups = reads, writes, groups

    def __repr__(self):
        return "%#x: %s" % (self.address, self.text())

    def text(self):
        return ("%s %s" % (self.mnemonic, self.op_str)).strip()

    @property
    def next(self):
        return self.address + self.size

    @property
    def is_code(self):
        return self.mnemonic != ".byte"

    @property
    def is_call(self):
        return CALL in self.groups

    @property
    def is_ret(self):
        return RET in self.groups or IRET in self.groups

    @property
    def is_jump(self):
        """Any jump: unconditional, conditional, loop, jecxz."""
        return JUMP in self.groups

    @property
    def is_unconditional_jump(self):
        return self.mnemonic == "jmp"

    @property
    def ends_path(self):
        """Nothing runs after it in line: a return, an unconditional jump, a trap (int3, ud2),
        hlt, or bytes that are no instruction."""
        return (self.is_ret or self.mnemonic in ("jmp", "int3", "ud2", "ud0", "ud1", "hlt")
                or not self.is_code)

    def target(self):
        """The destination of a direct call or jump, or None."""
        if (self.is_call or self.is_jump) and len(self.operands) == 1 and self.operands[0].kind == "imm":
            return self.operands[0].imm & 0xFFFFFFFF
        return None

    def indirect(self):
        """The operand of a call or jump through a register or memory, or None."""
        if (self.is_call or self.is_jump) and len(self.operands) == 1 and self.operands[0].kind in ("reg", "mem"):
            return self.operands[0]
        return None

    def memory(self):
        """The instruction's memory operands."""
        return [o for o in self.operands if o.kind == "mem"]

    def segment(self):
        """The segment register a memory operand names (fs, gs), or None."""
        return next((o.mem.segment for o in self.memory() if o.mem.segment), None)

    def refers_to(self, address):
        """Whether an immediate or a memory operand's displacement is that address."""
        return any(o.kind == "imm" and o.imm & 0xFFFFFFFF == address
                   or o.kind == "mem" and o.mem.disp & 0xFFFFFFFF == address for o in self.operands)


def _operand(insn, op):
    name = lambda r: insn.reg_name(r) if r else None
    if op.type == cs_x86.X86_OP_REG:
        return Operand("reg", insn.reg_name(op.reg), None, None, op.size)
    if op.type == cs_x86.X86_OP_IMM:
        return Operand("imm", None, op.imm, None, op.size)
    m = op.mem
    index = name(m.index)
    return Operand("mem", None, None, Mem(name(m.segment), name(m.base), None if index == "eiz" else index,
                                          m.scale, m.disp), op.size)


def _instruction(insn):
    if insn.id == 0:        # skipped data
        return Instruction(insn.address, insn.size, bytes(insn.bytes), ".byte", insn.op_str, (),
                           frozenset(), frozenset(), frozenset())
    reads, writes = insn.regs_access()
    return Instruction(insn.address, insn.size, bytes(insn.bytes), insn.mnemonic, insn.op_str,
                       tuple(_operand(insn, o) for o in insn.operands),
                       frozenset(full(insn.reg_name(r)) for r in reads),
                       frozenset(full(insn.reg_name(r)) for r in writes),
                       frozenset(insn.groups))


def disassemble(chunks):
    """Instructions of [(address, bytes)], each chunk read from its start to its end."""
    md = capstone.Cs(capstone.CS_ARCH_X86, capstone.CS_MODE_32)
    md.detail = True
    md.skipdata = True
    out = []
    for address, data in sorted(chunks):
        out.extend(_instruction(i) for i in md.disasm(bytes(data), address))
    return out


class Code:
    """Instructions in address order, found by address; with the exe they came from (pe) when
    read from one, to follow jump tables and import slots."""

    def __init__(self, instructions, pe=None, imports=None):
        """imports: {address of an import table entry: (dll, function)}; read from pe when given."""
        self.ins = instructions
        self.index = {i.address: k for k, i in enumerate(instructions)}
        self.pe = pe
        self.import_slots = imports if imports is not None else pe_reader.import_slots(pe) if pe else {}
        self._preds = None

    @classmethod
    def of_bytes(cls, data, address=0x401000, imports=None):
        return cls(disassemble([(address, data)]), imports=imports)

    @classmethod
    def of_pe(cls, pe):
        return cls(disassemble(pe_reader.code_sections(pe)), pe)

    def __len__(self):
        return len(self.ins)

    def __iter__(self):
        return iter(self.ins)

    def at(self, address):
        """The instruction that starts at address, or None."""
        k = self.index.get(address)
        return None if k is None else self.ins[k]

    def after(self, ins):
        """The instruction that follows ins in address order, or None."""
        k = self.index[ins.address] + 1
        return self.ins[k] if k < len(self.ins) and self.ins[k].address == ins.next else None

    def predecessors(self):
        """{address: addresses of the instructions that may run just before it}: the one before
        it unless that one ends the path, and every direct jump to it."""
        if self._preds is None:
            preds = {}
            for i in self.ins:
                nxt = self.after(i)
                if nxt is not None and not i.ends_path:
                    preds.setdefault(nxt.address, []).append(i.address)
                t = i.target()
                if t is not None and i.is_jump:
                    preds.setdefault(t, []).append(i.address)
            self._preds = preds
        return self._preds

    # --- What only the exe can tell ------------------------------------------------------------

    @functools.cached_property
    def _relocated(self):
        return set(pe_reader.base_relocations(self.pe)) if self.pe else set()

    def pointer(self, va):
        """The 32-bit word at va, as the exe's file holds it."""
        return pe_reader.pointer_at(self.pe, va)

    def jump_table(self, ins):
        """The slots of the switch table that ins (jmp [TABLE + reg*4]) jumps through: the words
        from TABLE on while they are relocated and point into code; [] for any other
        instruction."""
        op = ins.indirect()
        if (self.pe is None or not ins.is_unconditional_jump or op is None or op.kind != "mem"
                or op.mem.base is not None or op.mem.index is None or op.mem.scale != 4 or op.mem.segment):
            return []
        slots, a = [], op.mem.disp & 0xFFFFFFFF
        while a in self._relocated and pe_reader.in_code(self.pe, pe_reader.pointer_at(self.pe, a)):
            slots.append(a)
            a += 4
        return slots

    def jump_table_slots(self):
        """Every word of every switch table in the code."""
        return {s for i in self.ins if i.mnemonic == "jmp" for s in self.jump_table(i)}

    def import_called(self, ins):
        """(dll, function) when ins calls or jumps through an entry of the import table loaded
        with the exe, else None."""
        op = ins.indirect()
        return None if op is None or op.absolute() is None else self.import_slots.get(op.absolute())

    def import_stub(self, address):
        """(dll, function) when the code at address is an import stub (jmp [import table entry],
        as GNU ld links them), else None."""
        ins = self.at(address)
        return None if ins is None or not ins.is_unconditional_jump else self.import_called(ins)
