// tresk-mcp line by line: what a strict client never sends (batches, blank
// lines, ids of every JSON type, bytes that are not UTF-8, oversized lines),
// the command line, and tool calls against a real treskd and without one.

#include <sys/stat.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "daemon/vault_daemon.hpp"
#include "mcp/mcp_process.hpp"
#include "tresk/mcp/daemon_client.hpp"
#include "tresk/mcp/reference.hpp"
#include "tresk/mcp/value.hpp"
#include "tresk/base/testing/child_process.hpp"

namespace tresk::testing::e2e {
namespace {

namespace fs = std::filesystem;
using base::testing::process_ended;
using mcp::Value;

// An environment with its own HOME and a socket where nothing listens.
struct Sandbox {
  // mkdtemp writes the final name into tmpl, hence the writable array. A constructor cannot use
  // ASSERT macros, so failure aborts. The home directory starts without a .tresk directory, so a
  // program run in it finds no vault there.
  Sandbox() {
    char tmpl[] = "/tmp/tresk-mcp-box-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) std::abort();
    root = tmpl;
    fs::create_directories(root / "home");
  }
  // The error_code form keeps a failed removal from throwing out of the destructor. Tests declare
  // the box before the McpProcess, so the process is ended before its directory goes.
  ~Sandbox() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  // This is the program's whole environment; nothing is inherited from the test runner. Tests that
  // want a daemon which accepts and stays silent put one at this same socket path. The log
  // settings matter to the tests that search standard error for messages.
  std::map<std::string, std::string> env() const {
    return {{"HOME", (root / "home").string()},
            {"PATH", "/usr/local/bin:/usr/bin:/bin"},
            {"TRESK_SOCKET", (root / "nothing.sock").string()},
            {"TRESK_LOG", "debug"},
            {"NO_COLOR", "1"}};
  }
  fs::path root;
};

// Records a failure and hands back a null value instead of stopping, because ASSERT macros cannot
// be used in a function that returns something.
Value parsed(const std::optional<std::string>& line) {
  EXPECT_TRUE(line) << "no reply";
  if (!line) return {};
  auto v = mcp::parse(*line);
  EXPECT_TRUE(v) << *line;
  return v ? *v : Value();
}

// Sends every line, then a closing ping, and returns the replies that came
// before the closing ping's.
std::vector<std::string> replies_to(McpProcess& mcp, const std::vector<std::string>& lines) {
  // Lines go out through write_raw with just a line feed added, so blank lines, stray carriage
  // returns and bad bytes reach the server unchanged.
  for (const auto& l : lines) EXPECT_TRUE(mcp.write_raw(l + "\n"));
  EXPECT_TRUE(mcp.send(R"({"id":"end","method":"ping"})"));
  std::vector<std::string> out;
  // The closing ping is recognised by its exact text, so no other line in a test may use the id
  // "end". Its arrival also shows that the session outlived the lines before it.
  while (auto line = mcp.next_line()) {
    if (*line == R"({"id":"end","jsonrpc":"2.0","result":{}})") return out;
    out.push_back(*line);
  }
  // Reached at the end of output or when no line came within the default deadline of next_line.
  // The replies collected so far are still returned, so the caller's comparison shows how far the
  // server got.
  ADD_FAILURE() << "the closing ping was never answered";
  return out;
}

TEST(McpLines, EveryIdComesBackAsItWasSent) {
  Sandbox box;
  McpProcess mcp(box.env());
  // A null id is still an id and gets a reply, unlike a missing one. 18446744073709551615 is the
  // largest unsigned 64-bit number: it would come back changed if it passed through a signed
  // integer or a double.
  const std::vector<std::string> ids = {"1", "null", R"("abc")", "-7", "1.5", R"({"a":[1]})", "[true]",
                                        "18446744073709551615", R"("")"};
  std::vector<std::string> lines, expected;
  for (const auto& id : ids) {
    lines.push_back(R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"ping"})");
    // Replies carry their members in alphabetical order without spaces, so whole lines can be
    // compared: the id -7 must give {"id":-7,"jsonrpc":"2.0","result":{}}.
    expected.push_back(R"({"id":)" + id + R"(,"jsonrpc":"2.0","result":{}})");
  }
  EXPECT_EQ(replies_to(mcp, lines), expected);
  // The end of input is the server's signal to finish, and an orderly finish has status 0.
  mcp.close_input();
  EXPECT_EQ(mcp.wait(), 0);
}

TEST(McpLines, WhatIsNoRequestGetsNoReply) {
  Sandbox box;
  McpProcess mcp(box.env());
  // The ids 9, 10 and 11 stand inside lines that are not one single request object, so they earn
  // no reply, not even an error. The tools/call has a valid form but no id, which makes it a
  // notification.
  const std::vector<std::string> lines = {
      "",
      " \t ",
      R"([{"id":9,"method":"ping"}])",                      // a batch
      R"({"id":10,"method":"ping"}{"id":11,"method":"ping"})",  // two values
      R"({"method":"tools/call","params":{"name":"secret_status"}})",  // no id
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
      R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":99}})",
      R"(42)",
      "{\"id\":",  // cut short
      "\xff\xfe",  // not UTF-8, no id to answer
  };
  EXPECT_EQ(replies_to(mcp, lines), std::vector<std::string>{});
  mcp.close_input();
  EXPECT_EQ(mcp.wait(), 0);
  // Standard error is read after the process has ended, so everything it logged is in the file.
  const std::string err = mcp.stderr_text();
  EXPECT_NE(err.find("malformed JSON on stdin"), std::string::npos) << err;
  EXPECT_NE(err.find("notification received method=notifications/initialized"), std::string::npos) << err;
}

TEST(McpLines, MethodsAnswerInOrderAtAnyTime) {
  Sandbox box;
  McpProcess mcp(box.env());
  // No initialize comes first, and the ping after shutdown must still be answered: shutdown gets a
  // null result but does not end the session. A missing method (id 3) and one that is not text (id
  // 5) both count as an empty name. The last line ends in a carriage return, which must not spoil
  // it.
  const auto r = replies_to(mcp, {
                                     R"({"id":1,"method":"shutdown"})",
                                     R"({"id":2,"method":"ping"})",
                                     R"({"id":3})",
                                     R"({"id":4,"method":"resources/list"})",
                                     R"({"id":5,"method":7})",
                                     "{\"id\":6,\"method\":\"ping\"}\r",
                                 });
  EXPECT_EQ(r, (std::vector<std::string>{
                   R"({"id":1,"jsonrpc":"2.0","result":null})",
                   R"({"id":2,"jsonrpc":"2.0","result":{}})",
                   R"({"error":{"code":-32601,"message":"method not found: "},"id":3,"jsonrpc":"2.0"})",
                   R"({"error":{"code":-32601,"message":"method not found: resources/list"},"id":4,"jsonrpc":"2.0"})",
                   R"({"error":{"code":-32601,"message":"method not found: "},"id":5,"jsonrpc":"2.0"})",
                   R"({"id":6,"jsonrpc":"2.0","result":{}})",
               }));
}

TEST(McpLines, UnreadableLinesAreAnsweredWhereTheyHaveAnIdAndTheSessionGoesOn) {
  Sandbox box;
  McpProcess mcp(box.env());
  // 5 MiB is 5242880 bytes, over the limit of 4194304 named in the expected message, so a line
  // holding this padding is refused whatever else it says.
  const std::string huge(5 * 1024 * 1024, 'x');
  // The two oversized lines differ in where the id stands. Before the padding it is found and the
  // refusal can be addressed to "big"; after the padding it is not, so id 5 gets no reply. The
  // first line holds a raw 0xff byte, which an ordinary string literal with an escape can produce
  // and a raw literal cannot.
  const auto r = replies_to(mcp, {
                                     "{\"id\":17,\"method\":\"ping\",\"x\":\"\xff\"}",
                                     R"({"jsonrpc":"2.0","id":"big","method":"tools/call","params":{"pad":")" +
                                         huge + "\"}}",
                                     R"({"pad":")" + huge + R"(","id":5})",
                                     R"({"id":18,"method":"ping"})",
                                 });
  EXPECT_EQ(r, (std::vector<std::string>{
                   R"({"error":{"code":-32600,"message":"invalid request: message is not valid UTF-8"},"id":17,"jsonrpc":"2.0"})",
                   R"({"error":{"code":-32600,"message":"invalid request: message longer than 4194304 bytes"},"id":"big","jsonrpc":"2.0"})",
                   R"({"id":18,"jsonrpc":"2.0","result":{}})",
               }));
  EXPECT_NE(mcp.stderr_text().find("malformed message on stdin"), std::string::npos);
  mcp.close_input();
  EXPECT_EQ(mcp.wait(), 0);
}

