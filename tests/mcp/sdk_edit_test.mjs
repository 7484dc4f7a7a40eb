// The editing and entity tools of tresk-mcp through the official MCP SDK
// client, against the real treskd that the sdk_test wrapper starts. Besides
// the variables of sdk_test.mjs it passes:
//   TRESK_TEST_IDS        {org, person, web, web_old, hidden}: party and project ids
//   TRESK_TEST_FORBIDDEN  texts stored in the vault that no answer may carry
import { test, before, after } from "node:test";
import assert from "node:assert/strict";

import { connect } from "./sdk_client.mjs";

const ids = JSON.parse(process.env.TRESK_TEST_IDS);
const forbidden = [process.env.TRESK_TEST_VALUE, ...JSON.parse(process.env.TRESK_TEST_FORBIDDEN)];

// Its `seen` holds every answer and every error text the model was given.
let session;

before(async () => {
  session = await connect({ name: "tresk-sdk-edit-test" });
});

after(async () => {
  await session.close();
});

const call = (name, args) => session.structured(name, args);

async function refused(name, args, code, message) {
  const e = await session.refused(name, args);
  assert.equal(e.code, code, `${name}: ${e.message}`);
  // The SDK prefixes "MCP error <code>: ".
  assert.equal(e.message, `MCP error ${code}: ${message}`);
}

async function describe(name) {
  return (await call("secret_describe", { name })).secret;
}

const NAME = "EDIT_API";

test("tag and classify", async () => {
  let { secret } = await call("secret_tag", { name: NAME, add: ["Billing", "temp"] });
  assert.deepEqual(secret.tags, ["billing", "temp"]);
  ({ secret } = await call("secret_tag", { name: NAME, remove: ["temp"] }));
  assert.deepEqual(secret.tags, ["billing"]);
  await refused("secret_tag", { name: NAME }, -32602, "at least one of `add` or `remove` must be non-empty");
  await refused("secret_tag", { name: NAME, add: "x" }, -32602, "invalid type: string, expected a sequence");

  ({ secret } = await call("secret_classify", { name: NAME, env: "prod", tier: "paid" }));
  assert.equal(secret.env, "prod");
  assert.equal(secret.tier, "paid");
  ({ secret } = await call("secret_classify", { name: NAME, tier_clear: true }));
  assert.equal(secret.tier, null);
  await refused(
    "secret_classify",
    { name: NAME, env: "production" },
    -32602,
    "unknown variant, expected one of `dev`, `staging`, `prod`",
  );
  await refused("secret_classify", { name: NAME, env: null }, -32602,
    "at least one of env, tier, env_clear, tier_clear must be provided");
});

test("edit metadata: purpose, scope and expiry", async () => {
  let { secret } = await call("secret_edit_metadata", {
    name: NAME,
    purpose: "charges the shop's cards",
    scope: "railway:web",
    expires_at: "2031-05-17",
  });
  assert.equal(secret.purpose, "charges the shop's cards");
  assert.equal(secret.scope, "railway:web");
  assert.match(secret.expires_at, /^2031-05-17/);
  ({ secret } = await call("secret_edit_metadata", { name: NAME, expires_at_clear: true, scope_clear: true }));
  assert.equal(secret.expires_at, undefined);
  assert.equal(secret.scope, null);
  assert.equal(secret.purpose, "charges the shop's cards");
  await refused("secret_edit_metadata", { name: NAME }, -32602,
    "at least one of purpose, scope, expires_at, purpose_clear, scope_clear, expires_at_clear must be provided");
  // The daemon judges the date; the basics asked for with it are not sent.
  const undated = await session.refused("secret_edit_metadata", { name: NAME, expires_at: "soon", purpose: "x" });
  assert.equal(undated.code, -32603);
  assert.match(undated.message, /daemon call: daemon error \[BadRequest\]: .*expires_at: not a date: "soon"/);
  assert.equal((await describe(NAME)).purpose, "charges the shop's cards");
});

test("edit a sub-field without its value", async () => {
  const { secret } = await call("secret_edit_field", {
    name: NAME,
    field: "email",
    new_name: "login_email",
    new_kind: "email",
    new_label: "Login e-mail",
  });
  assert.deepEqual(secret.fields, [{ kind: "email", label: "Login e-mail", name: "login_email", order: 0 }]);
  await refused("secret_edit_field", { name: NAME, field: "login_email" }, -32602,
    "provide at least one of new_name, new_kind, new_label or clear_label");
  await refused("secret_edit_field", { name: NAME, field: "login_email", new_kind: "TOTP" }, -32602,
    "unknown variant, expected one of `text`, `password`, `otp`, `url`, `note`, `totp`, `email`, `phone`, `date`");
  const gone = await session.refused("secret_edit_field", { name: NAME, field: "nope", clear_label: true });
  assert.equal(gone.code, -32603);
});

