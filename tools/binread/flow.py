"""Questions about what the code does, asked of the instructions of binread.x86: where a register
got the value a call goes through, whether the guard's check came right before a call, what a
register read from the TEB is used for, and what runs on every path of a function (both arms of
every branch, every jump, each slot of a switch table) before a given call.

Registers are named by their 32-bit name ("ecx"). Each answer errs on the side of "cannot tell":
a path it cannot follow is no proof."""
from . import x86

# Functions that never return to their caller: a path ends at a call to them.
NORETURN_IMPORTS = frozenset(("exit", "_exit", "abort", "ExitProcess", "ExitThread", "FatalAppExitA"))


class CannotFollow(Exception):
    """A path goes where these functions cannot follow it (an indirect jump that is no switch,
    bytes that are no instruction, a call through a register of unknown origin)."""


def _regs(op):
    if op.kind == "reg":
        return {x86.full(op.reg)}
    if op.kind == "mem":
        return {x86.full(r) for r in (op.mem.base, op.mem.index) if r}
    return set()


def overwrites(ins, reg):
    """Whether ins sets all of reg without reading it: mov, movzx, movsx, lea or pop into the
    32-bit register from elsewhere, or xor/sub of the register with itself."""
    ops = ins.operands
    if not ops or not ops[0].is_reg(reg):
        return False
    if ins.mnemonic in ("xor", "sub") and len(ops) == 2 and ops[1].is_reg(reg):
        return True
    return ins.mnemonic in ("mov", "movzx", "movsx", "lea", "pop") and not any(reg in _regs(o) for o in ops[1:])


def is_copy(ins, dst, src):
    """mov dst, src between two registers."""
    return ins.mnemonic == "mov" and len(ins.operands) == 2 and ins.operands[0].is_reg(dst) and ins.operands[1].is_reg(src)


def is_padding(ins):
    """Instructions that compilers lay between blocks to align them and that change nothing:
    nop in all its lengths, int3, lea r, [r + 0] and mov r, r."""
    if ins.mnemonic in ("nop", "int3"):
        return True
    ops = ins.operands
    if ins.mnemonic == "lea" and len(ops) == 2 and ops[0].kind == "reg" and ops[1].kind == "mem":
        m = ops[1].mem
        return m.base == ops[0].reg and m.index is None and m.disp == 0 and m.segment is None
    return ins.mnemonic == "mov" and len(ops) == 2 and ops[0].kind == ops[1].kind == "reg" and ops[0].reg == ops[1].reg


def teb_read_is_stack_base_only(code, k, reg):
    """After code.ins[k] (mov REG, fs:[0x18]: the TEB's own address), is REG used only to read the
    TEB's StackBase ([REG + 4]) until it is overwritten? Follows unconditional jumps; anything it
    cannot follow while REG is live (a call, a branch, a return) counts as a failure."""
    ins, steps = code.after(code.ins[k]), 0
    while ins is not None and steps < 40:
        steps += 1
        t = ins.target()
        if ins.is_unconditional_jump and t is not None and code.at(t) is not None:
            ins = code.at(t)
            continue
        if reg not in ins.reads and reg not in ins.writes:
            if ins.is_jump or ins.is_call or ins.is_ret or not ins.is_code:
                return False
            ins = code.after(ins)
            continue
        ops = ins.operands
        if (ins.mnemonic == "mov" and len(ops) == 2 and ops[0].kind == "reg" and ops[0].reg in x86.GENERAL
                and ops[1].kind == "mem" and ops[1].mem == x86.Mem(None, reg, None, 1, 4)):
            if ops[0].reg == reg:
                return True         # StackBase read into the register itself: the TEB's address is gone
            ins = code.after(ins)
            continue
        return overwrites(ins, reg)
    return False


def guard_checked(code, k, reg, fptr):
    """Does the call through reg at code.ins[k] come right after the guard's check of reg
    (call [fptr])? The check takes the target in ecx and keeps every register, so the call may use
    ecx itself or the register that was copied into ecx; only pushes and the like may come
    between."""
    for j in range(k - 1, max(-1, k - 10), -1):
        ins = code.ins[j]
        op = ins.indirect()
        if ins.is_call and op is not None and op.absolute() == fptr:
            return reg == "ecx" or j > 0 and is_copy(code.ins[j - 1], "ecx", reg)
        if ins.is_call or ins.is_ret or ins.is_jump or reg in ins.writes or "ecx" in ins.writes:
            return False
    return False