TEST(McpLines, InitializeAndToolsList) {
  Sandbox box;
  McpProcess mcp(box.env());
  // The client asks for a later protocol version than the one expected below: the server names the
  // version it speaks and does not echo the request.
  ASSERT_TRUE(mcp.send(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})"));
  const Value init = parsed(mcp.next_line());
  const Value* result = init.find("result");
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(*result->find("protocolVersion"), Value("2025-06-18"));
  EXPECT_EQ(mcp::to_compact(*result->find("capabilities")), R"({"tools":{"listChanged":false}})");
  // The version here is also spelled out in the command line tests, so a new version number has to
  // be changed in those places too.
  EXPECT_EQ(mcp::to_compact(*result->find("serverInfo")), R"({"name":"vantrel","title":"Vantrel","version":"1.8.0"})");
  EXPECT_TRUE(result->find("instructions")->as_string()->starts_with("Manage secrets safely."));

  // The cursor is ignored: the whole list comes in one reply.
  ASSERT_TRUE(mcp.send(R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{"cursor":"x"}})"));
  const Value list = parsed(mcp.next_line());
  const auto* tools = list.find("result")->find("tools")->as_array();
  ASSERT_NE(tools, nullptr);
  // Adding or removing a tool changes this count. The check is an ASSERT because the next ones
  // read the first element.
  ASSERT_EQ(tools->size(), 40u);
  EXPECT_EQ(*tools->front().find("name"), Value("secret_status"));
  // Compares the full definition as text, so a change to the description, the hints or the schema
  // of this tool shows up here.
  EXPECT_EQ(mcp::to_compact(tools->front()),
            R"({"annotations":{"destructiveHint":false,"readOnlyHint":true,"title":"Vault status"},)"
            R"("description":"Check whether the Vantrel vault is currently unlocked. Returns vault path and unlock )"
            R"(state. Call this first if unsure.","inputSchema":{"additionalProperties":false,"properties":{},)"
            R"("type":"object"},"name":"secret_status","title":"Vault status"})");
}

