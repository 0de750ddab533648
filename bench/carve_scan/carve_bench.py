#!/usr/bin/env python3
"""The carve pass against `cat FILE > /dev/null` on 1 GiB files in the page cache.

Files (written to the temporary folder and removed afterwards):
  corpus   - a corpus database followed by copies of corpus databases, back to back, to 1 GiB
  mixed    - a corpus database, then pseudo-random bytes with a corpus database every 8 MiB
  capped   - a corpus database, 50,000 planted note records, then pseudo-random bytes
  repeated - a corpus database followed by 04 00 repeated (every even offset a signature)
For each: the carve pass's own time (the `ms` column), cat's time in the same run, the ratio, and
the peak resident size of evidence-run (GNU time). `capped` also runs with no cache folder, so that
no checkpoint can be written, to give the cost of the checkpoints.
Usage: carve_bench.py EVIDENCE_RUN SOURCE_DIR
"""
import os, random, struct, subprocess, sys, tempfile, time

GIB = 1 << 30
MIB = 1 << 20


def corpus_files(corpus):
    names = sorted(n for n in os.listdir(corpus) if n.endswith(('.nsf', '.ntf')) and 'mergeconflict' not in n)
    return [open(os.path.join(corpus, n), 'rb').read() for n in names]


def note_record(note_id):
    r = bytearray(128)
    r[0] = 4
    struct.pack_into('<I', r, 2, 128)
    struct.pack_into('<I', r, 6, note_id)
    struct.pack_into('<H', r, 40, 1)
    td = bytes([0x10, 0, 0, 0, 0xF0, 0xE8, 0x25, 0x00])
    r[42:50] = td
    r[72:80] = td
    return bytes(r)


def random_block(rng, size):
    return rng.randbytes(size)


def write_file(path, kind, dbs):
    rng = random.Random(7)
    first = dbs[0]
    with open(path, 'wb') as f:
        f.write(first)
        written = len(first)
        if kind == 'capped':
            for i in range(50_000):
                f.write(note_record(0x100000 + i))
            written += 50_000 * 128
        i = 0
        while written < GIB:
            if kind == 'corpus':
                chunk = dbs[i % len(dbs)]
            elif kind == 'repeated':
                chunk = b'\x04\x00' * (4 * MIB)
            else:
                chunk = random_block(rng, 8 * MIB - (len(dbs[i % len(dbs)]) if kind == 'mixed' else 0))
                if kind == 'mixed':
                    chunk += dbs[i % len(dbs)]
            chunk = chunk[:GIB - written]
            f.write(chunk)
            written += len(chunk)
            i += 1


def cat_seconds(path):
    start = time.perf_counter()
    subprocess.run(['/bin/sh', '-c', 'cat "$1" > /dev/null', 'sh', path], check=True)
    return time.perf_counter() - start


def carve(evidence_run, path, out, env):
    proc = subprocess.run(['/usr/bin/time', '-v', evidence_run, 'carve', path, out], capture_output=True, text=True,
                          env=env)
    if proc.returncode != 0:
        raise SystemExit(proc.stderr)
    header, values = proc.stdout.strip().splitlines()[-2:]
    row = dict(zip(header.split('\t'), values.split('\t')))
    rss = next(int(l.split(':')[1]) for l in proc.stderr.splitlines() if 'Maximum resident set size' in l)
    return row, rss


def main():
    evidence_run, source = sys.argv[1], sys.argv[2]
    # The corpus: $NSF_CORPUS_DIR, else beside the checkout (or beside a folder of worktrees).
    candidates = [os.environ.get('NSF_CORPUS_DIR', ''), os.path.join(source, '..', 'shared', 'corpus'),
                  os.path.join(source, '..', '..', 'shared', 'corpus')]
    corpus = next(c for c in candidates if c and os.path.isdir(c))
    dbs = corpus_files(corpus)
    tmp = tempfile.mkdtemp(prefix='tarnwick-carve-bench-')
    env = dict(os.environ, LOCALAPPDATA=os.path.join(tmp, 'cache'), APPDATA=os.path.join(tmp, 'app'))
    print('file\tcat_s\tcarve_s\tcarve/cat_speed\tcarve_mb_s\trss_mib\tsignatures\tcandidates\trows')
    try:
        for kind in ('corpus', 'mixed', 'capped', 'repeated'):
            path = os.path.join(tmp, kind + '.nsf')
            write_file(path, kind, dbs)
            cat_seconds(path)  # into the page cache
            for attempt in range(2):
                cat_s = cat_seconds(path)
                row, rss = carve(evidence_run, path, os.path.join(tmp, 'out-' + kind), env)
                carve_s = float(row['ms']) / 1000
                print(f"{kind}\t{cat_s:.3f}\t{carve_s:.3f}\t{cat_s / carve_s:.2f}\t{GIB / carve_s / 1e6:.0f}\t{rss / 1024:.0f}\t"
                      f"{row['signature_positions']}\t{row['candidates']}\t{row['rows']}", flush=True)
            if kind == 'capped':
                # Interleaved pairs, so that the machine's other load falls on both alike.
                bare = {k: v for k, v in env.items() if k not in ('LOCALAPPDATA', 'XDG_CACHE_HOME', 'HOME')}
                pairs = []
                for attempt in range(3):
                    row, _ = carve(evidence_run, path, os.path.join(tmp, 'out-bare'), bare)
                    with_cp, _ = carve(evidence_run, path, os.path.join(tmp, 'out-cp'), env)
                    pairs.append((float(row['ms']) / 1000, float(with_cp['ms']) / 1000))
                    print(f"capped without checkpoints {pairs[-1][0]:.3f} s, with {pairs[-1][1]:.3f} s", flush=True)
                extra = sorted(w / b - 1 for b, w in pairs)[len(pairs) // 2]
                print(f"capped: checkpoints cost {100 * extra:.0f}% (median of {len(pairs)} pairs)", flush=True)
            os.remove(path)
    finally:
        subprocess.run(['rm', '-rf', tmp])


if __name__ == '__main__':
    main()