test("rotation, approval and binding within the model's limits", async () => {
  let { secret } = await call("secret_set_rotation", { name: NAME, interval_days: 5000 });
  assert.equal(secret.rotation.interval_days, 3650);
  ({ secret } = await call("secret_set_rotation", { name: NAME, interval_days: 30, clear: true }));
  assert.equal(secret.rotation, null);
  await refused("secret_set_rotation", { name: NAME }, -32602, "provide `interval_days` or set `clear=true`");
  await refused("secret_set_rotation", { name: NAME, interval_days: -5 }, -32602,
    "invalid value: integer, expected u32");

  ({ secret } = await call("secret_set_approval", { name: NAME, mode: "ask" }));
  assert.equal(secret.approval, "ask");
  await refused("secret_set_approval", { name: NAME, mode: "always" }, -32603,
    "daemon call: daemon error [Forbidden]: the MCP role may only tighten approval policy (always→ask→never), never " +
      "loosen it — ask the user to relax it from the CLI or app");
  assert.equal((await describe(NAME)).approval, "ask");

  ({ secret } = await call("secret_bind_project", { name: NAME, cwd: "/work/shop" }));
  assert.deepEqual(secret.allowed_paths, ["/work/shop"]);
  await refused("secret_bind_project", { name: NAME, cwd: "/work/shop" }, -32603,
    "daemon call: daemon error [Forbidden]: the MCP role may only set a project ACL on a secret that has none, and " +
      "cannot clear one — ask the user to change it from the CLI or app");
  await refused("secret_bind_project", { name: NAME }, -32602, "missing field `cwd`");
});

test("inventory, usages and links", async () => {
  let { secret } = await call("secret_set_inventory", {
    name: NAME,
    provider: "stripe",
    runbook_url: "https://runbook.example.com/rotate",
    project: "shop",
  });
  assert.equal(secret.inventory.provider, "stripe");
  assert.equal(secret.inventory.project, "shop");
  assert.equal(secret.inventory.runbook_url, undefined);
  await refused("secret_set_inventory", { name: NAME, owner_clear: "true" }, -32602,
    "invalid type: string, expected a boolean");

  ({ secret } = await call("secret_record_usage", {
    name: NAME,
    platform: "vercel",
    project_id: "prj_1",
    project_name: "web",
    env: "Production",
    url: "https://web.example.com",
  }));
  assert.equal(secret.inventory.usages.length, 1);
  assert.equal(secret.inventory.usages[0].project_id, "prj_1");
  // Removed by its key, whatever the spelling of the platform and the URL.
  ({ secret } = await call("secret_record_usage", {
    name: NAME,
    platform: " Vercel ",
    project_id: "prj_1",
    env: "production",
    remove: true,
  }));
  assert.equal(secret.inventory.usages, undefined);
  await refused("secret_record_usage", { name: NAME }, -32602, "missing field `platform`");

  ({ secret } = await call("secret_link", { name: NAME, label: "logs", url: "https://logs.example.com" }));
  assert.equal(secret.inventory.links, undefined);
  await refused("secret_link", { name: NAME, label: "logs" }, -32602, "url is required unless remove=true");
  await call("secret_link", { name: NAME, label: "logs", remove: true });
});

test("project and party links: a flag of the wrong type never does the opposite write", async () => {
  let { secret } = await call("secret_project_link", { name: NAME, project_id: ids.web });
  assert.deepEqual(secret.inventory.project_ids, [ids.web]);
  await refused("secret_project_link", { name: NAME, project_id: ids.web, remove: "true" }, -32602,
    "`remove` must be true or false");
  await refused("secret_project_link", { name: NAME, project_id: 5 }, -32602, "project_id is required");
  assert.deepEqual((await describe(NAME)).inventory.project_ids, [ids.web]);
  ({ secret } = await call("secret_project_link", { name: NAME, project_id: ids.web, remove: true }));
  assert.equal(secret.inventory.project_ids, undefined);

  ({ secret } = await call("secret_party_link", { name: NAME, party_id: ids.org, role: "owner", primary: true }));
  assert.deepEqual(
    secret.inventory.party_links.map(({ party_id, role, primary }) => ({ party_id, role, primary })),
    [{ party_id: ids.org, role: "owner", primary: true }],
  );
  await refused("secret_party_link", { name: NAME, party_id: ids.person, role: "Owner" }, -32602,
    "unknown role, expected one of `account`, `owner`, `billing`, `technical`, `security`, `contact`");
  await refused("secret_party_link", { name: NAME, party_id: ids.person, primary: "true" }, -32602,
    "`primary` must be true or false");
  await refused("secret_party_link", { name: NAME, party_id: ids.org, remove: "true" }, -32602,
    "`remove` must be true or false");
  assert.equal((await describe(NAME)).inventory.party_links.length, 1);
  ({ secret } = await call("secret_party_link", { name: NAME, party_id: ids.person }));
  assert.deepEqual(secret.inventory.party_links.map((l) => l.role).sort(), ["account", "owner"]);
  ({ secret } = await call("secret_party_link", { name: NAME, party_id: ids.org, remove: true, role: "nobody" }));
  assert.deepEqual(secret.inventory.party_links.map((l) => l.party_id), [ids.person]);
});