// ---- the command line ------------------------------------------------------

TEST(McpCommandLine, FlagsPrintAndExit) {
  Sandbox box;
  {
    // The further argument is ignored once the version is asked for. Standard input stays open in
    // these flag cases, so the exit cannot come from the end of input.
    McpProcess mcp(box.env(), {"--version", "extra"});
    EXPECT_EQ(mcp.rest_of_output(), "vantrel 1.8.0\n");
    EXPECT_EQ(mcp.wait(), 0);
  }
  {
    McpProcess mcp(box.env(), {"-h"});
    const std::string help = mcp.rest_of_output();
    // Only the start and the end of the help are fixed; the text between them may change freely.
    EXPECT_TRUE(help.starts_with("vantrel 1.8.0\n\nMCP stdio server for Vantrel."));
    EXPECT_TRUE(help.ends_with("  --dump-tools-md  Print docs/mcp-api.md content generated from the tool definitions.\n"));
    EXPECT_EQ(mcp.wait(), 0);
  }
  {
    McpProcess mcp(box.env(), {"--dump-tools-md"});
    // The output is read to its end before waiting for the exit. A document larger than the pipe's
    // buffer would otherwise block the program while the test waited for it.
    EXPECT_EQ(mcp.rest_of_output(), mcp::reference_document());
    EXPECT_EQ(mcp.wait(), 0);
  }
  {
    McpProcess mcp(box.env(), {"-v"});
    EXPECT_EQ(mcp.rest_of_output(), "");
    // A wrong argument has its own status, 2, and its message goes to standard error, because
    // standard output belongs to the protocol.
    EXPECT_EQ(mcp.wait(), 2);
    EXPECT_EQ(mcp.stderr_text(), "vantrel: unknown argument: -v\n");
  }
  {
    // End of input at once: nothing written, success.
    McpProcess mcp(box.env());
    mcp.close_input();
    EXPECT_EQ(mcp.rest_of_output(), "");
    EXPECT_EQ(mcp.wait(), 0);
  }
}

// ---- tool calls ------------------------------------------------------------

std::string call_line(int id, std::string_view tool, std::string_view arguments = {}) {
  // Builds the line without its line feed, which send adds. Neither text is escaped, and arguments
  // must already be valid JSON. With id 1 and secret_status alone, the params end as
  // {"name":"secret_status"}: empty arguments leave the member out instead of sending an empty
  // object.
  std::string line = R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":{"name":")" +
                     std::string(tool) + "\"";
  if (!arguments.empty()) line += ",\"arguments\":" + std::string(arguments);
  return line + "}}";
}

// Joins a real daemon, which the base class provides with its vault, to a tresk-mcp pointed at
// that daemon's socket. The helpers check the outer shape of a reply, so a test can go straight to
// the part it is about.
class McpDaemonTest : public VaultDaemonTest {
 protected:
  std::map<std::string, std::string> mcp_env() const {
    auto env = d_.base_env();
    env["TRESK_SOCKET"] = d_.socket_path().string();
    return env;
  }
  // Meant for one call at a time: the next line of output is taken as the reply, and the id check
  // catches an answer left over from another call.
  Value call_tool(McpProcess& mcp, int id, std::string_view tool, std::string_view arguments = {}) {
    EXPECT_TRUE(mcp.send(call_line(id, tool, arguments)));
    Value reply = parsed(mcp.next_line());
    EXPECT_EQ(*reply.find("id"), Value(id));
    return reply;
  }
  // Returns a reference into the reply, so the reply has to live as long as the result is used.
  // Where a test passes a temporary, it copies the result into a Value within the same statement.
  // The static null value gives the failing path something lasting to refer to.
  static const Value& structured(const Value& reply) {
    static const Value none;
    const Value* r = reply.find("result");
    if (r == nullptr || r->find("structuredContent") == nullptr) {
      ADD_FAILURE() << mcp::to_compact(reply);
      return none;
    }
    EXPECT_EQ(*r->find("isError"), Value(false));
    return *r->find("structuredContent");
  }
  // Returns a copy, so it may be called on a temporary reply. It expects -32603, the JSON-RPC code
  // for an internal error, and so does not suit the -32602 that an unknown tool gets.
  static std::string error_message(const Value& reply) {
    const Value* e = reply.find("error");
    if (e == nullptr) {
      ADD_FAILURE() << "not an error: " << mcp::to_compact(reply);
      return {};
    }
    EXPECT_EQ(*e->find("code"), Value(-32603));
    return *e->find("message")->as_string();
  }
};

