#!/usr/bin/python3
"""Structural checker for Unicode PST files.

Walks a PST file by its published on-disk layout, independently of the program that wrote it:
the header and both of its CRCs, the node and block B-trees (page trailers, signatures and CRCs,
levels, sorted keys), every block's trailer and CRC, the data and subnode trees the nodes refer
to, the allocation maps (every page and block marked exactly once and nothing else), the PMap,
FMap and FPMap pages, the free-map summary in the header and the density list.

Usage: pst_check.py FILE
Prints one line per problem and a summary; exits 0 when nothing is wrong, 1 when something is,
2 when the file cannot be read.
"""

import struct
import sys
import zlib

PAGE = 512
PAGE_CONTENT = 496
HEADER_SIZE = 564
FIRST_AMAP = 0x4400
RANGE = 0x3E000
UNITS_PER_RANGE = PAGE_CONTENT * 8
DLIST_OFFSET = 0x4200
MAX_BLOCK = 8192

PT_BBT, PT_NBT, PT_FMAP, PT_PMAP, PT_AMAP, PT_FPMAP, PT_DLIST = range(0x80, 0x87)


def _crc_table():
    table = []
    for i in range(256):
        value = i
        for _ in range(8):
            value = (value >> 1) ^ 0xEDB88320 if value & 1 else value >> 1
        table.append(value)
    return table


CRC_TABLE = _crc_table()


def crc_bytewise(data, value=0):
    """The file format's CRC: reflected CRC-32 table, no inversion at either end."""
    for byte in data:
        value = CRC_TABLE[(value ^ byte) & 0xFF] ^ (value >> 8)
    return value


def crc(data):
    """Same CRC through zlib: zlib inverts its running value on entry and exit, so starting it
    from all ones and inverting its result gives the uninverted CRC from 0."""
    return (~zlib.crc32(data, 0xFFFFFFFF)) & 0xFFFFFFFF


def signature(ib, bid):
    v = ib ^ bid
    return (v ^ (v >> 16)) & 0xFFFF


def block_alloc_size(cb):
    return (cb + 16 + 63) // 64 * 64


def range_start(k):
    return FIRST_AMAP + k * RANGE


def has_pmap(k):
    return k % 8 == 0


def has_fmap(k):
    return k >= 128 and (k - 128) % 496 == 0


def has_fpmap(k):
    return k >= 8192 and (k - 8192) % 31744 == 0


def longest_zero_run(bits, cap=255):
    longest = run = 0
    for byte in bits:
        if byte == 0:
            run += 8
        elif byte == 0xFF:
            run = 0
        else:
            for shift in range(7, -1, -1):
                if byte >> shift & 1:
                    run = 0
                else:
                    run += 1
                    longest = max(longest, run)
        longest = max(longest, run)
    return min(longest, cap)


