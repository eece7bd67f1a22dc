"""What repeated calls leave behind: the measurements of the leak tests."""

import ctypes
import ctypes.util
import gc
import sys


class _MallInfo2(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in (
        "arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks",
        "fordblks", "keepcost")]


def heap_in_use(include_mmapped=False):
    """Bytes the C heap (glibc) hands out, or None where that is not known.

    Engine contents live on the C heap, which the interpreter's block count
    does not see. Large blocks are mmapped by glibc and counted only with
    `include_mmapped`.
    """
    try:
        libc = ctypes.CDLL(ctypes.util.find_library("c") or "libc.so.6")
        mallinfo2 = libc.mallinfo2
    except (OSError, AttributeError):
        return None
    mallinfo2.restype = _MallInfo2
    info = mallinfo2()
    return info.uordblks + (info.hblkhd if include_mmapped else 0)


def heap_growth(one_round, warmup, rounds, include_mmapped=False):
    """C-heap growth in bytes over `rounds` calls of `one_round`, after
    `warmup` calls that let caches settle; None where it cannot be known."""
    if heap_in_use(include_mmapped) is None:
        return None
    for _ in range(warmup):
        one_round()
    gc.collect()
    before = heap_in_use(include_mmapped)
    for _ in range(rounds):
        one_round()
    gc.collect()
    return heap_in_use(include_mmapped) - before


def live_growth(one_round, warmup, rounds):
    """Growth of (interpreter memory blocks, gc-tracked objects) over
    `rounds` calls of `one_round`, after `warmup` calls.

    Two windows of `rounds` calls are measured one after the other and the
    smaller growth of each kind is returned: a leak grows both windows, while
    a one-time allocation of the interpreter (a dict of its own reaching its
    next size, which depends on the hash seed) lands in only one of them.
    """
    for _ in range(warmup):
        one_round()
    growths = []
    for _ in range(2):
        gc.collect()
        blocks_before = sys.getallocatedblocks()
        objects_before = len(gc.get_objects())
        for _ in range(rounds):
            one_round()
        gc.collect()
        growths.append((sys.getallocatedblocks() - blocks_before,
                        len(gc.get_objects()) - objects_before))
    return tuple(min(values) for values in zip(*growths))