TEST_F(McpDaemonTest, StatusListAndDescribeThroughTheDaemon) {
  add("STRIPE_KEY", "sk_live_do_not_leak");
  {
    // Notes and inventory are written straight to the daemon in the role of the command line, to
    // give the listing something it must hold back from the agent.
    method::UpdateMetadata m;
    m.name = "STRIPE_KEY";
    m.notes = "private notes";
    m.role = CallerRole::Cli;
    ASSERT_TRUE(call(std::move(m)));
    method::SecretSetInventory inv;
    inv.name = "STRIPE_KEY";
    inv.patch.provider = "stripe";
    inv.patch.client = "Acme";
    inv.role = CallerRole::Cli;
    ASSERT_TRUE(call(std::move(inv)));
  }
  add("DB", "pw", proto::SecretKind::Database);
  // Username and port are filled in but host is not, which is what the describe call further down
  // has to report as missing.
  add_field("DB", "username", proto::FieldKind::Text, "admin");
  add_field("DB", "port", proto::FieldKind::Text, "5432");

  McpProcess mcp(mcp_env());
  const Value status = structured(call_tool(mcp, 1, "secret_status"));
  EXPECT_EQ(*status.find("unlocked"), Value(true));
  EXPECT_EQ(*status.find("protocol_version"), Value(13));
  EXPECT_EQ(*status.find("vault_path"), Value(d_.vault_path().string()));

  // No arguments at all: the SDK leaves the member out.
  const Value list_reply = call_tool(mcp, 2, "secret_list");
  // The search covers the whole reply, so a leak in the text content counts as much as one in the
  // structured part.
  const std::string text = mcp::to_compact(list_reply);
  EXPECT_EQ(text.find("sk_live_do_not_leak"), std::string::npos);
  EXPECT_EQ(text.find("private notes"), std::string::npos);
  EXPECT_EQ(text.find("Acme"), std::string::npos);
  const auto* secrets = structured(list_reply).find("secrets")->as_array();
  ASSERT_NE(secrets, nullptr);
  ASSERT_EQ(secrets->size(), 2u);
  for (const auto& s : *secrets) {
    // Entries are picked by name, so the test does not depend on the order of the listing.
    if (*s.find("name") != Value("STRIPE_KEY")) continue;
    // The notes member is there but null, while the inventory keeps the provider and drops the
    // client altogether.
    EXPECT_EQ(*s.find("notes"), Value());
    EXPECT_EQ(mcp::to_compact(*s.find("inventory")), R"({"provider":"stripe"})");
  }
  // The text content is the same value, pretty.
  const Value& first = list_reply.find("result")->find("content")->as_array()->front();
  // Both forms must say the same, so a client that reads only the text misses nothing.
  EXPECT_EQ(*first.find("text"), Value(mcp::to_pretty(structured(list_reply))));

  // The provider was stored as stripe and is asked for as STRIPE, so the filter has to disregard
  // case. DB has no provider and falls away, leaving one entry.
  const Value filtered = structured(call_tool(mcp, 3, "secret_list", R"({"provider":"STRIPE"})"));
  ASSERT_EQ(filtered.find("secrets")->as_array()->size(), 1u);

  const Value describe = structured(call_tool(mcp, 4, "secret_describe", R"({"name":"DB"})"));
  const Value* tmpl = describe.find("template");
  ASSERT_NE(tmpl, nullptr);
  EXPECT_EQ(mcp::to_compact(*tmpl->find("missing_required")), R"(["host"])");
  EXPECT_EQ(*tmpl->find("title"), Value("Database"));
  EXPECT_EQ(*tmpl->find("primary_label"), Value("Password"));
  EXPECT_EQ(mcp::to_compact(tmpl->find("fields")->as_array()->front()),
            R"({"kind":"text","label":"Username / email","optional":false,"present":true,"slug":"username"})");
  EXPECT_NE(describe.find("stats")->find("last_7d"), nullptr);

  // Searching backwards from position 0 can match only at the start, so this tests for a prefix
  // and gives 0 when it is there. The rest of the daemon's wording is left open.
  EXPECT_EQ(error_message(call_tool(mcp, 5, "secret_describe", R"({"name":"NOPE"})")).rfind(
                "daemon call: daemon error [NotFound]: ", 0),
            0u);
  // The vault is locked behind the back of the running tresk-mcp, whose next call must report that
  // and not serve the list it fetched earlier.
  ASSERT_TRUE(call(method::Lock{}));
  EXPECT_EQ(error_message(call_tool(mcp, 6, "secret_list", "{}")).rfind("daemon call: daemon error [Locked]: ", 0), 0u);
  mcp.close_input();
  EXPECT_EQ(mcp.wait(), 0);
}

