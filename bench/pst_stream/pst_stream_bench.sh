#!/usr/bin/env bash
# Writes PST stores of a given size through pst-make (messages with attachments of a few MiB, as
# real mail carries) and reports wall time and peak resident memory against `cat` of the output.
# With --verify, pffexport reads the whole store back and every message and attachment is checked
# against what was written (counts, and each attachment's SHA-256).
# Usage: pst_stream_bench.sh BIN_DIR SIZE_GIB [--verify]
set -euo pipefail
bin=$1
size_gib=$2
verify=${3:-}
attachment_mib=3
work=$(mktemp -d "${TMPDIR:-/tmp}/pst-stream-XXXXXX")
trap 'rm -rf "$work"' EXIT

python3 - "$work" "$size_gib" "$attachment_mib" <<'PY'
import hashlib, json, os, sys
work, size_gib, attachment_mib = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
files = []
for k in range(8):
    path = os.path.join(work, f"attachment-{k}.bin")
    data = os.urandom(attachment_mib << 20)
    with open(path, "wb") as f:
        f.write(data)
    files.append((path, hashlib.sha256(data).hexdigest()))
count = (size_gib << 30) // (attachment_mib << 20)
messages = [{"subject": f"message {i}", "body": f"body of message {i}",
             "attachments": [{"name": f"scan-{i}.bin", "file": files[i % 8][0]}]} for i in range(count)]
with open(os.path.join(work, "description.json"), "w") as f:
    json.dump({"store_name": "stream", "folders": [{"name": "Inbox", "messages": messages}]}, f)
with open(os.path.join(work, "expected.txt"), "w") as f:
    for i in range(count):
        f.write(f"scan-{i}.bin {files[i % 8][1]}\n")
PY

/usr/bin/time -v "$bin/pst-make" "$work/description.json" "$work/out.pst" 2> "$work/time.txt"
bytes=$(stat -c %s "$work/out.pst")
wall=$(grep "Elapsed (wall clock)" "$work/time.txt" | awk '{print $NF}')
rss=$(grep "Maximum resident set size" "$work/time.txt" | awk '{print $NF}')
cat_start=$(date +%s.%N)
cat "$work/out.pst" > /dev/null
cat_end=$(date +%s.%N)
printf 'store_bytes\t%s\nwrite_wall\t%s\npeak_rss_kib\t%s\ncat_seconds\t%.3f\n' "$bytes" "$wall" "$rss" \
  "$(echo "$cat_end - $cat_start" | bc)"

if [[ "$verify" == "--verify" ]]; then
  rm -f "$work"/attachment-*.bin
  /usr/bin/pffexport -q -f all -t "$work/export" "$work/out.pst" > /dev/null
  python3 - "$work" <<'PY'
import hashlib, os, re, sys
work = sys.argv[1]
expected = dict(line.split() for line in open(os.path.join(work, "expected.txt")))
root = os.path.join(work, "export.export")
messages = 0
found = {}
for dirpath, dirs, names in os.walk(root):
    if re.fullmatch(r"Message\d+", os.path.basename(dirpath)):
        messages += 1
    if os.path.basename(dirpath) == "Attachments":
        for name in names:
            h = hashlib.sha256()
            with open(os.path.join(dirpath, name), "rb") as f:
                for piece in iter(lambda: f.read(1 << 20), b""):
                    h.update(piece)
            found[name.split("_", 1)[1]] = h.hexdigest()
wrong = sum(1 for name, digest in expected.items() if found.get(name) != digest)
print(f"pffexport_messages\t{messages}\nexpected_messages\t{len(expected)}\nattachments_found\t{len(found)}\nattachment_sha256_mismatches\t{wrong}")
sys.exit(0 if messages == len(expected) and wrong == 0 and len(found) == len(expected) else 1)
PY
fi
