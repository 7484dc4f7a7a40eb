// The request-from-user tools of tresk-mcp through the official MCP SDK
// client, against the real treskd that the sdk_test wrapper starts: the user
// answers through stand-in dialog programs or through the client's
// elicitation, and no value ever comes back in a message to the client.
// Besides the variables of sdk_test.mjs it passes:
//   TRESK_TEST_DIALOGS  an empty directory for the stand-in dialog programs
import { test, after } from "node:test";
import assert from "node:assert/strict";

import { closeAll, connect as start, refusal } from "./sdk_client.mjs";
import { standIn } from "./typed_client.mjs";

const value = process.env.TRESK_TEST_VALUE;
// Every value typed in this script: none may appear in what the server sends.
const typed = [value, "elicit-user-never-shown", "https://never-shown.test", "dialog-value-never-shown",
  "dialog@never-shown.test"];

after(closeAll);

// A server with `env` added; `elicit` answers its elicitation requests
// (and declares the capability) when given.
const connect = (env, elicit) => start({ name: "tresk-sdk-prompt-test", env: { TRESK_LANG: "en", ...env }, elicit });

function noValueIn(wire) {
  for (const message of wire) {
    const line = JSON.stringify(message);
    for (const t of typed) assert.ok(!line.includes(t), `a typed value reached the client: ${line}`);
  }
}

test("elicitation: a client that declares it answers the prompt; the value goes to the daemon only", async () => {
  const c = await connect({ TRESK_NO_NATIVE_PROMPT: "" }, () => ({
    action: "accept",
    content: { value, username: "elicit-user-never-shown", url: "https://never-shown.test" },
  }));
  const result = await c.client.callTool({
    name: "secret_request_from_user",
    arguments: {
      name: "ELICIT_GITHUB_LOGIN", kind: "login", purpose: "CI deploys. Rotated yearly",
      hint: "GitHub → Settings", fields: [{ slug: "url", kind: "url" }, { slug: " URL ", kind: "text", label: "x" }],
    },
  });
  assert.deepEqual(result.structuredContent, {
    fields_stored: ["url", "username"],
    kind: "login",
    kind_promoted: false,
    missing_required: [],
    name: "ELICIT_GITHUB_LOGIN",
    note: "Stored without entering the chat transcript. Reference it as {{NAME}} and any sub-field as {{NAME.slug}}.",
    provider: "github",
    rotated: false,
    stored: true,
  });
  assert.equal(c.requests.length, 1);
  const params = c.requests[0].params;
  // What the model wrote is marked as the agent's.
  assert.equal(params.message,
    "Vantrel\nfor ELICIT_GITHUB_LOGIN\nThe agent says: \u201CCI deploys\u201D\nStored encrypted in Vantrel; the model never sees it.");
  assert.deepEqual(params.requestedSchema, {
    type: "object",
    properties: {
      value: { type: "string", title: "Password", description: "The agent says: \u201CGitHub → Settings\u201D", minLength: 1 },
      url: { type: "string", title: "Website URL", description: "Stored encrypted; the model never sees it." },
      username: { type: "string", title: "Username / email", description: "Stored encrypted; the model never sees it." },
    },
    required: ["value"],
  });
  // The server's own request ids start at 1000000.
  const sent = c.wire.find((m) => m.method === "elicitation/create");
  assert.equal(sent.id, 1000000);

  // A taken name is never overwritten by this tool.
  const again = await refusal(c.client.callTool({
    name: "secret_request_from_user", arguments: { name: "ELICIT_GITHUB_LOGIN", kind: "login" },
  }));
  assert.equal(again.code, -32603);
  assert.match(again.message, /already exists.*nothing was stored/);
  noValueIn(c.wire);
});

