// What every SDK script does with tresk-mcp: start it over stdio the way an
// agent host does, connect the official client, call tools and keep what
// the model was given, and close the session only once the server has
// exited. The sdk_test wrapper passes the variables named in sdk_test.mjs.
import assert from "node:assert/strict";

import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { ElicitRequestSchema, McpError } from "@modelcontextprotocol/sdk/types.js";

const sessions = [];

// The server's whole environment: the test's HOME and daemon, a PATH with
// no stand-ins on it, plain output; `env` is laid over it.
export function serverEnv(env = {}) {
  return {
    HOME: process.env.TRESK_TEST_HOME,
    PATH: "/usr/bin:/bin",
    TRESK_SOCKET: process.env.TRESK_SOCKET,
    NO_COLOR: "1",
    ...env,
  };
}

// Starts the server and connects a client to it.
//   env      laid over serverEnv()
//   command  what to start (tresk-mcp by default) with `args`
//   name     the client's name in `initialize`
//   elicit   when given, the client declares elicitation and `elicit`
//            answers each request (kept in `requests`)
export async function connect({ env = {}, command = process.env.TRESK_MCP_BIN, args = [], name = "tresk-sdk-test",
  elicit } = {}) {
  const transport = new StdioClientTransport({ command, args, env: serverEnv(env), stderr: "pipe" });
  // Read as it comes: a server whose log nobody reads would block on it.
  let stderr = "";
  transport.stderr.on("data", (chunk) => { stderr += chunk; });
  const exited = new Promise((resolve) => { transport.onclose = resolve; });
  const client = new Client({ name, version: "1.0.0" }, elicit ? { capabilities: { elicitation: {} } } : {});
  const errors = [];
  client.onerror = (e) => errors.push(e);
  const requests = [];
  if (elicit) {
    client.setRequestHandler(ElicitRequestSchema, async (request) => {
      requests.push(request);
      return elicit(request);
    });
  }
  await client.connect(transport);
  // Every message as it came off the wire (parsed, key order kept), before
  // the SDK's schemas rebuild it.
  const wire = [];
  const deliver = transport.onmessage;
  transport.onmessage = (message, extra) => {
    wire.push(message);
    deliver(message, extra);
  };
  // Every answer and every error text of a call made through the session.
  const seen = [];
  let closed;
  const session = {
    client,
    errors,
    requests,
    wire,
    seen,
    stderr: () => stderr,
    // Resolves once the server has exited and its output has all been read.
    close() {
      closed ??= client.close().then(() => exited);
      return closed;
    },
    async call(tool, args) {
      try {
        const result = await client.callTool({ name: tool, arguments: args });
        seen.push([tool, JSON.stringify(result)]);
        return result;
      } catch (e) {
        seen.push([tool, e.message]);
        throw e;
      }
    },
    // The structured answer of a call that succeeded; its text block is the
    // same JSON.
    async structured(tool, args) {
      const r = await session.call(tool, args);
      assert.equal(r.isError, false, `${tool}: ${JSON.stringify(r)}`);
      assert.deepEqual(JSON.parse(r.content[0].text), r.structuredContent);
      return r.structuredContent;
    },
    // The one text of a call that succeeded with no structured answer.
    async text(tool, args) {
      const r = await session.call(tool, args);
      assert.equal(r.isError, false, `${tool}: ${JSON.stringify(r)}`);
      assert.equal(r.structuredContent, undefined);
      return r.content[0].text;
    },
    // The McpError a call was refused with.
    refused: (tool, args) => refusal(session.call(tool, args), `${tool} ${JSON.stringify(args)}`),
  };
  sessions.push(session);
  return session;
}

// Closes every session still open; for `after`.
export async function closeAll() {
  for (const s of sessions) await s.close();
}

// What `promise` was rejected with; fails when it was fulfilled.
export async function rejection(promise, what = "the call") {
  try {
    await promise;
  } catch (e) {
    return e;
  }
  assert.fail(`${what} should have failed`);
}

// The McpError `promise` was rejected with: a JSON-RPC error from the server.
export async function refusal(promise, what = "the call") {
  const e = await rejection(promise, what);
  assert.ok(e instanceof McpError, `${what}: ${e}`);
  return e;
}
