// What the typed-value scripts share: a tresk-mcp whose whole stdio
// transcript is kept (a tee on each side of the real program, its standard
// error too), stand-in dialog programs that type what they are told, and
// the check that no line of a transcript carries a typed value.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";

import { connect as start } from "./sdk_client.mjs";

const scratch = process.env.TRESK_TEST_DIALOGS;
let serial = 0;

// A server with `env` added over the base environment. `elicit`, when
// given, answers elicitation requests and the client declares the
// capability.
export async function connect(env, elicit) {
  const dir = fs.mkdtempSync(path.join(scratch, `session-${++serial}-`));
  const toServer = path.join(dir, "in");
  const fromServer = path.join(dir, "out");
  const session = await start({
    command: "/bin/sh",
    args: ["-c", 'tee -a "$1" | "$2" | tee -a "$3"', "sh", toServer, process.env.TRESK_MCP_BIN, fromServer],
    env: { TRESK_LANG: "en", ...env },
    name: "tresk-sdk-typed-test",
    elicit,
  });
  // Every line each way, as written, and the server's log.
  session.transcript = () => ({ toServer: lines(toServer), fromServer: lines(fromServer), stderr: session.stderr() });
  return session;
}

function lines(file) {
  if (!fs.existsSync(file)) return [];
  return fs.readFileSync(file, "utf8").split("\n").filter((l) => l !== "");
}

// The forms in which a typed text could leak: as typed, as the daemon
// request carries it (base64), and JSON-escaped.
function forms(text) {
  return [text, Buffer.from(text, "utf8").toString("base64"), JSON.stringify(text).slice(1, -1)];
}

// Ends the session, so that its transcript is whole, and fails when any
// line of it or of the server's log carries one of `secrets`. The one
// exemption is the client's answer to an elicitation request: it is how
// the user's value reaches the server. Returns the exempted answers so
// that a caller can see the scan works.
export async function assertNothingLeaked(session, secrets) {
  await session.close();
  const { toServer, fromServer, stderr } = session.transcript();
  // A transcript that was never written would pass any scan.
  assert.ok(toServer.some((l) => JSON.parse(l).method === "tools/call"), "no call in the transcript");
  assert.ok(fromServer.some((l) => JSON.parse(l).result?.content !== undefined ||
    JSON.parse(l).error !== undefined), "no call's answer in the transcript");
  const asked = new Set();
  for (const line of fromServer) {
    const m = JSON.parse(line);
    if (m.method === "elicitation/create") asked.add(m.id);
  }
  const exempt = [];
  const scanned = [];
  for (const line of toServer) {
    const m = JSON.parse(line);
    if (m.method === undefined && m.result !== undefined && asked.has(m.id)) exempt.push(line);
    else scanned.push(["client", line]);
  }
  for (const line of fromServer) scanned.push(["server", line]);
  for (const line of stderr.split("\n")) scanned.push(["log", line]);
  for (const secret of secrets) {
    for (const form of forms(secret)) {
      for (const [who, line] of scanned) {
        assert.ok(!line.includes(form), `${JSON.stringify(secret)} in a ${who} line: ${line}`);
        // Re-serialised, so that an escape cannot hide a value.
        if (who !== "log") {
          assert.ok(!JSON.stringify(JSON.parse(line)).includes(form), `${JSON.stringify(secret)} in: ${line}`);
        }
      }
    }
  }
  return exempt;
}

// A stand-in `program` ("zenity" or "kdialog") that records its arguments
// and answers `answers` in turn, one a run ("CANCEL" exits 1). Its
// directory goes first on PATH.
export function standIn(program, answers) {
  const dir = fs.mkdtempSync(path.join(scratch, `${program}-`));
  fs.writeFileSync(path.join(dir, "answers"), answers.map((a) => a + "\n").join(""));
  fs.writeFileSync(path.join(dir, program), `#!/bin/sh
d=$(dirname "$0")
n=$(cat "$d/count" 2>/dev/null || echo 0); n=$((n+1)); echo $n > "$d/count"
for a in "$@"; do printf '%s\\037' "$a" >> "$d/argv"; done
printf '\\036' >> "$d/argv"
line=$(sed -n "\${n}p" "$d/answers")
[ "$line" = CANCEL ] && exit 1
printf '%s\\n' "$line"
`, { mode: 0o755 });
  return {
    dir,
    env: { PATH: `${dir}:/usr/bin:/bin`, DISPLAY: ":97" },
    runs: () => {
      if (!fs.existsSync(path.join(dir, "argv"))) return [];
      return fs.readFileSync(path.join(dir, "argv"), "utf8").split("\x1e").filter((r) => r !== "")
        .map((r) => r.split("\x1f").slice(0, -1));
    },
  };
}

// A dialog run that asked for a hidden value and showed `name`. Only the
// flags and the name are looked at: the wording of the texts is the
// dialogs' own business. zenity shows "_" doubled (its mnemonic escape).
export function assertMaskedDialogShowing(run, program, name) {
  const flags = run.filter((a) => a.startsWith("--")).map((a) => a.replace(/=.*/s, ""));
  if (program === "zenity") {
    assert.ok(flags.includes("--password") || (flags.includes("--entry") && flags.includes("--hide-text")),
      `zenity not masked: ${JSON.stringify(run)}`);
  } else {
    assert.ok(flags.includes("--password"), `kdialog not masked: ${JSON.stringify(run)}`);
  }
  assert.ok(flags.includes("--title"), JSON.stringify(run));
  const shown = [name, name.replaceAll("_", "__")];
  assert.ok(run.some((a) => shown.some((s) => a.includes(s))), `${name} not shown: ${JSON.stringify(run)}`);
}

// The vault's state as the CLI reads it from the daemon, not through MCP.
export function vaultState() {
  const out = execFileSync(process.env.TRESK_BIN, ["status"], {
    env: { HOME: process.env.TRESK_TEST_HOME, PATH: "/usr/bin:/bin", TRESK_SOCKET: process.env.TRESK_SOCKET },
    encoding: "utf8",
  });
  const m = out.match(/^state:\s+(\w+)$/m);
  assert.ok(m, out);
  return m[1];
}
