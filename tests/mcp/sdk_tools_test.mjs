// The audit, grant, reveal, browser fill, render and rotation plan tools
// through the official MCP SDK client against a real treskd. Run by the
// sdk_test C++ wrapper, which makes the vault and passes (besides what
// sdk_test.mjs gets):
//   TRESK_TEST_TEMPLATE  a template naming {{SDK_TOKEN}}
//   TRESK_TEST_DEST      where the rendered file is to go
//   TRESK_TEST_SECRETS   JSON list of texts no answer may carry (the value,
//                        notes, client, owner, project, party contacts)
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";

import { connect } from "./sdk_client.mjs";

const env = process.env;
const forbidden = JSON.parse(env.TRESK_TEST_SECRETS);

// Its `seen` holds every answer and every error text the model was given.
let session;

before(async () => {
  session = await connect({ name: "tresk-sdk-tools-test" });
});

after(async () => {
  await session.close();
});

const call = (name, args) => session.structured(name, args);
const refused = (name, args) => session.refused(name, args);

test("secret_audit_log: the newest entries, each with its fixed members", async () => {
  // Something to log first: a describe by name (not one of the tools
  // under test, so its answer is not checked here).
  await session.client.callTool({ name: "secret_describe", arguments: { name: "SDK_TOKEN" } });
  const { entries } = await call("secret_audit_log", { limit: 3 });
  assert.ok(entries.length >= 1 && entries.length <= 3);
  for (const e of entries) {
    for (const key of ["actor", "destination", "outcome", "secret_name", "tool", "ts"]) assert.ok(key in e, key);
    assert.deepEqual(Object.keys(e), [...Object.keys(e)].sort());
  }
  const all = await call("secret_audit_log", {});
  assert.ok(all.entries.length >= entries.length);
  assert.deepEqual((await call("secret_audit_log", [1])).entries.length, 1);

  for (const [args, message] of [
    [{ limit: -1 }, "invalid value: integer, expected u64"],
    [{ limit: 2.5 }, "invalid type: floating point, expected u64"],
    [{ limit: "10" }, "invalid type: string, expected u64"],
    [{ limit: null }, "invalid type: null, expected u64"],
  ]) {
    const e = await refused("secret_audit_log", args);
    assert.equal(e.code, -32602);
    assert.match(e.message, new RegExp(`${message.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`));
  }
});

test("access grants: request, list, release", async () => {
  const asked = await call("secret_request_access", { name: "SDK_TOKEN", reason: "deploy the api" });
  assert.equal(asked.name, "SDK_TOKEN");
  assert.equal(typeof asked.status, "string");
  assert.deepEqual(Object.keys(asked), ["name", "status"]);

  const { grants } = await call("secret_list_grants", { ignored: [1, 2] });
  assert.ok(Array.isArray(grants));
  for (const g of grants) assert.deepEqual(Object.keys(g), ["expires_in_secs", "name", "remaining_uses"]);

  const released = await call("secret_release_grants", { name: null });
  assert.equal(typeof released.status, "string");
  assert.equal(typeof (await call("secret_release_grants", { name: "SDK_TOKEN" })).status, "string");

  const noReason = await refused("secret_request_access", { name: "SDK_TOKEN" });
  assert.equal(noReason.code, -32602);
  assert.match(noReason.message, /missing field `reason`$/);
  const nullReason = await refused("secret_request_access", { name: "SDK_TOKEN", reason: null });
  assert.equal(nullReason.code, -32602);
  const badName = await refused("secret_release_grants", { name: 5 });
  assert.equal(badName.code, -32602);
  assert.match(badName.message, /invalid type: integer, expected a string$/);
});

