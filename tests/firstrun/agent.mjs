// An agent host in a few lines: it starts tresk-mcp the way an MCP client
// does (over stdio, with the user's environment) and asks which secrets it
// may use. It is shown names, kinds and purposes; never a value.
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const transport = new StdioClientTransport({ command: "tresk-mcp", env: process.env, stderr: "pipe" });
const client = new Client({ name: "first-run-agent", version: "1.0.0" });
await client.connect(transport);
const list = await client.callTool({ name: "secret_list", arguments: {} });
if (list.isError) {
  console.error(list.content.map((c) => c.text).join("\n"));
  process.exit(1);
}
const { secrets } = list.structuredContent;
console.log(`${client.getServerVersion().title} lists ${secrets.length} secrets for the agent:`);
for (const s of secrets) console.log(`  ${s.name.padEnd(16)} ${s.kind.padEnd(8)} ${s.purpose ?? ""}`.trimEnd());
await client.close();