// However a call is written, the same call gets the same answer: the forms
// read straight from the line and those read as any other message.
TEST_F(McpDaemonTest, ACallIsAnsweredAlikeInEveryFormOfItsLine) {
  add("DB", "pw", proto::SecretKind::Database);
  McpProcess mcp(mcp_env());
  const std::string params_status = R"("params":{"name":"secret_status"})";
  // The first text of a pair is the id as it must appear in the reply. The forms vary member
  // order, spaces, null and empty arguments, and the kind of id. Where the id is given twice, 3
  // and then 7, the last one counts.
  const std::vector<std::pair<std::string, std::string>> forms = {
      {"7", R"({"jsonrpc":"2.0","id":7,"method":"tools/call",)" + params_status + "}"},
      {"7", R"({"method":"tools/call",)" + params_status + R"(,"jsonrpc":"2.0","id":7})"},
      {R"("s-1")", R"({"id":"s-1","method":"tools/call","params":{"arguments":null,"name":"secret_status"}})"},
      {"7", R"({"jsonrpc": "2.0", "id": 7, "method": "tools/call", "params": {"name": "secret_status"}})"},
      {"7", R"({"id":7,"method":"tools/call","params":{"name":"secret_status","arguments":{}}})"},
      {"7", R"({"id":3,"id":7,"method":"tools/call",)" + params_status + "}"},
      {"-7", R"({"id":-7,"method":"tools/call",)" + params_status + "}"},
      {R"("é")", R"({"id":"é","method":"tools/call",)" + params_status + "}"},
  };
  std::optional<std::string> result;
  for (const auto& [id, line] : forms) {
    ASSERT_TRUE(mcp.send(line));
    auto reply = mcp.next_line();
    ASSERT_TRUE(reply) << line;
    // Only the head depends on the id. What follows it is compared with the first form's answer,
    // so the vault's state must not change within the loop.
    const std::string head = R"({"id":)" + id + R"(,"jsonrpc":"2.0","result":)";
    ASSERT_TRUE(reply->starts_with(head)) << line << "\n" << *reply;
    if (!result) result = reply->substr(head.size());
    EXPECT_EQ(reply->substr(head.size()), *result) << line;
  }
  // Comparing the forms with one another would not notice if all were wrong in the same way, so
  // the common answer is checked for real content.
  EXPECT_NE(result->find(R"("unlocked":true)"), std::string::npos) << *result;

  // A tool with no plain form, and one that does not exist, from the
  // straight form: as from any other.
  const auto list_bare = parsed((mcp.send(R"({"id":8,"method":"tools/call","params":{"name":"secret_list"}})"),
                                 mcp.next_line()));
  // Differs from the line before only in the space after the id's comma. The comma operator sends
  // first and reads second, and both calls use id 8 so that the replies can be compared whole.
  const auto list_spaced = parsed((mcp.send(R"({"id":8, "method":"tools/call","params":{"name":"secret_list"}})"),
                                   mcp.next_line()));
  EXPECT_EQ(list_bare, list_spaced);
  EXPECT_EQ(structured(list_bare).find("secrets")->as_array()->size(), 1u);
  ASSERT_TRUE(mcp.send(R"({"id":9,"method":"tools/call","params":{"name":"no_such_tool"}})"));
  EXPECT_EQ(mcp.next_line(), R"({"error":{"code":-32602,"message":"unknown tool: no_such_tool"},"id":9,"jsonrpc":"2.0"})");
  mcp.close_input();
  EXPECT_EQ(mcp.wait(), 0);
}

TEST(McpWhileACallWaits, PingIsAnsweredAndCancellationStopsTheCall) {
  Sandbox box;
  // Takes the socket path that box.env() hands to the program, so a call connects and then waits
  // without an answer.
  SilentDaemon daemon(box.root / "nothing.sock");
  McpProcess mcp(box.env());
  ASSERT_TRUE(mcp.send(call_line(1, "secret_status")));
  ASSERT_TRUE(mcp.send(R"({"jsonrpc":"2.0","id":2,"method":"ping"})"));
  // The ping was sent after the call yet is the next line to arrive, so the waiting call does not
  // hold up the reading of input.
  EXPECT_EQ(mcp.next_line(), R"({"id":2,"jsonrpc":"2.0","result":{}})");
  // Queued behind the waiting call: cancelled before it starts.
  ASSERT_TRUE(mcp.send(call_line(3, "secret_list")));
  ASSERT_TRUE(mcp.send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":3}})"));
  // Call 1 is cancelled after call 3. The other way round, call 3 could have started before its
  // own cancellation was read.
  ASSERT_TRUE(mcp.send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1,"reason":"t"}})"));
  ASSERT_TRUE(mcp.send(R"({"jsonrpc":"2.0","id":4,"method":"ping"})"));
  // Neither call is ever answered; the session goes on.
  EXPECT_EQ(mcp.next_line(), R"({"id":4,"jsonrpc":"2.0","result":{}})");
  ASSERT_TRUE(mcp.send(R"({"jsonrpc":"2.0","id":5,"method":"shutdown"})"));
  EXPECT_EQ(mcp.next_line(), R"({"id":5,"jsonrpc":"2.0","result":null})");
  mcp.close_input();
  // An answer to one of the cancelled calls that came late would show up here.
  EXPECT_EQ(mcp.rest_of_output(), "");
  EXPECT_EQ(mcp.wait(), 0);
}