test("reveal and browser fill are requests, never values", async () => {
  const reveal = await call("secret_reveal_to_user", { name: "SDK_TOKEN", reason: "check it", extra: 1 });
  assert.deepEqual(Object.keys(reveal), ["name", "note", "requested"]);
  assert.equal(reveal.name, "SDK_TOKEN");
  assert.equal(reveal.requested, true);
  assert.match(reveal.note, /^A reveal prompt was requested in the Vantrel app\./);

  const fill = await call("secret_browser_fill", { tab_id: 7, name: "SDK_LOGIN", reason: "sign in" });
  assert.deepEqual(Object.keys(fill), ["name", "note", "request_id", "requested", "tab_id"]);
  assert.equal(fill.tab_id, 7);
  assert.equal(fill.requested, true);
  assert.ok(fill.request_id.length > 0);
  const untabbed = await call("secret_browser_fill", { name: "SDK_LOGIN" });
  assert.equal(untabbed.tab_id, null);
  assert.notEqual(untabbed.request_id, fill.request_id);

  const noReason = await refused("secret_reveal_to_user", { name: "SDK_TOKEN" });
  assert.match(noReason.message, /missing field `reason`$/);
  const stray = await refused("secret_browser_fill", { name: "SDK_LOGIN", url: "https://example.test" });
  assert.equal(stray.code, -32602);
  assert.match(stray.message, /unknown field `url`, expected one of `name`, `tab_id`, `reason`$/);
  const fraction = await refused("secret_browser_fill", { name: "SDK_LOGIN", tab_id: 1.5 });
  assert.equal(fraction.code, -32602);
  // A name the vault lacks is the daemon's to refuse.
  const missing = await refused("secret_browser_fill", { name: "NO_SUCH_LOGIN" });
  assert.equal(missing.code, -32603);
  assert.match(missing.message, /daemon call: daemon error \[NotFound\]/);
});

test("secret_render_template: the file is written by the daemon, the model gets its path", async () => {
  const r = await call("secret_render_template", { template_path: env.TRESK_TEST_TEMPLATE, dest_path: env.TRESK_TEST_DEST, gitignore: false });
  assert.deepEqual(Object.keys(r), ["dest_path", "gitignored", "note", "rendered", "secrets_used"]);
  assert.equal(r.rendered, true);
  assert.deepEqual(r.secrets_used, ["SDK_TOKEN"]);
  assert.equal(r.gitignored, false);
  assert.ok(fs.readFileSync(r.dest_path, "utf8").includes(forbidden[0]));

  const asText = await refused("secret_render_template", { template_path: "a", dest_path: "b", gitignore: "true" });
  assert.equal(asText.code, -32602);
  assert.match(asText.message, /invalid type: string, expected a boolean$/);
  const asNull = await refused("secret_render_template", { template_path: "a", dest_path: "b", gitignore: null });
  assert.equal(asNull.code, -32602);
  const absent = await refused("secret_render_template", {
    template_path: env.TRESK_TEST_TEMPLATE + ".missing",
    dest_path: env.TRESK_TEST_DEST + ".2",
  });
  assert.equal(absent.code, -32603);
  assert.ok(!fs.existsSync(env.TRESK_TEST_DEST + ".2"));
});

test("secret_rotation_plan: four recipes, every name quoted for the shell", async () => {
  const plan = await call("secret_rotation_plan", { name: "SDK_TOKEN" });
  assert.deepEqual(Object.keys(plan), ["how_it_works", "name", "note", "recipes"]);
  assert.deepEqual(plan.recipes.map((r) => r.provider), [
    "generic_self_generated",
    "aws_iam_access_key",
    "json_rotate_endpoint",
    "plain_text_output",
  ]);
  assert.equal(plan.recipes[0].command, "tresk capture SDK_TOKEN -- openssl rand -hex 32");
  const odd = await call("secret_rotation_plan", { name: "it's; rm -rf ~" });
  assert.equal(odd.recipes[0].command, "tresk capture 'it'\\''s; rm -rf ~' -- openssl rand -hex 32");
  assert.equal(odd.name, "it's; rm -rf ~");
  const missing = await refused("secret_rotation_plan", {});
  assert.match(missing.message, /missing field `name`$/);
});

test("no answer or error carries a value, notes, client, owner, project or party contact", () => {
  const tools = new Set(session.seen.map(([name]) => name));
  for (const t of [
    "secret_audit_log",
    "secret_request_access",
    "secret_list_grants",
    "secret_release_grants",
    "secret_reveal_to_user",
    "secret_browser_fill",
    "secret_render_template",
    "secret_rotation_plan",
  ]) {
    assert.ok(tools.has(t), `${t} was never called`);
  }
  for (const [name, text] of session.seen) {
    for (const f of forbidden) assert.ok(!text.includes(f), `${name} answered with ${JSON.stringify(f)}`);
  }
});