test("entities in their views", async () => {
  const { parties } = await call("secret_party_list", {});
  const person = parties.find((p) => p.id === ids.person);
  assert.deepEqual(Object.keys(person).sort(), ["id", "kind", "name"]);
  assert.equal(person.kind, "person");

  const { party } = await call("secret_party_create", { name: "Globex", domain: "globex.example", legal_name: "Globex Inc" });
  assert.equal(party.name, "Globex");
  assert.equal(party.kind, "organization");
  await refused("secret_party_create", { name: "Globex 2", domain: 7 }, -32602, "`domain` must be a string");
  await refused("secret_party_create", {}, -32602, "name is required");

  const { projects } = await call("secret_project_list", {});
  const hidden = projects.find((p) => p.id === ids.hidden);
  assert.deepEqual(hidden, { confidential: true, id: ids.hidden, status: "active" });
  assert.equal(projects.find((p) => p.id === ids.web).name, "Web");

  const { project } = await call("secret_project_create", { name: "Shop", party_id: ids.org, aliases: ["Shoppe"] });
  assert.equal(project.name, "Shop");
  assert.equal(project.confidential, false);
  await refused("secret_project_create", { name: "Shop 2", aliases: ["a", 1] }, -32602,
    "`aliases` must be an array of strings");

  const { spaces } = await call("secret_space_list", {});
  assert.equal(spaces.length, 1);
  assert.equal(spaces[0].space.name, undefined);
  assert.equal(spaces[0].space.confidential, true);
  assert.deepEqual(spaces[0].members, [NAME]);

  const { plan } = await call("secret_entity_merge_plan", { survivor_id: ids.web, absorbed_ids: [ids.web_old] });
  assert.equal(plan.survivor_name, "Web");
  assert.deepEqual(plan.absorbed_names, ["Web Legacy"]);
  // Only a plan: the absorbed project is still there.
  assert.ok((await call("secret_project_list", {})).projects.some((p) => p.id === ids.web_old));
  // A confidential project is only an id, in a plan and in a refusal.
  const { plan: hiddenPlan } = await call("secret_entity_merge_plan", { survivor_id: ids.hidden, absorbed_ids: [ids.web_old] });
  assert.equal(hiddenPlan.survivor_id, ids.hidden);
  assert.equal(hiddenPlan.survivor_name, "");
  assert.deepEqual(hiddenPlan.absorbed_names, [""]);
  await refused("secret_entity_merge_plan", { survivor_id: ids.web, absorbed_ids: [ids.hidden] }, -32603,
    "daemon call: daemon error [BadRequest]: invalid input: this merge involves a confidential project; ask the user " +
      "to review it from the CLI or app");
  await refused("secret_entity_merge_plan", { survivor_id: ids.web, absorbed_ids: [ids.web_old], kind: "Party" },
    -32602, 'kind must be "project" or "party"');
  await refused("secret_entity_merge_plan", { survivor_id: ids.org, absorbed_ids: [], kind: "party" }, -32602,
    "absorbed_ids must name at least one project");
});

test("no answer or error carries a value, notes, client, owner, contact details or a confidential name", () => {
  const tools = new Set(session.seen.map(([name]) => name));
  for (const tool of [
    "secret_tag", "secret_classify", "secret_edit_metadata", "secret_edit_field", "secret_set_rotation",
    "secret_set_approval", "secret_bind_project", "secret_set_inventory", "secret_record_usage", "secret_link",
    "secret_project_link", "secret_party_link", "secret_party_list", "secret_party_create", "secret_project_list",
    "secret_project_create", "secret_space_list", "secret_entity_merge_plan",
  ]) {
    assert.ok(tools.has(tool), `${tool} was not exercised`);
  }
  for (const [tool, text] of session.seen) {
    for (const f of forbidden) assert.ok(!text.includes(f), `${tool} showed ${f}: ${text}`);
  }
});