// The same while a status call waits, in the other ways input reaches the
// server meanwhile: a ping that came in one write with the call (held by
// the reader before the call starts), and a call made after another call
// has handed input to a reader beside the loop.
TEST(McpWhileACallWaits, PingsAndCancellationReachAStatusCallHoweverInputIsRead) {
  Sandbox box;
  SilentDaemon daemon(box.root / "nothing.sock");
  McpProcess mcp(box.env());
  // Both lines go to the pipe in one write: call_line brings no line feed, so one is put between
  // them, and send adds the last.
  ASSERT_TRUE(mcp.send(call_line(1, "secret_status") + "\n" + R"({"jsonrpc":"2.0","id":2,"method":"ping"})"));
  EXPECT_EQ(mcp.next_line(), R"({"id":2,"jsonrpc":"2.0","result":{}})");
  ASSERT_TRUE(mcp.send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})"));
  // A listing waits on the daemon as well, read beside the loop.
  ASSERT_TRUE(mcp.send(call_line(3, "secret_list")));
  ASSERT_TRUE(mcp.send(R"({"jsonrpc":"2.0","id":4,"method":"ping"})"));
  EXPECT_EQ(mcp.next_line(), R"({"id":4,"jsonrpc":"2.0","result":{}})");
  // The listing has to be cancelled before the next status call is sent, or that call would be
  // queued behind it and never become the waiting one.
  ASSERT_TRUE(mcp.send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":3}})"));
  ASSERT_TRUE(mcp.send(call_line(5, "secret_status")));
  ASSERT_TRUE(mcp.send(R"({"jsonrpc":"2.0","id":6,"method":"ping"})"));
  EXPECT_EQ(mcp.next_line(), R"({"id":6,"jsonrpc":"2.0","result":{}})");
  ASSERT_TRUE(mcp.send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":5}})"));
  // None of the calls is answered, and the loop is free again.
  ASSERT_TRUE(mcp.send(R"({"jsonrpc":"2.0","id":7,"method":"shutdown"})"));
  EXPECT_EQ(mcp.next_line(), R"({"id":7,"jsonrpc":"2.0","result":null})");
  mcp.close_input();
  EXPECT_EQ(mcp.rest_of_output(), "");
  EXPECT_EQ(mcp.wait(), 0);
}

// While the server waits for the client's answer to its elicitation: pings
// are answered, lines that are not the reply are dropped, a cancellation
// ends the call unanswered, and the end of input ends the wait.
TEST(McpWhileAnElicitationWaits, OnlyItsReplyAnswersIt) {
  Sandbox box;
  auto env = box.env();
  // Steers the request to the client. The dialog test further down leaves this variable out and
  // supplies a display and a dialog program instead.
  env["TRESK_NO_NATIVE_PROMPT"] = "";
  McpProcess mcp(env);
  // The client has to announce the elicitation capability here for the server to send it such a
  // request later.
  ASSERT_TRUE(mcp.send(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"capabilities":{"elicitation":{}}}})"));
  ASSERT_TRUE(mcp.next_line());
  const std::string args = R"({"name":"RAW_TOKEN","kind":"token"})";
  ASSERT_TRUE(mcp.send(call_line(1, "secret_request_from_user", args)));
  Value request = parsed(mcp.next_line());
  EXPECT_EQ(*request.find("method"), Value("elicitation/create"));
  // The server numbers its own requests from 1000000, apart from the small ids this client uses
  // for its calls.
  EXPECT_EQ(*request.find("id"), Value(std::uint64_t{1'000'000}));

  ASSERT_TRUE(mcp.send(R"({"jsonrpc":"2.0","id":2,"method":"ping"})"));
  EXPECT_EQ(mcp.next_line(), R"({"id":2,"jsonrpc":"2.0","result":{}})");
  // Not the reply: an id as text, another number; no answer to either.
  ASSERT_TRUE(mcp.send(R"({"jsonrpc":"2.0","id":"1000000","result":{"action":"accept","content":{"value":"x"}}})"));
  ASSERT_TRUE(mcp.send(R"({"jsonrpc":"2.0","id":999,"error":{"code":1,"message":"m"}})"));
  // Cancels the tool call by the client's id, 1, not by the elicitation's. That the next line is
  // the answer to ping 3 shows that call 1 ended without a reply.
  ASSERT_TRUE(mcp.send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})"));
  ASSERT_TRUE(mcp.send(R"({"jsonrpc":"2.0","id":3,"method":"ping"})"));
  EXPECT_EQ(mcp.next_line(), R"({"id":3,"jsonrpc":"2.0","result":{}})");

  // The next call's elicitation has the next id; its reply comes back late
  // after other traffic, and a refusal is the call's error.
  ASSERT_TRUE(mcp.send(call_line(4, "secret_request_from_user", args)));
  request = parsed(mcp.next_line());
  // The number moved on although the first elicitation was never answered, so a late reply to that
  // one could not be taken for this one's.
  EXPECT_EQ(*request.find("id"), Value(std::uint64_t{1'000'001}));
  ASSERT_TRUE(mcp.send(R"({"jsonrpc":"2.0","id":1000001,"error":{"code":-32601,"message":"no"}})"));
  EXPECT_EQ(mcp.next_line(),
            R"({"error":{"code":-32603,"message":"elicitation failed: {\"code\":-32601,\"message\":\"no\"}"},"id":4,"jsonrpc":"2.0"})");

  ASSERT_TRUE(mcp.send(call_line(5, "secret_request_from_user", args)));
  ASSERT_TRUE(mcp.next_line());
  // Only the input is closed. The output stays open, so the waiting call can still be answered
  // with an error before the program exits with 0.
  mcp.close_input();
  EXPECT_EQ(mcp.next_line(),
            R"({"error":{"code":-32603,"message":"stdin closed while awaiting elicitation response"},"id":5,"jsonrpc":"2.0"})");
  EXPECT_EQ(mcp.rest_of_output(), "");
  EXPECT_EQ(mcp.wait(), 0);
}