test("elicitation: decline stores nothing; a required value missing is an error", async () => {
  let answer = { action: "decline" };
  const c = await connect({ TRESK_NO_NATIVE_PROMPT: "1" }, () => answer);
  const declined = await c.client.callTool({
    name: "secret_request_typed_from_user", arguments: { name: "DECLINED_TOKEN", kind: "token" },
  });
  assert.deepEqual(declined.content, [{ type: "text", text: "user cancelled — nothing stored" }]);
  answer = { action: "accept", content: {} };
  const e = await refusal(c.client.callTool({
    name: "secret_request_from_user", arguments: { name: "DECLINED_TOKEN", kind: "token" },
  }));
  // Either the server finds the value missing or the client refuses its
  // own answer against the schema; nothing is stored either way.
  assert.equal(e.code, -32603);
  assert.match(e.message, /elicitation (accepted but returned no `value`|failed: )/);
  // The id moves on with each request, whatever became of the last one.
  assert.deepEqual(c.wire.filter((m) => m.method === "elicitation/create").map((m) => m.id),
    [1000000, 1000001]);
});

test("no dialog and a client without elicitation: refused, nothing stored", async () => {
  const c = await connect({ TRESK_NO_NATIVE_PROMPT: "" });
  const e = await refusal(c.client.callTool({
    name: "secret_request_from_user", arguments: { name: "NO_WAY_TOKEN", kind: "token" },
  }));
  assert.equal(e.code, -32603);
  assert.match(e.message, /cannot ask the user/);
});

test("dialogs: zenity asks each value in Spanish; the kind is promoted; the model sees no value", async () => {
  const zenity = standIn("zenity", ["dialog-value-never-shown", "dialog@never-shown.test"]);
  const c = await connect({ PATH: `${zenity.dir}:/usr/bin:/bin`, DISPLAY: ":97", TRESK_LANG: "es_ES.UTF-8" },
    () => assert.fail("no elicitation while a dialog answers"));
  const result = await c.client.callTool({
    name: "secret_request_from_user",
    arguments: { name: "DIALOG_PASS", kind: "password", purpose: "<b>Bold</b> & back\\slash", fields: [{ slug: "email", kind: "email", hint: "tu correo" }] },
  });
  assert.deepEqual(result.structuredContent.fields_stored, ["email"]);
  assert.equal(result.structuredContent.kind, "login");
  assert.equal(result.structuredContent.kind_promoted, true);
  assert.deepEqual(result.structuredContent.missing_required, ["username"]);
  assert.equal(result.structuredContent.provider, null);
  assert.match(result.structuredContent.note, /secret_add_field_from_user/);
  assert.deepEqual(zenity.runs(), [
    ["--entry", "--hide-text",
      "--text=Ingrese su Contraseña\npara DIALOG__PASS\nEl agente dice: \u201C<b>Bold</b> & back\\\\slash\u201D\nSe guarda cifrado en Vantrel; el modelo nunca lo ve.",
      "--title=Vantrel · Paso 1 de 2"],
    ["--entry", "--text=Ingrese su email (opcional — deje en blanco para omitir)\nEl agente dice: \u201Ctu correo\u201D\npara DIALOG__PASS",
      "--title=Vantrel · Paso 2 de 2"],
  ]);
  noValueIn(c.wire);
});

test("dialogs: Cancel stores nothing and asks nothing more; kdialog when zenity is absent", async () => {
  const zenity = standIn("zenity", ["CANCEL"]);
  const c = await connect({ PATH: `${zenity.dir}:/usr/bin:/bin`, DISPLAY: ":97" },
    () => assert.fail("no elicitation after a Cancel"));
  const cancelled = await c.client.callTool({
    name: "secret_request_from_user", arguments: { name: "CANCELLED_TOKEN", kind: "token" },
  });
  assert.deepEqual(cancelled.content, [{ type: "text", text: "user cancelled — nothing stored" }]);
  assert.equal(zenity.runs().length, 1);

  const kdialog = standIn("kdialog", ["kdialog-typed-value"]);
  typed.push("kdialog-typed-value");
  const k = await connect({ PATH: `${kdialog.dir}:/usr/bin:/bin`, DISPLAY: ":97" });
  const stored = await k.client.callTool({
    name: "secret_request_from_user", arguments: { name: "KDIALOG_STRIPE_KEY", kind: "generic" },
  });
  assert.equal(stored.structuredContent.stored, true);
  assert.equal(stored.structuredContent.provider, "stripe");
  assert.deepEqual(kdialog.runs(), [
    ["--password", "Enter your Value\nfor KDIALOG_STRIPE_KEY\nStored encrypted in Vantrel; the model never sees it.",
      "--title", "Vantrel"],
  ]);
  noValueIn(k.wire);
});
