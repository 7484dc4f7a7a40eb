// Delete, restore, lock, unlock, rotate, health and expiry of tresk-mcp
// through the official MCP SDK client, against the real treskd that the
// sdk_test wrapper starts with DB_USER, DB_PASSWORD, GH, CERT and OLD
// stored. No dialog program is on PATH and the client declares no
// elicitation, so nothing can be typed by a user here.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";

import { connect } from "./sdk_client.mjs";

let session;

before(async () => {
  session = await connect({ name: "tresk-sdk-maint-test" });
});

after(async () => {
  await session.close();
  for (const [tool, text] of session.seen) {
    assert.ok(!text.includes(process.env.TRESK_TEST_VALUE), `${tool} showed a value`);
  }
});

const json = (name, args) => session.structured(name, args);
const text = (name, args) => session.text(name, args);

async function refused(name, args, code) {
  const e = await session.refused(name, args);
  assert.equal(e.code, code, `${name}: ${e.message}`);
  return e.message;
}

const names = async () => (await json("secret_list", {})).secrets.map((s) => s.name).sort();

// RFC 3339 in UTC, `hours` from now, whole seconds.
const inHours = (hours) => new Date(Date.now() + hours * 3600e3).toISOString().replace(/\.\d+Z$/, "Z");

test("health reports each badly stored secret with its repair", async () => {
  await json("secret_edit_metadata", { name: "GH", purpose: "GitHub, username: octo" });
  await json("secret_edit_metadata", { name: "DB_PASSWORD", purpose: "prod" });

  const all = await json("secret_health", {});
  assert.equal(all.checked, 5);
  const found = all.findings.map((f) => `${f.secret} ${f.detector} ${f.confidence} ${f.fix.fix}`);
  for (const expected of [
    "DB_USER orphan_pair high merge_into",
    "GH identity_in_purpose high extract_identity",
  ]) {
    assert.ok(found.includes(expected), `${expected} in ${JSON.stringify(found)}`);
  }
  const merge = all.findings.find((f) => f.fix.fix === "merge_into");
  assert.deepEqual(merge.fix, { field: "username", field_kind: "text", fix: "merge_into", target: "DB_PASSWORD" });
  const identity = all.findings.find((f) => f.fix.fix === "extract_identity");
  assert.deepEqual(identity.fix, {
    field: "username",
    fix: "extract_identity",
    purpose_after: "GitHub",
    retype_to: "login",
    span: { end: 22, start: 18 },
  });
  assert.match(all.note, /^Structural repairs .* `tresk doctor --secrets --fix`/);

  const db = await json("secret_health", { name: "DB_PASSWORD" });
  assert.equal(db.checked, 5);
  assert.ok(db.findings.length > 0);
  for (const f of db.findings) {
    assert.equal(f.secret, "DB_PASSWORD");
    assert.equal(f.fix.fix, "collect_field");
  }
  assert.equal(
    db.note,
    "Each finding needs a value only the human can type: collect them with `secret_add_field_from_user`.",
  );
  assert.deepEqual(await json("secret_health", { name: "gh" }), { checked: 5, findings: [], note: "Nothing to repair." });
  await refused("secret_health", { name: 5 }, -32602);
});

test("expiry check lists credentials expiring within the window, soonest first", async () => {
  const cert = inHours(24 * 5 + 12);
  const old = inHours(-36);
  await json("secret_edit_metadata", { name: "CERT", expires_at: cert });
  await json("secret_edit_metadata", { name: "OLD", expires_at: old });
  await json("secret_edit_metadata", { name: "GH", expires_at: inHours(24 * 40) });

  const due = await json("secret_expiry_check", {});
  assert.deepEqual(due.expiring, [
    { days_remaining: -1, expires_at: old, name: "OLD" },
    { days_remaining: 5, expires_at: cert, name: "CERT" },
  ]);
  assert.deepEqual(due.secrets, []);
  assert.deepEqual(
    (await json("secret_expiry_check", { within_days: -1 })).expiring.map((e) => e.name),
    ["OLD"],
  );
  assert.deepEqual(
    (await json("secret_expiry_check", { within_days: 60 })).expiring.map((e) => e.name),
    ["OLD", "CERT", "GH"],
  );
  await refused("secret_expiry_check", { within_days: 2.5 }, -32602);
  await refused("secret_expiry_check", { within_days: "7" }, -32602);
});

test("delete is soft and restore brings the secret back", async () => {
  const deleted = await text("secret_delete", { name: "OLD" });
  assert.ok(deleted.includes("OLD"), deleted);
  assert.ok(!(await names()).includes("OLD"));
  assert.equal(await text("secret_restore", { name: "OLD" }), "restored 'OLD'");
  assert.ok((await names()).includes("OLD"));
  await refused("secret_delete", { name: "NO_SUCH_SECRET" }, -32603);
  await refused("secret_restore", {}, -32602);
});

test("nothing is asked for or changed when no prompt can be shown", async () => {
  await refused("secret_rotate", { name: "CERT", purpose: "yearly" }, -32603);
  await refused("secret_add_field_from_user", { name: "GH", field: "pin", kind: "password" }, -32603);
  await refused("secret_add_field_from_user", { name: "GH", field: "pin", kind: "PIN" }, -32602);
  const gh = (await json("secret_describe", { name: "GH" })).secret;
  assert.ok(!(gh.fields ?? []).some((f) => f.name === "pin"));
});

test("lock closes the vault; unlock without a keystore helper needs the user", async () => {
  assert.equal(await text("secret_lock", { anything: 1 }), "vault locked");
  assert.equal((await json("secret_status", {})).unlocked, false);
  await refused("secret_unlock", {}, -32603);
  assert.equal((await json("secret_status", {})).unlocked, false);
});