// The ids a hanging stand-in dialog wrote once it was up (itself and the
// helper it started), waited for.
std::vector<pid_t> dialog_up(const fs::path& pids) {
  // Waits up to 6000 times 10 ms, about a minute. If the file never appears, the list comes back
  // empty and the caller's check for two ids fails.
  for (int i = 0; i < 6000 && !fs::exists(pids); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::ifstream in(pids);
  std::vector<pid_t> out;
  for (pid_t p; in >> p;) out.push_back(p);
  return out;
}

// A dialog nobody waits for any more is closed with what it started: when
// the client cancels the call (no answer then), and when its input ends
// (the call answers that nothing was stored).
TEST(McpWhileADialogIsOpen, CancellationOrTheEndOfInputClosesIt) {
  Sandbox box;
  fs::create_directories(box.root / "bin");
  const fs::path pids = box.root / "zenity.pids";
  write_text(box.root / "bin" / "zenity", "#!/bin/sh\nsleep 600 &\necho $$ $! > '" + pids.string() + ".tmp'\nmv '" +
                                              pids.string() + ".tmp' '" + pids.string() + "'\nwait\n");
  fs::permissions(box.root / "bin" / "zenity", fs::perms::owner_all);
  auto env = box.env();
  env["PATH"] = (box.root / "bin").string() + ":/usr/bin:/bin";
  env["DISPLAY"] = ":97";
  McpProcess mcp(env);
  const std::string args = R"({"name":"DIALOG_TOKEN","kind":"token"})";

  ASSERT_TRUE(mcp.send(call_line(1, "secret_request_from_user", args)));
  auto family = dialog_up(pids);
  ASSERT_EQ(family.size(), 2u);
  ASSERT_TRUE(mcp.send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})"));
  // Both the shell and its sleep must end. Killing only the dialog itself would leave the sleep
  // running for up to ten minutes.
  for (pid_t p : family) EXPECT_TRUE(process_ended(p)) << p;
  ASSERT_TRUE(mcp.send(R"({"jsonrpc":"2.0","id":2,"method":"ping"})"));
  EXPECT_EQ(mcp.next_line(), R"({"id":2,"jsonrpc":"2.0","result":{}})");

  // With the old file still there, dialog_up would return at once with the ids of the first
  // dialog.
  fs::remove(pids);
  ASSERT_TRUE(mcp.send(call_line(3, "secret_request_from_user", args)));
  family = dialog_up(pids);
  ASSERT_EQ(family.size(), 2u);
  mcp.close_input();
  // Unlike a cancelled call, this one is still answered, and as an ordinary result: a dialog
  // closed without a value is not an error.
  EXPECT_EQ(mcp.next_line(),
            R"({"id":3,"jsonrpc":"2.0","result":{"content":[{"text":"user cancelled — nothing stored","type":"text"}],)"
            R"("isError":false}})");
  for (pid_t p : family) EXPECT_TRUE(process_ended(p)) << p;
  EXPECT_EQ(mcp.rest_of_output(), "");
  EXPECT_EQ(mcp.wait(), 0);
}

// ---- the daemon cannot be reached ------------------------------------------

// A copy of the program in a directory of its own, where a stand-in session
// helper can sit beside it.
fs::path program_beside_helper(const fs::path& dir, std::string_view helper_script) {
  fs::create_directories(dir);
  const fs::path program = dir / "tresk-mcp";
  std::error_code ec;
  // A hard link saves copying the binary but fails, for instance, between file systems; the copy
  // then takes its place.
  fs::create_hard_link(kMcpBin, program, ec);
  if (ec) fs::copy_file(kMcpBin, program, fs::copy_options::overwrite_existing);
  // An empty script means no helper, leaving the program alone in its directory.
  if (!helper_script.empty()) {
    write_text(dir / "vantrel-session", helper_script);
    fs::permissions(dir / "vantrel-session", fs::perms::owner_all);
  }
  return program;
}

