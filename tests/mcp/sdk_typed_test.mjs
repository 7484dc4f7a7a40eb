// Rotation, field capture and one-time-code seeds typed by the user into
// stand-in dialogs or the client's elicitation, against the real treskd
// that the sdk_test wrapper starts with ROTATE_ME, ROTATE_KEEP,
// ROTATE_ELICIT, FIELD_HOME and OTP_HOME stored. What was stored is read
// back by the wrapper through the daemon; here the call's results, the
// dialogs' arguments and the transcripts are checked.
// Besides the variables of sdk_test.mjs it passes:
//   TRESK_TEST_DIALOGS  an empty directory for stand-ins and transcripts
//   TRESK_TEST_TYPED    a JSON object naming the values to type
import { test, after } from "node:test";
import assert from "node:assert/strict";

import { closeAll, refusal } from "./sdk_client.mjs";
import { assertMaskedDialogShowing, assertNothingLeaked, connect, standIn } from "./typed_client.mjs";

const typed = JSON.parse(process.env.TRESK_TEST_TYPED);
// Everything typed here, and the values stored before; none may reach the
// client or the server's log.
const secrets = [...Object.values(typed), ...JSON.parse(process.env.TRESK_TEST_STORED)];

after(closeAll);

test("rotate: the value typed in the dialog replaces the old one; cancel and an unknown name store nothing", async () => {
  const zenity = standIn("zenity", [typed.rotated, "CANCEL", typed.unused]);
  const c = await connect(zenity.env, () => assert.fail("no elicitation while a dialog answers"));

  const rotated = await c.client.callTool({ name: "secret_rotate", arguments: { name: "ROTATE_ME", purpose: "yearly" } });
  assert.deepEqual(rotated.structuredContent, { name: "ROTATE_ME", rotated: true });
  assert.equal(rotated.isError, false);

  const cancelled = await c.client.callTool({ name: "secret_rotate", arguments: { name: "ROTATE_KEEP" } });
  assert.deepEqual(cancelled.content, [{ type: "text", text: "user cancelled — secret NOT rotated" }]);
  assert.equal(cancelled.structuredContent, undefined);

  // Nothing is checked before the prompt; the daemon's refusal comes after.
  const unknown = await refusal(c.client.callTool({ name: "secret_rotate", arguments: { name: "NO_SUCH_SECRET" } }));
  assert.equal(unknown.code, -32603);
  assert.match(unknown.message, /NO_SUCH_SECRET/);

  const runs = zenity.runs();
  assert.equal(runs.length, 3);
  assertMaskedDialogShowing(runs[0], "zenity", "ROTATE_ME");
  assertMaskedDialogShowing(runs[1], "zenity", "ROTATE_KEEP");
  assert.deepEqual(await assertNothingLeaked(c, secrets), []);
});

test("rotate through elicitation: the value reaches the server only in the client's answer", async () => {
  let answer = { action: "accept", content: { value: typed.elicited } };
  const c = await connect({ TRESK_NO_NATIVE_PROMPT: "" }, () => answer);
  const rotated = await c.client.callTool({ name: "secret_rotate", arguments: { name: "ROTATE_ELICIT" } });
  assert.deepEqual(rotated.structuredContent, { name: "ROTATE_ELICIT", rotated: true });
  assert.equal(c.requests.length, 1);
  const { message, requestedSchema } = c.requests[0].params;
  assert.match(message, /ROTATE_ELICIT/);
  assert.deepEqual(requestedSchema.required, ["value"]);
  assert.equal(requestedSchema.properties.value.type, "string");
  assert.equal(requestedSchema.properties.value.format, undefined);

  answer = { action: "decline" };
  const declined = await c.client.callTool({ name: "secret_rotate", arguments: { name: "ROTATE_KEEP" } });
  assert.deepEqual(declined.content, [{ type: "text", text: "user cancelled — secret NOT rotated" }]);
  answer = { action: "cancel" };
  const cancelled = await c.client.callTool({ name: "secret_rotate", arguments: { name: "ROTATE_KEEP" } });
  assert.deepEqual(cancelled.content, [{ type: "text", text: "user cancelled — secret NOT rotated" }]);

  // The scan does read what the client sent: the one answer that carries
  // the value is there, and only it is let through.
  const exempt = await assertNothingLeaked(c, secrets);
  assert.equal(exempt.filter((l) => l.includes(typed.elicited)).length, 1);
});

