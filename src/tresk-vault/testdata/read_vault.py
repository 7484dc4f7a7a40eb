#!/usr/bin/env python3
"""A reader of vault files written apart from the C++ code, so that a slip in
the file format cannot hide behind our own reader reading our own writer.

Usage: read_vault.py VAULT_FILE < passphrase

Derives the vault key (Argon2id), checks the passphrase on kek_check, unwraps
every record's data key, opens every body (XChaCha20-Poly1305, the record id
bound into the associated data) and checks the layout of the file and of each
body. Prints one line per finding:

  device <device_id>
  secret <id> <name> <value as hex>
  party <id> <name>
  entity <id> <entity>
  sync <sync key as hex>

and exits 0; any deviation exits 1 with the reason on stderr.
"""

import base64
import json
import sys

import argon2.low_level as argon2
import nacl.bindings as sodium

DEK_WRAP_LABEL = b"vantrel.vault.dek.v1"
BODY_LABEL = b"vantrel.body.v1.id:"
SYNC_KEK_WRAP_LABEL = b"vantrel.vault.sync-kek.v1"

OUTER_KEYS = ["magic", "version", "device_id", "kdf_params", "kdf_salt", "kek_check", "records",
              "sync_config", "parties", "entities"]
BODY_KEYS = ["name", "kind", "scope", "created_at", "last_used_at", "purpose", "tags", "notes", "env", "tier",
             "rotation_interval_days", "rotation_last_rotated_at", "deleted_at", "purge_after", "updated_at",
             "device_id", "never_reveal", "approval", "allowed_paths", "inventory", "fields", "expires_at",
             "pinned", "history", "value"]
# Written on every body, null or not.
BODY_ALWAYS = ["name", "kind", "scope", "created_at", "last_used_at", "purpose", "tags", "notes", "env", "tier",
               "rotation_interval_days", "rotation_last_rotated_at", "deleted_at", "purge_after", "updated_at",
               "device_id", "never_reveal", "approval", "allowed_paths", "value"]
KINDS = {"api_key", "password", "token", "env", "ssh_key", "cert", "generic", "login", "database", "cloud",
         "credit_card", "identity", "wifi", "secure_note"}


def fail(why):
    sys.stderr.write("read_vault: " + why + "\n")
    sys.exit(1)


def b64(text, what):
    try:
        raw = base64.b64decode(text, validate=True)
    except Exception as e:  # noqa: BLE001
        fail("%s: bad base64: %s" % (what, e))
    if base64.b64encode(raw).decode() != text:
        fail("%s: base64 not canonical" % what)
    return raw


def ordered(keys, order, what):
    positions = [order.index(k) if k in order else fail("%s: unexpected key %s" % (what, k)) for k in keys]
    if positions != sorted(positions):
        fail("%s: keys out of order: %s" % (what, keys))


def open_blob(key, aad, blob, what):
    if len(blob) < 40:
        fail("%s: blob shorter than 40 bytes" % what)
    try:
        return sodium.crypto_aead_xchacha20poly1305_ietf_decrypt(blob[24:], aad, blob[:24], key)
    except Exception:  # noqa: BLE001
        fail("%s: does not open" % what)


def unwrap(kek, wrapped, what):
    if len(wrapped) != 72:
        fail("%s: wrapped key is %d bytes, not 72" % (what, len(wrapped)))
    dek = open_blob(kek, DEK_WRAP_LABEL, wrapped, what)
    if len(dek) != 32:
        fail("%s: data key is %d bytes" % (what, len(dek)))
    return dek


def open_record(kek, record, what):
    if list(record.keys()) != ["id", "wrapped_dek", "sealed_body"]:
        fail("%s: envelope keys %s" % (what, list(record.keys())))
    dek = unwrap(kek, b64(record["wrapped_dek"], what), what)
    plain = open_blob(dek, BODY_LABEL + record["id"].encode(), b64(record["sealed_body"], what), what)
    text = plain.decode("utf-8")
    body = json.loads(text)
    if json.dumps(body, separators=(",", ":"), ensure_ascii=False) != text:
        fail("%s: body is not compact JSON" % what)
    return body


def main():
    path = sys.argv[1]
    passphrase = sys.stdin.buffer.read()
    with open(path, "rb") as f:
        text = f.read().decode("utf-8")
    doc = json.loads(text)
    if json.dumps(doc, indent=2, ensure_ascii=False) != text:
        fail("outer document is not the two-space pretty form (or ends with a newline)")
    ordered(list(doc.keys()), OUTER_KEYS, "outer document")
    if doc.get("magic") != "vantrel-vault" or doc.get("version") != 4:
        fail("magic/version: %r %r" % (doc.get("magic"), doc.get("version")))
    params = doc["kdf_params"]
    if list(params.keys()) != ["m_cost", "t_cost", "p_cost"]:
        fail("kdf_params keys %s" % list(params.keys()))
    salt = b64(doc["kdf_salt"], "kdf_salt")
    if len(salt) != 16:
        fail("salt is %d bytes" % len(salt))
    for k in ("parties", "entities"):
        if k in doc and not doc[k]:
            fail("empty %s written" % k)

    kek = argon2.hash_secret_raw(passphrase, salt, time_cost=params["t_cost"], memory_cost=params["m_cost"],
                                 parallelism=params["p_cost"], hash_len=32, type=argon2.Type.ID, version=19)
    unwrap(kek, b64(doc["kek_check"], "kek_check"), "kek_check")
    print("device", doc["device_id"])

    for i, record in enumerate(doc["records"]):
        body = open_record(kek, record, "record %d" % i)
        keys = list(body.keys())
        ordered(keys, BODY_KEYS, "body %d" % i)
        missing = [k for k in BODY_ALWAYS if k not in body]
        if missing:
            fail("body %d lacks %s" % (i, missing))
        if body["kind"] not in KINDS:
            fail("body %d kind %r" % (i, body["kind"]))
        if body.get("pinned") is False:
            fail("body %d writes pinned false" % i)
        for fld in body.get("fields", []):
            ordered(list(fld.keys()), ["name", "kind", "label", "order", "value"], "field")
            if fld.get("order") == 0:
                fail("field writes order 0")
        value = body["value"]
        if not all(isinstance(b, int) and 0 <= b <= 255 for b in value):
            fail("body %d value is not a byte array" % i)
        print("secret", record["id"], body["name"], bytes(value).hex())

    for i, record in enumerate(doc.get("parties", [])):
        body = open_record(kek, record, "party %d" % i)
        if body["id"] != record["id"]:
            fail("party %d id differs from its envelope" % i)
        print("party", record["id"], body["name"])

    for i, record in enumerate(doc.get("entities", [])):
        body = open_record(kek, record, "entity %d" % i)
        ordered(list(body.keys()), ["entity", "project", "space"], "entity %d" % i)
        print("entity", record["id"], body["entity"])

    sync = doc.get("sync_config")
    if sync is not None:
        key = open_blob(kek, SYNC_KEK_WRAP_LABEL, b64(sync["sync_kek_wrapped"], "sync_kek_wrapped"), "sync key")
        print("sync", key.hex())


if __name__ == "__main__":
    main()