std::size_t count_of(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  // Moves on by one character after a match, so overlapping matches would count too: "aa" is found
  // twice in "aaa".
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(McpFallback, GuidanceNamesWhatTheUserMustDo) {
  Sandbox box;
  {
    // No vault and no helper beside the program: at once the no-vault text.
    McpProcess mcp(box.env());
    ASSERT_TRUE(mcp.send(call_line(1, "secret_status")));
    const Value r = parsed(mcp.next_line());
    EXPECT_EQ(*r.find("error")->find("code"), Value(-32603));
    EXPECT_EQ(*r.find("error")->find("message"), Value(std::string(mcp::kNoVaultText)));
    // With no helper to run, the log must not claim an attempt to start the daemon.
    EXPECT_EQ(mcp.stderr_text().find("attempting boot"), std::string::npos);
  }
  fs::create_directories(box.root / "home" / ".tresk");
  // The file's mere presence changes the advice from having no vault to having no daemon; its
  // content is not a real vault.
  write_text(box.root / "home" / ".tresk" / "vault.tresk", "{}");
  {
    McpProcess mcp(box.env());
    ASSERT_TRUE(mcp.send(call_line(1, "secret_status")));
    EXPECT_EQ(*parsed(mcp.next_line()).find("error")->find("message"), Value(std::string(mcp::kDaemonDownText)));
  }
  {
    // TRESK_VAULT_PATH wins over HOME, and empty names no file.
    for (const std::string& vault : {(box.root / "missing.tresk").string(), std::string()}) {
      // The vault file under HOME exists by now, so the no-vault text can come only from the
      // variable taking precedence.
      auto env = box.env();
      env["TRESK_VAULT_PATH"] = vault;
      McpProcess mcp(env);
      ASSERT_TRUE(mcp.send(call_line(1, "secret_status")));
      EXPECT_EQ(*parsed(mcp.next_line()).find("error")->find("message"), Value(std::string(mcp::kNoVaultText)));
    }
  }
}

TEST(McpFallback, HelperRunsOncePerUnreachableCall) {
  Sandbox box;
  const fs::path marker = box.root / "helper-runs";
  const fs::path program = program_beside_helper(
      box.root / "bin", "#!/bin/sh\necho run >> '" + marker.string() + "'\nexit 3\n");
  McpProcess mcp(box.env(), {}, program.string());
  // Two calls must give two runs: a failed start is not remembered for the next call, nor is the
  // helper tried twice within one.
  for (int id : {1, 2}) {
    ASSERT_TRUE(mcp.send(call_line(id, "secret_status")));
    EXPECT_EQ(*parsed(mcp.next_line()).find("error")->find("message"), Value(std::string(mcp::kNoVaultText)));
  }
  EXPECT_EQ(read_text(marker), "run\nrun\n");
  mcp.close_input();
  EXPECT_EQ(mcp.wait(), 0);
  // Counted after the exit, when the log is complete; it must agree with the marker file the
  // helper itself wrote.
  EXPECT_EQ(count_of(mcp.stderr_text(), "daemon unreachable — attempting boot via vantrel-session"), 2u);
}

TEST(McpFallback, HelperThatCannotStartStillGetsTheSecondAttempt) {
  Sandbox box;
  const fs::path program = program_beside_helper(box.root / "bin", "#!/bin/sh\nexit 0\n");
  // Without any execute bit the helper is found but cannot be started, not even by root. The call
  // must still end in the usual guidance.
  fs::permissions(box.root / "bin" / "vantrel-session", fs::perms::owner_read);
  McpProcess mcp(box.env(), {}, program.string());
  ASSERT_TRUE(mcp.send(call_line(1, "secret_status")));
  EXPECT_EQ(*parsed(mcp.next_line()).find("error")->find("message"), Value(std::string(mcp::kNoVaultText)));
  mcp.close_input();
  EXPECT_EQ(mcp.wait(), 0);
  EXPECT_EQ(count_of(mcp.stderr_text(), "attempting boot via vantrel-session"), 1u);
}

TEST(McpFallback, HelperThatStartsTheDaemonLetsTheCallThrough) {
  TestDaemon d;  // only for its paths and clean environment
  const fs::path pid_file = d.root() / "helper-daemon.pid";
  // Starts the real daemon in the background, notes its id for the clean-up and returns once the
  // socket exists, or after 1200 rounds of 0.05 s, one minute. The daemon's output is sent away so
  // that it does not mix with the helper's.
  const std::string script = "#!/bin/sh\n'" + std::string(kTreskdBin) + "' --foreground --socket '" +
                             d.socket_path().string() + "' >/dev/null 2>&1 &\necho $! > '" + pid_file.string() +
                             "'\nn=0\nwhile [ ! -S '" + d.socket_path().string() +
                             "' ] && [ $n -lt 1200 ]; do sleep 0.05; n=$((n+1)); done\n";
  const fs::path program = program_beside_helper(d.root() / "bin", script);
  auto env = d.base_env();
  env["TRESK_SOCKET"] = d.socket_path().string();
  McpProcess mcp(env, {}, program.string());
  ASSERT_TRUE(mcp.send(call_line(1, "secret_status")));
  const Value r = parsed(mcp.next_line());
  // The daemon is stopped before the result is judged, because a failing ASSERT leaves the test at
  // once and would leave the daemon running.
  const std::string pid = read_text(pid_file);
  if (!pid.empty()) ::kill(std::stoi(pid), SIGTERM);
  ASSERT_NE(r.find("result"), nullptr) << mcp::to_compact(r) << mcp.stderr_text();
  // An answer of false is the success wanted here: the call reached the new daemon, where nothing
  // has been unlocked yet.
  EXPECT_EQ(*r.find("result")->find("structuredContent")->find("unlocked"), Value(false));
}

}  // namespace
}  // namespace tresk::testing::e2e
