// Unlocking the vault with a passphrase the user types into a stand-in
// dialog or the client's elicitation, against the real treskd that the
// sdk_test wrapper starts. No session helper sits beside tresk-mcp, so
// every unlock asks. The vault's state is read with `tresk status`.
// Besides the variables of sdk_test.mjs it passes:
//   TRESK_TEST_DIALOGS     an empty directory for stand-ins and transcripts
//   TRESK_TEST_PASSPHRASE  the vault's passphrase
//   TRESK_BIN              the tresk CLI
import { test, after } from "node:test";
import assert from "node:assert/strict";

import { closeAll, refusal } from "./sdk_client.mjs";
import { assertMaskedDialogShowing, assertNothingLeaked, connect, standIn, vaultState } from "./typed_client.mjs";

const passphrase = process.env.TRESK_TEST_PASSPHRASE;
const wrong = "wrong horse battery staple";
const secrets = [passphrase, wrong];

after(closeAll);

async function lock() {
  const c = await connect({});
  const r = await c.client.callTool({ name: "secret_lock", arguments: {} });
  assert.deepEqual(r.content, [{ type: "text", text: "vault locked" }]);
  assert.equal(vaultState(), "locked");
}

// How each answer to the passphrase prompt ends, one server each. `answer`
// is a dialog's answer, or an elicitation result.
const cases = [
  { label: "dialog cancelled", dialog: "CANCEL", text: "user cancelled", state: "locked" },
  { label: "wrong passphrase in the dialog", dialog: wrong, error: /passphrase/i, state: "locked" },
  { label: "elicitation declined", elicit: { action: "decline" }, text: "user cancelled", state: "locked" },
  { label: "wrong passphrase through elicitation", elicit: { action: "accept", content: { value: wrong } },
    error: /passphrase/i, state: "locked" },
  { label: "right passphrase in the dialog", dialog: passphrase, text: "vault unlocked", state: "unlocked" },
  { label: "right passphrase through elicitation", elicit: { action: "accept", content: { value: passphrase } },
    text: "vault unlocked", state: "unlocked" },
];

for (const c of cases) {
  test(`unlock: ${c.label}`, async () => {
    await lock();
    const zenity = c.dialog !== undefined ? standIn("zenity", [c.dialog]) : undefined;
    const s = zenity
      ? await connect(zenity.env, () => assert.fail("no elicitation while a dialog answers"))
      : await connect({ TRESK_NO_NATIVE_PROMPT: "" }, () => c.elicit);
    const call = s.client.callTool({ name: "secret_unlock", arguments: {} });
    if (c.error) {
      const e = await refusal(call);
      assert.equal(e.code, -32603);
      assert.match(e.message, c.error);
    } else {
      assert.deepEqual((await call).content, [{ type: "text", text: c.text }]);
    }
    assert.equal(vaultState(), c.state);

    if (zenity) {
      assert.equal(zenity.runs().length, 1);
      assertMaskedDialogShowing(zenity.runs()[0], "zenity", "Vantrel");
      assert.equal(s.requests.length, 0);
    } else {
      assert.equal(s.requests.length, 1);
      assert.deepEqual(s.requests[0].params.requestedSchema.required, ["value"]);
    }
    const exempt = await assertNothingLeaked(s, secrets);
    // Only an elicitation answer may carry what the user typed, and it
    // does: the scan sees the client's side.
    const carried = c.elicit?.content?.value;
    assert.equal(exempt.filter((l) => carried !== undefined && l.includes(carried)).length, carried ? 1 : 0);
  });
}