test("field capture: the typed field is stored under the vault's name for it; bad names, taken fields and unknown secrets are refused unasked", async () => {
  const zenity = standIn("zenity", [typed.url, "CANCEL", typed.unused]);
  const c = await connect(zenity.env);

  const stored = await c.client.callTool({
    name: "secret_add_field_from_user",
    arguments: { name: "FIELD_HOME", field: "URL", kind: "url", label: "Sign-in page" },
  });
  assert.equal(stored.structuredContent.stored, true);
  const fields = stored.structuredContent.secret.fields.map((f) => [f.name, f.kind, f.label]);
  assert.deepEqual(fields.filter(([name]) => name.toLowerCase() === "url"), [["url", "url", "Sign-in page"]]);
  assertMaskedDialogShowing(zenity.runs()[0], "zenity", "FIELD_HOME");

  // Refused before any dialog: a name the vault would refuse after the
  // user had typed the value.
  for (const field of ["value", "Value", " VALUE ", "two words", "", "9lives"]) {
    const e = await refusal(c.client.callTool({
      name: "secret_add_field_from_user", arguments: { name: "FIELD_HOME", field, kind: "password" },
    }));
    assert.equal(e.code, -32602, `${JSON.stringify(field)}: ${e.message}`);
    assert.match(e.message, /invalid field/);
  }
  assert.equal(zenity.runs().length, 1);

  const cancelled = await c.client.callTool({
    name: "secret_add_field_from_user", arguments: { name: "FIELD_HOME", field: "pin", kind: "password" },
  });
  assert.deepEqual(cancelled.content, [{ type: "text", text: "user cancelled — nothing stored" }]);

  const unknown = await refusal(c.client.callTool({
    name: "secret_add_field_from_user", arguments: { name: "NO_SUCH_SECRET", field: "pin", kind: "password" },
  }));
  assert.equal(unknown.code, -32603);
  assert.match(unknown.message, /NO_SUCH_SECRET/);
  // A field that already has a value is not replaced, and nobody is asked.
  const taken = await refusal(c.client.callTool({
    name: "secret_add_field_from_user", arguments: { name: "FIELD_HOME", field: "Url", kind: "url" },
  }));
  assert.equal(taken.code, -32602);
  assert.match(taken.message, /: 'FIELD_HOME' already has a field 'url' — nothing was asked or stored/);
  assert.equal(zenity.runs().length, 2);

  const described = await c.client.callTool({ name: "secret_describe", arguments: { name: "FIELD_HOME" } });
  assert.deepEqual(described.structuredContent.secret.fields.map((f) => f.name), ["url"]);
  assert.deepEqual(await assertNothingLeaked(c, secrets), []);
});

test("one-time codes: a pasted seed is stored as a live field; a bad seed and a cancel store nothing", async () => {
  const kdialog = standIn("kdialog", [typed.seed, typed.bad_seed, "CANCEL"]);
  const c = await connect(kdialog.env);

  const stored = await c.client.callTool({ name: "secret_request_otp_from_user", arguments: { name: "OTP_HOME" } });
  assert.equal(stored.structuredContent.stored, true);
  assert.equal(stored.structuredContent.field, "otp");
  assert.equal(stored.structuredContent.note,
    "Reference {{NAME.otp}} to inject a live code — the model never sees the seed or the code.");
  assert.deepEqual(stored.structuredContent.secret.fields.map((f) => [f.name, f.kind]), [["otp", "totp"]]);
  assertMaskedDialogShowing(kdialog.runs()[0], "kdialog", "OTP_HOME");

  const bad = await refusal(c.client.callTool({
    name: "secret_request_otp_from_user", arguments: { name: "OTP_HOME", field: "Backup" },
  }));
  assert.equal(bad.code, -32603);
  assert.match(bad.message, /OTP/);

  const cancelled = await c.client.callTool({
    name: "secret_request_otp_from_user", arguments: { name: "OTP_HOME", field: "spare" },
  });
  assert.deepEqual(cancelled.content, [{ type: "text", text: "user cancelled — nothing stored" }]);

  await refusal(c.client.callTool({ name: "secret_request_otp_from_user", arguments: { name: "OTP_HOME", field: "value" } }));
  assert.equal(kdialog.runs().length, 3);
  assert.deepEqual(await assertNothingLeaked(c, [...secrets, typed.seed.replaceAll(" ", "").toUpperCase()]), []);
});