class Checker:
    def __init__(self, data):
        self.data = data
        self.size = len(data)
        self.problems = []
        self.allocations = []  # (offset, length, what)
        self.bbt = {}  # bid with bit 0 cleared -> (bid, ib, cb, cref)
        self.nodes = []  # (nid, bid_data, bid_sub, parent)
        self.referenced = set()
        self.pages_seen = set()
        self.header = {}
        self.amap_count = 0

    def problem(self, where, what):
        self.problems.append(f"{where}: {what}")

    def u8(self, at):
        return self.data[at]

    def u16(self, at):
        return struct.unpack_from("<H", self.data, at)[0]

    def u32(self, at):
        return struct.unpack_from("<I", self.data, at)[0]

    def u64(self, at):
        return struct.unpack_from("<Q", self.data, at)[0]

    # ---- header -------------------------------------------------------------------------------
    def check_header(self):
        if self.size < HEADER_SIZE:
            self.problem("header", f"file of {self.size} bytes is shorter than the {HEADER_SIZE}-byte header")
            return False
        d = self.data
        if d[0:4] != b"!BDN":
            self.problem("header", f"dwMagic is {d[0:4].hex()}, not '!BDN'")
        partial = crc(d[8:479])
        if partial != self.u32(4):
            self.problem("header", f"dwCRCPartial 0x{self.u32(4):08X} does not match computed 0x{partial:08X}")
        full = crc(d[8:524])
        if full != self.u32(524):
            self.problem("header", f"dwCRCFull 0x{self.u32(524):08X} does not match computed 0x{full:08X}")
        expected = [(8, 2, 0x4D53, "wMagicClient"), (10, 2, 23, "wVer"), (12, 2, 19, "wVerClient"),
                    (14, 1, 1, "bPlatformCreate"), (15, 1, 1, "bPlatformAccess"), (252, 4, 0, "dwAlign"),
                    (512, 1, 0x80, "bSentinel"), (514, 2, 0, "rgbReserved")]
        for at, width, value, name in expected:
            got = {1: self.u8, 2: self.u16, 4: self.u32}[width](at)
            if got != value:
                self.problem("header", f"{name} is 0x{got:X}, expected 0x{value:X}")
        if self.u8(513) > 2:
            self.problem("header", f"bCryptMethod 0x{self.u8(513):02X} is not a known method")
        h = self.header
        h["bidNextP"] = self.u64(32)
        h["ibFileEof"] = self.u64(184)
        h["ibAMapLast"] = self.u64(192)
        h["cbAMapFree"] = self.u64(200)
        h["nbt"] = (self.u64(216), self.u64(224))
        h["bbt"] = (self.u64(232), self.u64(240))
        h["fAMapValid"] = self.u8(248)
        h["rgbFM"] = d[256:384]
        h["bidNextB"] = self.u64(516)
        if h["ibFileEof"] != self.size:
            self.problem("header", f"ibFileEof 0x{h['ibFileEof']:X} differs from the file size 0x{self.size:X}")
        if h["fAMapValid"] not in (1, 2):
            self.problem("header", f"fAMapValid is {h['fAMapValid']}: the allocation maps are marked invalid")
        self.amap_count = max(0, -(-(self.size - FIRST_AMAP) // RANGE))
        if self.amap_count:
            last = range_start(self.amap_count - 1)
            if h["ibAMapLast"] != last:
                self.problem("header", f"ibAMapLast 0x{h['ibAMapLast']:X}, but the last AMap is at 0x{last:X}")
        return True

    # ---- pages --------------------------------------------------------------------------------
    def check_trailer(self, ib, ptype, where, bid=None):
        """Checks a page's trailer; returns the bid it carries, or None when the page is unusable."""
        if ib % PAGE or ib < 0 or ib + PAGE > self.size:
            self.problem(where, f"page offset 0x{ib:X} is not a 512-byte aligned page inside the file")
            return None
        t = ib + PAGE_CONTENT
        got_type, repeat, wsig, dwcrc, page_bid = struct.unpack_from("<BBHIQ", self.data, t)
        ok = True
        if got_type != repeat:
            self.problem(where, f"ptype 0x{got_type:02X} and ptypeRepeat 0x{repeat:02X} differ")
            ok = False
        if got_type != ptype:
            self.problem(where, f"ptype 0x{got_type:02X}, expected 0x{ptype:02X}")
            ok = False
        computed = crc(self.data[ib:ib + PAGE_CONTENT])
        if computed != dwcrc:
            self.problem(where, f"page CRC 0x{dwcrc:08X} does not match computed 0x{computed:08X}")
            ok = False
        if bid is not None and page_bid != bid:
            self.problem(where, f"page bid 0x{page_bid:X} differs from the reference 0x{bid:X}")
        if wsig != signature(ib, page_bid):
            self.problem(where, f"wSig 0x{wsig:04X}, expected 0x{signature(ib, page_bid):04X}")
        return page_bid if ok else None

    def walk_btree(self, name, root, ptype, leaf_entry_size, leaf_entry):
        """Walks one B-tree depth first in key order, checking pages, levels and key order."""
        last_key = None
        stack = [(root[1], root[0], None, None, None)]  # ib, bid, expected level, first key, key bound
        while stack:
            ib, bid, level, first_key, bound = stack.pop()
            where = f"{name} page at 0x{ib:X}"
            if ib in self.pages_seen:
                self.problem(where, "page reached twice")
                continue
            self.pages_seen.add(ib)
            if self.check_trailer(ib, ptype, where, bid) is None:
                continue
            self.allocations.append((ib, PAGE, where))
            c_ent, c_ent_max, cb_ent, c_level = self.data[ib + 488:ib + 492]
            if self.u32(ib + 492) != 0:
                self.problem(where, "dwPadding is not 0")
            if level is not None and c_level != level:
                self.problem(where, f"cLevel {c_level}, expected {level}")
                continue
            if c_level > 8:
                self.problem(where, f"cLevel {c_level} is above 8")
                continue
            want = leaf_entry_size if c_level == 0 else 24
            if cb_ent != want:
                self.problem(where, f"cbEnt {cb_ent}, expected {want}")
                continue
            if c_ent > c_ent_max or c_ent_max * cb_ent > 488:
                self.problem(where, f"cEnt {c_ent} / cEntMax {c_ent_max} do not fit the page")
                continue
            if c_ent == 0 and level is not None:
                self.problem(where, "empty non-root page")
            keys = []
            children = []
            for i in range(c_ent):
                at = ib + i * cb_ent
                if c_level == 0:
                    key = leaf_entry(at, where)
                else:
                    key, child_bid, child_ib = struct.unpack_from("<QQQ", self.data, at)
                    children.append((child_ib, child_bid, c_level - 1, key))
                keys.append(key)
            if first_key is not None and keys and keys[0] != first_key:
                self.problem(where, f"first key 0x{keys[0]:X} differs from the parent's key 0x{first_key:X}")
            if bound is not None and keys and keys[-1] >= bound:
                self.problem(where, f"key 0x{keys[-1]:X} is not below the next parent key 0x{bound:X}")
            if c_level == 0:
                for key in keys:
                    if last_key is not None and key <= last_key:
                        self.problem(where, f"leaf key 0x{key:X} does not follow 0x{last_key:X} in ascending order")
                    last_key = key
            else:
                for i in range(1, len(keys)):
                    if keys[i] <= keys[i - 1]:
                        self.problem(where, f"btkey 0x{keys[i]:X} does not follow 0x{keys[i - 1]:X}")
                bounds = [k for _, _, _, k in children[1:]] + [bound]
                for child, child_bound in reversed(list(zip(children, bounds))):
                    stack.append((child[0], child[1], child[2], child[3], child_bound))

    def nbt_entry(self, at, where):
        nid, data, sub, parent = struct.unpack_from("<QQQI", self.data, at)
        if nid >> 32:
            self.problem(where, f"NBTENTRY nid 0x{nid:X} does not fit 32 bits")
        self.nodes.append((nid & 0xFFFFFFFF, data, sub, parent))
        return nid

    def bbt_entry(self, at, where):
        bid, ib, cb, cref = struct.unpack_from("<QQHH", self.data, at)
        key = bid & ~1
        if key in self.bbt:
            self.problem(where, f"block 0x{bid:X} listed twice")
        self.bbt[key] = (bid, ib, cb, cref)
        return key

    # ---- blocks -------------------------------------------------------------------------------
    def check_blocks(self):
        for key, (bid, ib, cb, cref) in sorted(self.bbt.items()):
            where = f"block 0x{bid:X} at 0x{ib:X}"
            size = block_alloc_size(cb)
            if ib % 64 or size > MAX_BLOCK or ib + size > self.size:
                self.problem(where, f"cb {cb} at this offset is not a 64-byte aligned block inside the file")
                continue
            if cref == 0:
                self.problem(where, "cRef is 0")
            self.allocations.append((ib, size, where))
            t = ib + size - 16
            t_cb, t_sig, t_crc, t_bid = struct.unpack_from("<HHIQ", self.data, t)
            if t_cb != cb:
                self.problem(where, f"trailer cb {t_cb} differs from the BBT's {cb}")
            if t_bid != bid:
                self.problem(where, f"trailer bid 0x{t_bid:X} differs from the BBT's")
            if t_sig != signature(ib, bid):
                self.problem(where, f"wSig 0x{t_sig:04X}, expected 0x{signature(ib, bid):04X}")
            computed = crc(self.data[ib:ib + cb])
            if computed != t_crc:
                self.problem(where, f"block CRC 0x{t_crc:08X} does not match computed 0x{computed:08X}")

    def block(self, bid, where):
        entry = self.bbt.get(bid & ~1)
        if entry is None:
            self.problem(where, f"refers to block 0x{bid:X}, which the BBT does not list")
            return None
        self.referenced.add(bid & ~1)
        _, ib, cb, _ = entry
        return self.data[ib:ib + cb]

    def data_tree_size(self, bid, where, depth=0):
        """Total data bytes under a data tree root, checking XBLOCK and XXBLOCK bodies."""
        body = self.block(bid, where)
        if body is None:
            return 0
        if not bid & 2:
            return len(body)
        if len(body) < 8 or body[0] != 1 or body[1] not in (1, 2) or depth > 1:
            self.problem(where, f"internal block 0x{bid:X} is not an XBLOCK or XXBLOCK")
            return 0
        level, count, total = body[1], struct.unpack_from("<H", body, 2)[0], struct.unpack_from("<I", body, 4)[0]
        if len(body) != 8 + 8 * count:
            self.problem(where, f"XBLOCK 0x{bid:X} holds {count} entries in {len(body)} bytes")
            return 0
        sizes = 0
        for i in range(count):
            child = struct.unpack_from("<Q", body, 8 + 8 * i)[0]
            if bool(child & 2) != (level == 2):
                self.problem(where, f"XBLOCK 0x{bid:X} level {level} entry 0x{child:X} is of the wrong kind")
            sizes += self.data_tree_size(child, where, depth + 1)
        if sizes != total:
            self.problem(where, f"XBLOCK 0x{bid:X} lcbTotal {total} differs from its leaves' {sizes} bytes")
        return total

    def subnode_tree(self, bid, where, depth=0):
        body = self.block(bid, where)
        if body is None:
            return
        if not bid & 2 or len(body) < 8 or body[0] != 2 or body[1] not in (0, 1) or depth > 3:
            self.problem(where, f"subnode block 0x{bid:X} is not an SLBLOCK or SIBLOCK")
            return
        level, count = body[1], struct.unpack_from("<H", body, 2)[0]
        width = 24 if level == 0 else 16
        if len(body) != 8 + width * count or count == 0:
            self.problem(where, f"subnode block 0x{bid:X} holds {count} entries in {len(body)} bytes")
            return
        previous = None
        for i in range(count):
            nid = struct.unpack_from("<Q", body, 8 + width * i)[0]
            if previous is not None and nid <= previous:
                self.problem(where, f"subnode block 0x{bid:X} nid 0x{nid:X} out of order")
            previous = nid
            if level == 0:
                data, sub = struct.unpack_from("<QQ", body, 16 + width * i)
                self.data_tree_size(data, f"{where} subnode 0x{nid:X}")
                if sub:
                    self.subnode_tree(sub, f"{where} subnode 0x{nid:X}", depth + 1)
            else:
                child = struct.unpack_from("<Q", body, 16 + width * i)[0]
                child_body = self.block(child, where)
                if child_body is not None and len(child_body) >= 16 and struct.unpack_from("<Q", child_body, 8)[0] != nid:
                    self.problem(where, f"SIBLOCK 0x{bid:X} key 0x{nid:X} differs from its SLBLOCK's first nid")
                self.subnode_tree(child, where, depth + 1)

    def check_references(self):
        for nid, data, sub, _ in self.nodes:
            where = f"node 0x{nid:X}"
            if data:
                self.data_tree_size(data, where)
            if sub:
                self.subnode_tree(sub, where)
        for key in sorted(set(self.bbt) - self.referenced):
            self.problem(f"block 0x{self.bbt[key][0]:X}", "listed in the BBT but no node refers to it")

    # ---- allocation maps ------------------------------------------------------------------------
    def map_pages(self):
        """Every map page the file must hold: (offset, ptype)."""
        pages = []
        for k in range(self.amap_count):
            start = range_start(k)
            pages.append((start, PT_AMAP))
            slot = 1
            if has_pmap(k):
                pages.append((start + PAGE * slot, PT_PMAP))
                slot += 1
            if has_fmap(k):
                pages.append((start + PAGE * slot, PT_FMAP))
                slot += 1
            if has_fpmap(k):
                pages.append((start + PAGE * slot, PT_FPMAP))
        return pages

    def check_allocation_maps(self):
        n = self.amap_count
        counts = bytearray(n * UNITS_PER_RANGE)
        owners = {}
        for ib, _ in self.map_pages():
            self.allocations.append((ib, PAGE, f"map page at 0x{ib:X}"))
        for ib, length, what in self.allocations:
            if ib < FIRST_AMAP:
                self.problem(what, "lies before the first allocation map range")
                continue
            k, offset = divmod(ib - FIRST_AMAP, RANGE)
            if offset + length > RANGE or k >= n:
                self.problem(what, "crosses the end of its allocation map range or of the file")
                continue
            first = k * UNITS_PER_RANGE + offset // 64
            for unit in range(first, first + length // 64):
                if counts[unit]:
                    other = owners.get(unit, "another allocation")
                    self.problem(what, f"overlaps {other} at 0x{ib + (unit - first) * 64:X}")
                    break
                counts[unit] = 1
            owners[first] = what  # names the allocation when another one starts on the same unit
        free_total = 0
        free_runs = []
        for k in range(n):
            start = range_start(k)
            where = f"AMap of range {k} at 0x{start:X}"
            self.check_trailer(start, PT_AMAP, where, start)
            bits = self.data[start:start + PAGE_CONTENT]
            expected = bytearray(PAGE_CONTENT)
            base = k * UNITS_PER_RANGE
            for i in range(PAGE_CONTENT):
                byte = 0
                for b in range(8):
                    if counts[base + i * 8 + b]:
                        byte |= 0x80 >> b
                expected[i] = byte
            if bits != bytes(expected):
                mismatches = [i for i in range(PAGE_CONTENT) if bits[i] != expected[i]]
                i = mismatches[0]
                diff = bits[i] ^ expected[i]
                unit = i * 8 + next(b for b in range(8) if diff & (0x80 >> b))
                state = "marked but nothing is allocated there" if bits[i] & (0x80 >> (unit % 8)) else "allocated but not marked"
                self.problem(where, f"{len(mismatches)} map bytes differ; unit at 0x{start + unit * 64:X} is {state}")
            free_total += (UNITS_PER_RANGE - sum(bin(b).count("1") for b in bits)) * 64
            free_runs.append(longest_zero_run(bits))
        if self.header["cbAMapFree"] != free_total:
            self.problem("header", f"cbAMapFree {self.header['cbAMapFree']} differs from the maps' {free_total} free bytes")
        fm = self.header["rgbFM"]
        for i in range(min(n, 128)):
            if fm[i] != free_runs[i]:
                self.problem("header", f"rgbFM[{i}] is {fm[i]}, the AMap's longest free run is {free_runs[i]}")
        for ib, ptype in self.map_pages():
            if ptype == PT_AMAP:
                continue
            k = (ib - FIRST_AMAP) // RANGE
            where = f"{ {PT_PMAP: 'PMap', PT_FMAP: 'FMap', PT_FPMAP: 'FPMap'}[ptype]} page at 0x{ib:X}"
            self.check_trailer(ib, ptype, where, ib)
            content = self.data[ib:ib + PAGE_CONTENT]
            if ptype == PT_FMAP:
                want = bytes(free_runs[k + i] if k + i < n else 0 for i in range(PAGE_CONTENT))
                if content != want:
                    i = next(i for i in range(PAGE_CONTENT) if content[i] != want[i])
                    self.problem(where, f"entry for range {k + i} is {content[i]}, its AMap's longest free run is {want[i]}")
            elif content != b"\xff" * PAGE_CONTENT:
                self.problem(where, "content is not all 0xFF")

    # ---- density list -------------------------------------------------------------------------
    def check_density_list(self):
        where = f"density list at 0x{DLIST_OFFSET:X}"
        if self.size < DLIST_OFFSET + PAGE:
            self.problem(where, "missing")
            return
        bid = self.check_trailer(DLIST_OFFSET, PT_DLIST, where)
        if bid is not None and bid != self.header["bidNextP"]:
            self.problem(where, f"bid 0x{bid:X} differs from the header's bidNextP 0x{self.header['bidNextP']:X}")
        flags, count, padding, current = struct.unpack_from("<BBHI", self.data, DLIST_OFFSET)
        if flags & ~1:
            self.problem(where, f"bFlags 0x{flags:02X} has unknown bits")
        if count > 119:
            self.problem(where, f"cEntDList {count} is above 119")
            count = 119
        if padding:
            self.problem(where, "wPadding is not 0")
        if self.amap_count and current >= self.amap_count:
            self.problem(where, f"ulCurrentPage {current} names no AMap (there are {self.amap_count})")
        for i in range(119):
            entry = self.u32(DLIST_OFFSET + 8 + 4 * i)
            if i >= count:
                if entry:
                    self.problem(where, f"unused entry {i} is not 0")
            elif entry & 0xFFFFF >= self.amap_count:
                self.problem(where, f"entry {i} names AMap {entry & 0xFFFFF}, past the last")
        if any(self.data[DLIST_OFFSET + 484:DLIST_OFFSET + PAGE_CONTENT]):
            self.problem(where, "rgPadding is not 0")

    def run(self):
        if not self.check_header():
            return
        self.walk_btree("NBT", self.header["nbt"], PT_NBT, 32, self.nbt_entry)
        self.walk_btree("BBT", self.header["bbt"], PT_BBT, 24, self.bbt_entry)
        self.check_blocks()
        self.check_references()
        self.check_allocation_maps()
        self.check_density_list()


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip().splitlines()[-4], file=sys.stderr)
        return 2
    vector = b"123456789"
    if crc_bytewise(vector) != 0x2DFD2D88 or crc(vector) != 0x2DFD2D88 or crc(b"") != 0:
        print("internal error: CRC self-test failed", file=sys.stderr)
        return 2
    try:
        with open(argv[1], "rb") as f:
            data = f.read()
    except OSError as error:
        print(f"cannot read {argv[1]}: {error}", file=sys.stderr)
        return 2
    checker = Checker(data)
    checker.run()
    for line in checker.problems[:200]:
        print(f"ERROR: {line}")
    if len(checker.problems) > 200:
        print(f"... and {len(checker.problems) - 200} more")
    print(f"{len(checker.problems)} problems; {len(checker.nodes)} nodes, {len(checker.bbt)} blocks, "
          f"{len(checker.pages_seen)} B-tree pages, {checker.amap_count} allocation map ranges, {len(data)} bytes")
    return 1 if checker.problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