def loaded_from(code, k, reg):
    """Where reg got the value that code.ins[k] calls or jumps through: the addresses it may have
    been loaded from (mov reg, [ADDRESS]) on every path that leads here, or None where some path
    sets it otherwise, reaches a call for a register that calls do not keep, or reaches the
    function's start."""
    kept = reg in x86.CALLEE_SAVED
    preds = code.predecessors()
    sources, seen, todo = set(), set(), list(preds.get(code.ins[k].address, []))
    if not todo:
        return None
    while todo:
        a = todo.pop()
        if a in seen:
            continue
        seen.add(a)
        if len(seen) > 5000:
            return None
        ins = code.at(a)
        if is_padding(ins):
            todo.extend(preds.get(a, []))     # alignment between blocks: no path starts there
            continue
        ops = ins.operands
        if ins.mnemonic == "mov" and len(ops) == 2 and ops[0].is_reg(reg) and ops[1].absolute() is not None:
            sources.add(ops[1].absolute())
            continue
        if ins.mnemonic in ("test", "cmp"):
            todo.extend(preds.get(a, []))     # they compare, and write no register
            continue
        if reg in ins.writes or not kept and ins.is_call or ins.is_ret:
            return None
        more = preds.get(a, [])
        if not more:
            return None
        todo.extend(more)
    return sources


# --- Paths through functions ---------------------------------------------------------------------

def callee(code, ins):
    """What a call (or a jump out of the function, through memory) reaches: ("import", (dll,
    function)) for an import, directly through its table, through a stub that jumps through it
    (GNU ld's) or through a register loaded from it; ("code", address) for a function of the
    image; raises CannotFollow for anything else."""
    imp = code.import_called(ins)
    if imp:
        return "import", imp
    t = ins.target()
    if t is not None:
        stub = code.import_stub(t)
        return ("import", stub) if stub else ("code", t)
    op = ins.indirect()
    if op is not None and op.kind == "reg":
        sources = loaded_from(code, code.index[ins.address], x86.full(op.reg))
        if sources and all(s in code.import_slots for s in sources):
            names = {code.import_slots[s] for s in sources}
            if len(names) == 1:
                return "import", names.pop()
    raise CannotFollow("%r: no import and no function of the image" % ins)


def tail_call(code, ins):
    """Whether ins leaves the function by a jump through memory or a register that is no switch
    (an import stub's jump, lld's delay-load thunk's)."""
    return ins.is_unconditional_jump and ins.indirect() is not None and not code.jump_table(ins)


def follow(code, start, visit):
    """Follows every path of the function at start, calling visit(ins) once for each instruction
    it reaches: both arms of every branch, every direct jump, each slot of a switch table. A path
    ends at a return, a trap (int3, ud2), a jump out through memory or a register (a tail call:
    what it reaches returns to the caller), or where visit returns false (it is asked at every
    instruction, so that it can end a path at a call that does not return). Raises CannotFollow
    where a path reaches bytes that are no instruction. Returns the addresses reached."""
    todo, seen = [start], set()
    while todo:
        a = todo.pop()
        while a not in seen:
            ins = code.at(a)
            if ins is None:
                raise CannotFollow("a path reaches %#x, where no instruction starts" % a)
            seen.add(a)
            if not ins.is_code:
                raise CannotFollow("%r: no instruction" % ins)
            if not visit(ins) or ins.is_ret or ins.mnemonic in ("int3", "ud2", "ud0", "ud1", "hlt"):
                break
            if ins.is_jump:
                t = ins.target()
                if t is not None:
                    todo.append(t)
                else:
                    todo.extend(code.pointer(s) for s in code.jump_table(ins))
                if ins.is_unconditional_jump:
                    break
            a = ins.next
    return seen


def calls_on_some_path(code, start, target):
    """Whether some path of the function at start calls target itself (not through the functions
    it calls). Every call is taken to return but those to target and to imports that never do,
    so that a path is never cut short."""
    hit = []

    def visit(ins):
        if not ins.is_call:
            return True
        if ins.target() == target:
            hit.append(ins)
            return False
        try:
            kind, what = callee(code, ins)
        except CannotFollow:
            return True
        return not (kind == "import" and what[1] in NORETURN_IMPORTS)

    follow(code, start, visit)
    return bool(hit)


def before_call(code, entry, stop):
    """What runs from entry up to the first call of stop on each path: {function: (reaches,
    returns)} for entry and for every function of the image called on the way, where reaches
    says that some path of it calls stop (so it is on the stack when stop runs) and returns that
    some path of it returns to its caller without having called stop. A path goes on after a call
    only where the callee may return without calling stop. Imports are not followed; a call it
    cannot resolve raises CannotFollow."""
    out = {}

    def walk(f):
        if f in out:
            return out[f]
        out[f] = (False, False)             # recursion: what it has found so far
        state = {"reaches": False, "returns": False}

        def visit(ins):
            if ins.is_ret:
                state["returns"] = True
                return False
            if ins.target() == stop and (ins.is_call or ins.is_unconditional_jump):
                state["reaches"] = True
                return False
            if not (ins.is_call or tail_call(code, ins)):
                return True
            kind, what = callee(code, ins)
            if kind == "import":
                goes_on = what[1] not in NORETURN_IMPORTS
            else:
                reaches, goes_on = walk(what)
                state["reaches"] |= reaches
            if not ins.is_call:                 # a tail call: its return is this function's
                state["returns"] |= goes_on
                return False
            return goes_on

        follow(code, f, visit)
        out[f] = (state["reaches"], state["returns"])
        return out[f]

    walk(entry)
    return out
