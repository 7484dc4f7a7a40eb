// tresk-mcp driven by the official MCP TypeScript SDK client over stdio,
// as an agent host drives it. Run by the sdk_test C++ wrapper, which starts a
// real treskd with an unlocked vault and passes:
//   TRESK_MCP_BIN     the program under test
//   TRESK_SOCKET      the daemon's socket
//   TRESK_TEST_HOME   a HOME for the server
//   TRESK_TEST_VALUE  a stored value that must never come back
import { test } from "node:test";
import assert from "node:assert/strict";
import net from "node:net";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

import { connect as start, refusal, rejection } from "./sdk_client.mjs";

const socket = process.env.TRESK_SOCKET;
const storedValue = process.env.TRESK_TEST_VALUE;

const connect = (socketPath) => start({ env: { TRESK_SOCKET: socketPath } });

test("initialize: the server's version, instructions and capabilities", async () => {
  const session = await connect(socket);
  const { client, errors } = session;
  assert.deepEqual(client.getServerVersion(), { name: "vantrel", title: "Vantrel", version: "1.8.0" });
  assert.deepEqual(client.getServerCapabilities(), { tools: { listChanged: false } });
  assert.match(client.getInstructions(), /^Manage secrets safely\. BEFORE asking the user/);
  await session.close();
  assert.deepEqual(errors, []);
});

test("tools/list: 40 tools, schemas byte for byte", async () => {
  const session = await connect(socket);
  const { client, wire } = session;
  const { tools: parsed } = await client.listTools();
  const tools = wire.at(-1).result.tools;
  // What the SDK hands its user is the same data.
  assert.deepEqual(parsed.map((t) => t.inputSchema), tools.map((t) => t.inputSchema));
  assert.equal(tools.length, 40);
  assert.equal(tools[0].name, "secret_status");
  assert.equal(tools[39].name, "secret_party_list");
  assert.equal(new Set(tools.map((t) => t.name)).size, 40);
  const byName = Object.fromEntries(tools.map((t) => [t.name, t]));
  assert.equal(
    JSON.stringify(byName.secret_audit_log.inputSchema),
    '{"additionalProperties":false,"properties":{"limit":{"default":50,"maximum":1000,"minimum":1,"type":"integer"}},"type":"object"}',
  );
  assert.equal(
    JSON.stringify(byName.secret_set_approval.inputSchema),
    '{"additionalProperties":false,"properties":{"mode":{"description":"Desired policy (tighten-only for the model).",' +
      '"enum":["always","ask","never"],"type":"string"},"name":{"type":"string"}},"required":["name","mode"],"type":"object"}',
  );
  assert.equal(
    JSON.stringify(byName.secret_lock),
    '{"annotations":{"destructiveHint":false,"readOnlyHint":false,"title":"Lock the vault"},' +
      '"description":"Lock the vault (forget the KEK until next unlock).",' +
      '"inputSchema":{"additionalProperties":false,"properties":{},"type":"object"},"name":"secret_lock","title":"Lock the vault"}',
  );
  assert.equal(byName.secret_request_from_user.description, byName.secret_request_typed_from_user.description);
  await session.close();
});

test("tools/call: read tools against the real daemon, no value in any result", async () => {
  const session = await connect(socket);
  const { client, errors } = session;
  const status = await client.callTool({ name: "secret_status" });
  assert.equal(status.isError, false);
  assert.equal(status.structuredContent.unlocked, true);
  assert.equal(status.structuredContent.protocol_version, 13);
  assert.deepEqual(JSON.parse(status.content[0].text), status.structuredContent);

  const list = await client.callTool({ name: "secret_list", arguments: {} });
  const names = list.structuredContent.secrets.map((s) => s.name);
  assert.deepEqual(names, ["SDK_LOGIN"]);
  const describe = await client.callTool({ name: "secret_describe", arguments: { name: "SDK_LOGIN" } });
  assert.deepEqual(describe.structuredContent.template.missing_required, []);
  assert.equal(describe.structuredContent.secret.kind, "login");
  for (const r of [status, list, describe]) assert.ok(!JSON.stringify(r).includes(storedValue));
  await session.close();
  assert.deepEqual(errors, []);
});

test("errors: JSON-RPC errors surface as McpError with the server's code and text", async () => {
  const session = await connect(socket);
  const { client } = session;
  const unknown = await refusal(client.callTool({ name: "secret_nope", arguments: {} }));
  assert.equal(unknown.code, -32602);
  assert.match(unknown.message, /unknown tool: secret_nope/);

  const missing = await refusal(client.callTool({ name: "secret_describe", arguments: { name: "NOPE" } }));
  assert.equal(missing.code, -32603);
  assert.match(missing.message, /daemon call: daemon error \[NotFound\]: /);

  const badArgs = await refusal(client.callTool({ name: "secret_list", arguments: { env: "qa" } }));
  assert.equal(badArgs.code, -32602);
  // The refused value is never repeated back.
  assert.match(badArgs.message, /unknown variant, expected one of `dev`, `staging`, `prod`$/);

  await session.close();
});

test("a slow call: ping is answered meanwhile, and cancelling it leaves the session working", async () => {
  // A daemon socket that takes the request and never answers.
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "tresk-sdk-"));
  const silentPath = path.join(dir, "silent.sock");
  const held = [];
  const server = net.createServer((conn) => held.push(conn));
  await new Promise((resolve) => server.listen(silentPath, resolve));
  try {
    const session = await connect(silentPath);
    const { client, errors } = session;
    const abort = new AbortController();
    const slow = client.callTool({ name: "secret_status" }, undefined, { signal: abort.signal, timeout: 600000 });
    await client.ping();
    await client.ping();
    abort.abort("no longer needed");
    const cancelled = await rejection(slow);
    assert.ok(cancelled);
    // The session goes on: no stray reply for the cancelled call, and the
    // next requests are answered.
    await client.ping();
    const { tools } = await client.listTools();
    assert.equal(tools.length, 40);
    await session.close();
    assert.deepEqual(errors, []);
  } finally {
    for (const c of held) c.destroy();
    server.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
