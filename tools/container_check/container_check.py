#!/usr/bin/python3
"""Checks a verifiable container with nothing but the Python standard library.

usage: container_check.py CONTAINER OUTDIR

Rebuilds the signed bytes of manifest.json (the manifest without "manifest_signature", keys
sorted at every level, compact, non-ASCII kept as UTF-8) and writes them to OUTDIR/signed.bin,
the decoded signature to OUTDIR/signature.bin and the public key as a PEM SubjectPublicKeyInfo to
OUTDIR/pubkey.pem, so that `openssl pkeyutl -verify -pubin -rawin` can check the signature.
Recomputes the Merkle root from the manifest's file list and the key fingerprint, and prints one
JSON object: the recorded and recomputed roots and fingerprints, and each member's name, method,
flag bits and DOS time as the ZIP central directory records them.
"""

import base64
import hashlib
import json
import os
import sys
import zipfile


def merkle_root(files):
    level = [hashlib.sha256(b"\x00" + f["arcname"].encode("utf-8") + b"\n" + f["sha256"].encode("ascii")).digest()
             for f in files]
    if not level:
        return None
    while len(level) > 1:
        nxt = [hashlib.sha256(b"\x01" + level[i] + level[i + 1]).digest() for i in range(0, len(level) - 1, 2)]
        if len(level) % 2:
            nxt.append(level[-1])
        level = nxt
    return level[0].hex()


def main():
    container, outdir = sys.argv[1], sys.argv[2]
    with zipfile.ZipFile(container) as archive:
        manifest = json.loads(archive.read("manifest.json").decode("utf-8"))
        members = [{"name": info.filename, "method": info.compress_type, "flags": info.flag_bits,
                    "date_time": list(info.date_time)} for info in archive.infolist()]
    signature = base64.b64decode(manifest.pop("manifest_signature"), validate=True)
    signed = json.dumps(manifest, sort_keys=True, separators=(",", ":"), ensure_ascii=False).encode("utf-8")
    key = base64.b64decode(manifest["operator_pubkey"], validate=True)
    # SubjectPublicKeyInfo of an Ed25519 key (RFC 8410): a fixed 12-byte prefix and the raw key.
    spki = bytes.fromhex("302a300506032b6570032100") + key
    pem = "-----BEGIN PUBLIC KEY-----\n" + base64.b64encode(spki).decode("ascii") + "\n-----END PUBLIC KEY-----\n"
    with open(os.path.join(outdir, "signed.bin"), "wb") as out:
        out.write(signed)
    with open(os.path.join(outdir, "signature.bin"), "wb") as out:
        out.write(signature)
    with open(os.path.join(outdir, "pubkey.pem"), "w", encoding="ascii") as out:
        out.write(pem)
    merkle = manifest.get("merkle") or {}
    print(json.dumps({
        "merkle_root_recorded": merkle.get("root"),
        "merkle_root_recomputed": merkle_root(manifest["files"]),
        "leaf_count_recorded": merkle.get("leaf_count"),
        "fingerprint_recorded": manifest["operator_pubkey_fp"],
        "fingerprint_recomputed": hashlib.sha256(key).hexdigest()[:32],
        "members": members,
    }, ensure_ascii=False))


if __name__ == "__main__":
    main()
