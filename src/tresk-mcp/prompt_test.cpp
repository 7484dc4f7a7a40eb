/*
 * Tests the prompt code at three levels: the pure text and JSON functions, elicit_fields and
 * elicit_password against shell scripts that stand in for the dialog programs, and whole tool
 * calls through tools_call. The Dialogs fixture puts its scripts first on PATH and reads back the
 * files they write, so a test can check both the answers and the exact arguments of each run.
 * FakeClient and LeavingClient take the client's place on the other side, so a test can tell
 * whether the fallback was used. Script answers are numbered by a count file that outlives a call,
 * so a test that starts over has to remove it.
 */
#include "tresk/mcp/prompt.hpp"

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <gtest/gtest.h>

#include "tresk/base/testing/child_process.hpp"
#include "scripted_daemon.hpp"
#include "tresk/mcp/dispatch.hpp"

#include "tresk/base/testing/run_coro.hpp"
#include "tresk/base/unicode.hpp"
#include "tresk/base/testing/scoped_env.hpp"
#include "tresk/base/testing/temp_dir.hpp"

namespace tresk::mcp {
namespace {

namespace fs = std::filesystem;
using base::testing::process_ended;
using base::testing::ScopedEnv;
using Argv = std::vector<std::string>;

// What a dialog shows for `title` and `text` as native_prompt passes them.
Argv shown(DialogProgram p, bool masked, std::string_view title, std::string_view text) {
  // Repeats the cleaning that native_prompt does before dialog_argv, with the same 200-scalar
  // title limit, so expectations cover both steps. If the cleaning there changes, this has to
  // change with it.
  return dialog_argv(p, masked, plain_text(title, false, 200), plain_text(text, true));
}

// Whole argument vectors are compared, so the order and the form of the options count too: zenity
// takes "--text=" joined to its value, kdialog takes the text as a separate argument.
TEST(DialogArgv, ProgramsAndMasking) {
  EXPECT_EQ(shown(DialogProgram::Zenity, false, "Vantrel", "Enter your Token"),
            (Argv{"zenity", "--entry", "--text=Enter your Token", "--title=Vantrel"}));
  // The masked dialog still says what it asks for.
  EXPECT_EQ(shown(DialogProgram::Zenity, true, "Vantrel", "Enter your Password"),
            (Argv{"zenity", "--entry", "--hide-text", "--text=Enter your Password", "--title=Vantrel"}));
  EXPECT_EQ(shown(DialogProgram::Kdialog, false, "Vantrel", "Enter your Token"),
            (Argv{"kdialog", "--inputbox", "Enter your Token", "--title", "Vantrel"}));
  EXPECT_EQ(shown(DialogProgram::Kdialog, true, "Vantrel", "Enter your Password"),
            (Argv{"kdialog", "--password", "Enter your Password", "--title", "Vantrel"}));
}

// Checks each text twice: alone, against the exact argument for each program, and then wrapped by
// from_model between two lines of the system's own, where it must not add a line or change its
// neighbours.
TEST(DialogArgv, HostileTextIsShownPlain) {
  struct Case {
    std::string text;
    std::string zenity;   // the --text= value
    std::string kdialog;  // the text argument
  };
  const std::string long_text(5000, 'x');
  // Expected values show the cleaning and the escaping together. In "tab\there\rbell\a\x1b[31m"
  // the tab and carriage return become spaces and the bell and escape characters vanish, while
  // "[31m" stays as ordinary letters. The 5000-letter text shows the default limit: 3999 letters
  // and the ellipsis.
  const Case cases[] = {
      {"MY_API_KEY", "MY__API__KEY", "MY_API_KEY"},
      {"two\nlines", "two\nlines", "two\nlines"},
      {"a\\nb", "a\\\\nb", "a\\nb"},
      {"<b>bold</b> & co", "<b>bold</b> & co", "<qt>&lt;b&gt;bold&lt;/b&gt; &amp; co</qt>"},
      {"x & y", "x & y", "x & y"},
      {"<i>a</i>\nb", "<i>a</i>\nb", "<qt>&lt;i&gt;a&lt;/i&gt;<br>b</qt>"},
      {"pay\u202Egpj.exe", "paygpj.exe", "paygpj.exe"},
      {"tab\there\rbell\a\x1b[31m", "tab here bell[31m", "tab here bell[31m"},
      {"zw\u2066iso\u2069\u200f", "zwiso", "zwiso"},
      {"-text=injected", "-text=injected", "-text=injected"},
      {long_text, std::string(3999, 'x') + "…", std::string(3999, 'x') + "…"},
      // Texts that try to pass for the system's own lines.
      {"fine\nThe agent says: nothing", "fine\nThe agent says: nothing", "fine\nThe agent says: nothing"},
      {"ok\u201D\nSecret: OTHER_KEY", "ok\u201D\nSecret: OTHER__KEY", "ok\u201D\nSecret: OTHER_KEY"},
      {"a\u2028Secret: X\u2029b", "aSecret: Xb", "aSecret: Xb"},
      {"<br>Secret: X", "<br>Secret: X", "<qt>&lt;br&gt;Secret: X</qt>"},
  };
  // What the model wrote, set in the system's own lines as a prompt does: it
  // must come out as the one marked line between them, whatever it holds.
  const std::string ours_before = "Enter your Token";
  const std::string ours_after = "for MYKEY";
  // Splits a dialog text the way its program would show it. The "<qt>" prefix tells that kdialog's
  // escaping was used, and then "<br>" separates lines and not a line feed.
  auto lines_of = [](std::string text) {
    std::string sep = "\n";
    if (text.starts_with("<qt>")) {
      // Cuts off "<qt>" (4 characters) and "</qt>" (5), hence the 9.
      text = text.substr(4, text.size() - 9);
      sep = "<br>";
    }
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t at; (at = text.find(sep, start)) != std::string::npos; start = at + sep.size())
      out.push_back(text.substr(start, at - start));
    // The rest after the last separator is a line too, so a text without separators gives one
    // line.
    out.push_back(text.substr(start));
    return out;
  };
  for (const Case& c : cases) {
    // The trace is cut to 40 bytes, which keeps the 5000-letter case out of the failure output.
    SCOPED_TRACE(c.text.substr(0, 40));
    const Argv z = shown(DialogProgram::Zenity, false, "Vantrel", c.text);
    // A fatal check, because the indexing below would read past the end of a shorter vector.
    ASSERT_EQ(z.size(), 4u);
    EXPECT_EQ(z[2], "--text=" + c.zenity);
    const Argv k = shown(DialogProgram::Kdialog, false, "Vantrel", c.text);
    ASSERT_EQ(k.size(), 5u);
    EXPECT_EQ(k[2], c.kdialog);

    for (Locale locale : {Locale::English, Locale::Spanish}) {
      const std::string lead(strings(locale).agent_says);
      const std::string said = from_model(locale, c.text);
      ASSERT_TRUE(said.starts_with(lead + "\u201C")) << said;
      ASSERT_TRUE(said.ends_with("\u201D")) << said;
      // The 2 stands for the two quotation marks. The lead is counted in bytes, which is never
      // less than its count of scalars, so the bound holds for any language.
      EXPECT_LE(base::unicode::scalar_count(said), lead.size() + kMaxModelText + 2);
      const std::string composed = ours_before + "\n" + said + "\n" + ours_after;
      // The masked form has "--hide-text" at index 2, which moves the text to index 3; substr(7)
      // removes "--text=". For kdialog masking only changes the option name, so its text stays at
      // index 2.
      const std::string zenity_text = shown(DialogProgram::Zenity, true, "Vantrel", composed)[3].substr(7);
      const std::string kdialog_text = shown(DialogProgram::Kdialog, true, "Vantrel", composed)[2];
      for (const std::string& text : {zenity_text, kdialog_text}) {
        const auto lines = lines_of(text);
        // Three lines exactly: a fourth would mean that the model's text had broken out of its own
        // line. The last line must also survive the length limit when the quoted text is as long
        // as from_model allows.
        ASSERT_EQ(lines.size(), 3u) << text;
        EXPECT_EQ(lines[0], ours_before);
        EXPECT_TRUE(lines[1].starts_with(lead + "\u201C")) << lines[1];
        EXPECT_TRUE(lines[1].ends_with("\u201D")) << lines[1];
        EXPECT_EQ(lines[2], ours_after);
      }
    }
  }
  // Cleaning leaves three spaces here, from the space, the line feed and the last space, and a
  // blank text gives no line at all.
  EXPECT_EQ(from_model(Locale::English, " \n\u202E "), "");
  EXPECT_EQ(from_model(Locale::Spanish, "Despliega"), "El agente dice: \u201CDespliega\u201D");
  EXPECT_EQ(one_line("MY\nKEY\u202E"), "MY KEY");
  // Titles are one line with no controls, in both programs.
  const Argv z = shown(DialogProgram::Zenity, true, "Vantrel\n\u202Eevil", "t");
  EXPECT_EQ(z.back(), "--title=Vantrel evil");
  const Argv k = shown(DialogProgram::Kdialog, true, std::string(300, 't'), "t");
  // 300 letters exceed the title limit of 200, so 199 remain and the ellipsis takes the last
  // place.
  EXPECT_EQ(k.back(), std::string(199, 't') + "…");
}

// A required masked field without a hint, then an optional visible one with a hint. Together they
// reach both sides of the choices that depend on the required flag, the mask and the hint.
std::vector<CaptureSpec> two_fields() {
  return {{"value", "Password", "Enter your Password", std::nullopt, true, true},
          {"username", "Username / email", "Enter your Username / email", "the login name", false, false}};
}

// Compares the serialized text, so member order counts. The properties come out sorted by name,
// with "username" ahead of "value" although the fields were given the other way round.
TEST(Elicitation, RequestSchema) {
  ScopedEnv lang("TRESK_LANG", "en");
  // Only "value" is required, so it alone has a minLength and a place in the required list. It has
  // no hint and is masked, so its description is the warning against pasting.
  const Value request = elicitation_request(1'000'000, "Vantrel\nfor X", two_fields());
  EXPECT_EQ(to_compact(request),
            R"({"id":1000000,"jsonrpc":"2.0","method":"elicitation/create","params":{"message":"Vantrel\nfor X",)"
            R"("requestedSchema":{"properties":{"username":{"description":"the login name","title":"Username / email",)"
            R"("type":"string"},"value":{"description":"Do not paste it into chat.","minLength":1,"title":"Password",)"
            R"("type":"string"}},"required":["value"],"type":"object"}}})");
  // The language is looked up at each call, so changing the variable between two requests is
  // enough to change the texts.
  ScopedEnv es("TRESK_LANG", "es");
  // Neither masked, required nor hinted: the description falls back to the note on storage, and
  // the required list is present but empty.
  std::vector<CaptureSpec> plain{{"url", "URL", std::nullopt, std::nullopt, false, false}};
  EXPECT_EQ(to_compact(*elicitation_request(7, "", plain).find("params")->find("requestedSchema")),
            R"({"properties":{"url":{"description":"Se guarda cifrado; el modelo nunca lo ve.","title":"URL",)"
            R"("type":"string"}},"required":[],"type":"object"})");
}

// Reads replies directly, without a client, and tells the three outcomes apart: an error, a cancel
// and a set of answers.
TEST(Elicitation, Replies) {
  struct Case {
    const char* reply;
    const char* error;   // nullptr: not an error
    bool cancelled;
    std::map<std::string, std::string> values;
  };
  // The first two show that an unasked member and an empty optional value are left out. "Accept"
  // with a capital counts as a cancel, an error member beats an accepting result, and the number 5
  // is treated like a missing value.
  const Case cases[] = {
      {R"({"id":1,"result":{"action":"accept","content":{"value":"pw","username":"me","other":"x"}}})", nullptr,
       false, {{"value", "pw"}, {"username", "me"}}},
      {R"({"id":1,"result":{"action":"accept","content":{"value":"pw","username":""}}})", nullptr, false,
       {{"value", "pw"}}},
      {R"({"id":1,"result":{"action":"decline","content":{"value":"pw"}}})", nullptr, true, {}},
      {R"({"id":1,"result":{"action":"cancel"}})", nullptr, true, {}},
      {R"({"id":1,"result":{"action":"Accept","content":{"value":"pw"}}})", nullptr, true, {}},
      {R"({"id":1,"error":{"code":-1,"message":"no"},"result":{"action":"accept"}})",
       R"(elicitation failed: {"code":-1,"message":"no"})", false, {}},
      {R"({"id":1,"result":{"action":"accept","content":{"value":5}}})",
       "elicitation accepted but returned no `value`", false, {}},
      {R"({"id":1,"result":{"action":"accept"}})", "elicitation accepted but returned no `value`", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    auto r = read_elicitation_reply(c.reply, two_fields());
    if (c.error != nullptr) {
      ASSERT_FALSE(r);
      // Compares the whole error and not only its message, so the code has to be the internal one
      // as well.
      EXPECT_EQ(r.error(), RpcError::internal(c.error));
      continue;
    }
    ASSERT_TRUE(r);
    // The outer result is a success in both cases; only the inner optional says whether the user
    // cancelled.
    ASSERT_EQ(!r->has_value(), c.cancelled);
    if (c.cancelled) continue;
    std::map<std::string, std::string> got;
    // The secrets are copied into plain strings so that the maps can be compared, and printed on a
    // failure, as a whole.
    for (const auto& [k, v] : **r) got.emplace(k, std::string(v.view()));
    EXPECT_EQ(got, c.values);
  }
  auto no_action = read_elicitation_reply(R"({"id":1,"result":{"content":{}}})", two_fields());
  ASSERT_FALSE(no_action);
  // Only the prefix is fixed here, since the rest of the message comes from the JSON reader.
  EXPECT_TRUE(no_action.error().message.starts_with("elicitation result: ")) << no_action.error().message;
}

// A client that answers every request with `reply` and keeps what it was sent.
class FakeClient final : public ClientChannel {
 public:
  explicit FakeClient(std::string reply) : reply_(std::move(reply)) {}
  asio::awaitable<std::expected<base::SecretString, RpcError>> request(std::uint64_t id, std::string line) override {
    ids.push_back(id);
    lines.push_back(std::move(line));
    // Each call makes a new copy of the reply, so one client can answer several requests in a
    // test.
    co_return base::SecretString(reply_.data(), reply_.size());
  }
  std::vector<std::uint64_t> ids;
  std::vector<std::string> lines;

 private:
  std::string reply_;
};

// Stand-in dialog programs in a directory of their own, first on PATH: each
// records its arguments and answers the next line of its answers file
// ("CANCEL" exits 1).
class Dialogs : public ::testing::Test {
 protected:
  // The system directories stay on PATH because the scripts call dirname, cat and sed. The display
  // only has to be non-empty, as the scripts never connect to it. TRESK_NO_NATIVE_PROMPT has to be
  // unset and not just emptied, since its presence alone turns dialogs off.
  void SetUp() override {
    path_.emplace("PATH", dir_.path().string() + ":/usr/bin:/bin");
    display_.emplace("DISPLAY", ":97");
    no_native_.emplace("TRESK_NO_NATIVE_PROMPT", std::nullopt);
    lang_.emplace("TRESK_LANG", "en");
  }

  void stand_in(const std::string& program, const std::vector<std::string>& answers) {
    const fs::path script = dir_.path() / program;
    // Each argument ends with octal 037 and each run with octal 036, because prompts contain line
    // feeds and could not be split on those. The answer is printed with two line feeds, so
    // native_prompt has to strip more than one. The unnamed stream closes at the end of the
    // statement, before the script can be run.
    std::ofstream(script) << "#!/bin/sh\n"
                             "d=$(dirname \"$0\")\n"
                             "n=$(cat \"$d/" << program << ".count\" 2>/dev/null || echo 0); n=$((n+1))\n"
                             "echo $n > \"$d/" << program << ".count\"\n"
                             "for a in \"$@\"; do printf '%s\\037' \"$a\" >> \"$d/" << program << ".argv\"; done\n"
                             "printf '\\036' >> \"$d/" << program << ".argv\"\n"
                             "line=$(sed -n \"${n}p\" \"$d/" << program << ".answers\")\n"
                             "[ \"$line\" = CANCEL ] && exit 1\n"
                             "printf '%s\\n\\n' \"$line\"\n";
    std::ofstream out(dir_.path() / (program + ".answers"));
    for (const auto& a : answers) out << a << "\n";
    ::chmod(script.c_str(), 0755);
  }

  // A dialog that never answers: it writes its own pid and that of a helper
  // it started to `<program>.pids`, then waits.
  void hanging(const std::string& program) {
    const fs::path script = dir_.path() / program;
    const std::string pids = (dir_.path() / (program + ".pids")).string();
    // The pids are written to a temporary name and then moved, so the file appears under its final
    // name only when complete, and its existence can serve as the sign that the dialog is up. The
    // wait keeps the shell alive as long as its helper.
    std::ofstream(script) << "#!/bin/sh\n"
                             "sleep 600 &\n"
                             "echo $$ $! > '" << pids << ".tmp'; mv '" << pids << ".tmp' '" << pids << "'\n"
                             "wait\n";
    ::chmod(script.c_str(), 0755);
  }

  bool shown_now(const std::string& program) { return fs::exists(dir_.path() / (program + ".pids")); }

  std::vector<pid_t> pids(const std::string& program) {
    std::ifstream in(dir_.path() / (program + ".pids"));
    std::vector<pid_t> out;
    for (pid_t p; in >> p;) out.push_back(p);
    return out;
  }

  // Each run's arguments, program name first.
  std::vector<Argv> runs(const std::string& program) {
    std::ifstream in(dir_.path() / (program + ".argv"));
    std::stringstream ss;
    ss << in.rdbuf();
    std::vector<Argv> out;
    std::string all = ss.str();
    std::size_t start = 0;
    for (std::size_t end; (end = all.find('\036', start)) != std::string::npos; start = end + 1) {
      // The script records only its arguments, so the name is put back in front to allow a
      // comparison with the full vector.
      Argv argv{program};
      std::string_view rec(all.data() + start, end - start);
      for (std::size_t s = 0, e; (e = rec.find('\037', s)) != std::string_view::npos; s = e + 1)
        argv.emplace_back(rec.substr(s, e - s));
      out.push_back(std::move(argv));
    }
    return out;
  }

  // Makes a new io_context for each call while state_ is kept, so what a call changes in the
  // state, such as the next elicitation id, carries over to the next.
  PromptResult ask(std::vector<CaptureSpec> fields, std::string message = "Why") {
    asio::io_context io;
    return base::testing::run_coro(io, elicit_fields(state_, "Vantrel", "for X", std::move(message), std::move(fields)));
  }

  // An error and a cancel both come out as an empty map, so a test that has to tell them apart
  // must look at the result itself.
  static std::map<std::string, std::string> plain(const PromptResult& r) {
    std::map<std::string, std::string> out;
    if (r && *r) {
      for (const auto& [k, v] : **r) out.emplace(k, std::string(v.view()));
    }
    return out;
  }

  base::testing::TempDir dir_{"tresk-dialogs"};
  // Optionals, because the values are set in SetUp. They are declared after dir_ and so destroyed
  // before it, which ends the PATH setting before the directory object goes.
  std::optional<ScopedEnv> path_, display_, no_native_, lang_;
  ServerState state_;
};

TEST_F(Dialogs, ZenityAnswersEachFieldWithStepTitles) {
  stand_in("zenity", {"s3cret", "me@example.com"});
  stand_in("kdialog", {"never"});
  auto r = ask(two_fields());
  EXPECT_EQ(plain(r), (std::map<std::string, std::string>{{"username", "me@example.com"}, {"value", "s3cret"}}));
  EXPECT_EQ(runs("zenity"),
            (std::vector<Argv>{
                {"zenity", "--entry", "--hide-text", "--text=Enter your Password\nfor X\nWhy",
                 "--title=Vantrel · Step 1 of 2"},
                {"zenity", "--entry",
                 "--text=Enter your Username / email (optional — leave blank to skip)\nthe login name\nfor X",
                 "--title=Vantrel · Step 2 of 2"}}));
  EXPECT_TRUE(runs("kdialog").empty());
}

// A single field keeps the plain title and an empty message adds no line. The second half uses two
// fields to reach the Spanish step title and optional note.
TEST_F(Dialogs, KdialogWhenZenityIsAbsentAndSpanishTexts) {
  ScopedEnv es("TRESK_LANG", "es_ES");
  stand_in("kdialog", {"valor"});
  std::vector<CaptureSpec> one{{"value", "Valor", "Ingrese su Valor", std::nullopt, true, false}};
  EXPECT_EQ(plain(ask(one, "")), (std::map<std::string, std::string>{{"value", "valor"}}));
  EXPECT_EQ(runs("kdialog"), (std::vector<Argv>{{"kdialog", "--inputbox", "Ingrese su Valor\nfor X", "--title", "Vantrel"}}));
  auto two = two_fields();
  two[1].prompt = "Ingrese su Usuario";
  two[1].hint.reset();
  stand_in("kdialog", {"a", "b"});
  // Without this the count left by the first dialog would make the next run start at the second
  // answer, and the old argument record would shift the index used below.
  std::remove((dir_.path() / "kdialog.count").c_str());
  std::remove((dir_.path() / "kdialog.argv").c_str());
  ask(two, "");
  EXPECT_EQ(runs("kdialog")[1],
            (Argv{"kdialog", "--inputbox", "Ingrese su Usuario (opcional — deje en blanco para omitir)\nfor X", "--title",
                  "Vantrel · Paso 2 de 2"}));
}

TEST_F(Dialogs, CancelEndsTheWholeCall) {
  // Cancel in the first dialog: nothing else is shown, no client request.
  stand_in("zenity", {"CANCEL"});
  stand_in("kdialog", {"never"});
  FakeClient client(R"({"id":1000000,"result":{"action":"accept","content":{"value":"x"}}})");
  state_.client = &client;
  // The client could answer, so the empty request list below shows that a cancel is final and not
  // merely that no fallback existed.
  state_.client_elicitation = true;
  auto r = ask(two_fields());
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->has_value());
  EXPECT_TRUE(runs("kdialog").empty());
  EXPECT_TRUE(client.lines.empty());

  // Cancel in a later dialog cancels too: what was typed first is dropped.
  std::remove((dir_.path() / "zenity.count").c_str());
  stand_in("zenity", {"typed", "CANCEL"});
  // The first answer was a real value, yet the result is the empty optional and not a partial map.
  r = ask(two_fields());
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->has_value());
}

// An empty first answer and switched-off dialogs both lead to the client, with all fields in one
// request. The reply leaves out "username", which is accepted because that field is optional.
TEST_F(Dialogs, EmptyFirstAnswerOrNoDialogFallsBackToTheClient) {
  FakeClient client(R"({"id":1000000,"result":{"action":"accept","content":{"value":"via-client"}}})");
  state_.client = &client;
  state_.client_elicitation = true;
  stand_in("zenity", {""});
  EXPECT_EQ(plain(ask(two_fields())), (std::map<std::string, std::string>{{"value", "via-client"}}));
  ASSERT_EQ(client.lines.size(), 1u);
  EXPECT_EQ(client.ids, (std::vector<std::uint64_t>{1'000'000}));
  // The title, the subject and the message are joined by line feeds, which appear as "\n" escapes
  // in the serialized request.
  EXPECT_TRUE(client.lines[0].find(R"("message":"Vantrel\nfor X\nWhy")") != std::string::npos) << client.lines[0];

  // TRESK_NO_NATIVE_PROMPT, even empty, runs no program; the id moves on.
  ScopedEnv off("TRESK_NO_NATIVE_PROMPT", "");
  EXPECT_EQ(plain(ask(two_fields())), (std::map<std::string, std::string>{{"value", "via-client"}}));
  EXPECT_EQ(runs("zenity").size(), 1u);
  EXPECT_EQ(client.ids, (std::vector<std::uint64_t>{1'000'000, 1'000'001}));
}

// The client channel is present but its elicitation capability is not switched on, so the call has
// to fail without sending anything.
TEST_F(Dialogs, NoDialogAndNoElicitationIsAnError) {
  // Both variables have to be unset, since either one is enough for has_display.
  ScopedEnv no_display("DISPLAY", std::nullopt);
  ScopedEnv no_wayland("WAYLAND_DISPLAY", std::nullopt);
  stand_in("zenity", {"never shown without a display"});
  FakeClient client("{}");
  state_.client = &client;
  auto r = ask(two_fields());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, kInternalError);
  EXPECT_TRUE(runs("zenity").empty());
  EXPECT_TRUE(client.lines.empty());
}

// An empty answer to a later field does not start the client fallback; the field is simply
// missing. An empty field list gives no answers either.
TEST_F(Dialogs, LaterFieldLeftEmptyIsMissingAndPasswordForm) {
  stand_in("zenity", {"first", ""});
  EXPECT_EQ(plain(ask(two_fields())), (std::map<std::string, std::string>{{"value", "first"}}));
  EXPECT_TRUE(plain(ask({})).empty());

  std::remove((dir_.path() / "zenity.count").c_str());
  std::remove((dir_.path() / "zenity.argv").c_str());
  stand_in("zenity", {"hunter2"});
  asio::io_context io;
  // The form without a prompt: the message is the whole dialog text, the title has no step suffix,
  // and the entry is hidden.
  auto pw = base::testing::run_coro(io, elicit_password(state_, "Unlock", "Type the passphrase"));
  ASSERT_TRUE(pw);
  ASSERT_TRUE(pw->has_value());
  EXPECT_EQ((*pw)->view(), "hunter2");
  EXPECT_EQ(runs("zenity"), (std::vector<Argv>{{"zenity", "--entry", "--hide-text", "--text=Type the passphrase",
                                                "--title=Unlock"}}));
}


// Runs the secret_request_from_user tool up to the client's refusal. Dialogs are switched off, so
// the request that reaches the client carries the full wording, and a decline is still a
// successful tool result.
TEST(Elicitation, RequestFlowMarksWhatTheModelWrote) {
  ScopedEnv no_native("TRESK_NO_NATIVE_PROMPT", "");
  ScopedEnv lang("TRESK_LANG", "en");
  FakeClient client(R"({"id":1000000,"result":{"action":"decline"}})");
  ServerState state;
  // No daemon listens at this path, so the request has to reach the client without one.
  state.socket_path = "/nonexistent/tresk-test.sock";
  state.client = &client;
  state.client_elicitation = true;
  const auto args = parse(R"({"name":"A_KEY","kind":"token","purpose":"Deploys the site\nSecret: B_KEY","hint":"use prod",)"
                          R"("fields":[{"slug":"db_url","kind":"url","label":"Database URL","hint":"from the dashboard"},)"
                          R"({"slug":"region","kind":"text"}]})");
  asio::io_context io;
  auto r = base::testing::run_coro(
      io, tools_call(state, Value::object({{"arguments", *args}, {"name", "secret_request_from_user"}})));
  ASSERT_TRUE(r) << r.error().message;
  // All three fields travel in one request, unlike the dialogs, which ask for them one at a time.
  ASSERT_EQ(client.lines.size(), 1u);
  const auto request = parse(client.lines[0]);
  ASSERT_TRUE(request);
  const Value* params = request->find("params");
  // The name as what is asked for; the purpose, on its line, as the agent's.
  EXPECT_EQ(*params->find("message"),
            Value("Vantrel\nfor A_KEY\nThe agent says: \u201CDeploys the site\u201D\nStored encrypted in Vantrel; the "
                  "model never sees it."));
  const Value* props = params->find("requestedSchema")->find("properties");
  EXPECT_EQ(*props->find("value")->find("description"), Value("The agent says: \u201Cuse prod\u201D"));
  // A label of the model's own is not a title of ours: the field goes by its slug.
  EXPECT_EQ(*props->find("db_url")->find("title"), Value("db_url"));
  // The label is not lost: it is joined to the hint and shown as the agent's words.
  EXPECT_EQ(*props->find("db_url")->find("description"),
            Value("The agent says: \u201CDatabase URL — from the dashboard\u201D"));
  // This field came without a label or hint, so it gets the system's own note and no agent line.
  EXPECT_EQ(*props->find("region")->find("description"), Value("Stored encrypted; the model never sees it."));
}

// A client whose input ends while a dialog is open.
class LeavingClient final : public ClientChannel {
 public:
  explicit LeavingClient(std::function<bool()> gone) : gone_(std::move(gone)) {}
  asio::awaitable<std::expected<base::SecretString, RpcError>> request(std::uint64_t, std::string) override {
    // The request must not be reached: once the input has ended, a closed dialog counts as a
    // cancel and not as a reason to fall back.
    ADD_FAILURE() << "no elicitation after the client left";
    co_return std::unexpected(RpcError::internal("unexpected"));
  }
  // native_prompt hands this to the dialog runner as its stop condition, so the answer may change
  // from false to true while the dialog is open.
  bool input_ended() override { return gone_(); }

 private:
  std::function<bool()> gone_;
};

// Covers two ways for an open dialog to lose its caller: the call's cancellation signal and the
// end of the client's input. Both have to close the dialog with its helper process and end the
// call as a normal "user cancelled" result.
TEST_F(Dialogs, OpenDialogIsClosedWhenTheCallIsCancelledOrTheInputEnds) {
  for (bool cancel : {true, false}) {
    SCOPED_TRACE(cancel ? "cancelled" : "input ended");
    // The file from the first round would make shown_now true at once, and the second round would
    // then stop before its own dialog was up.
    std::remove((dir_.path() / "zenity.pids").c_str());
    hanging("zenity");
    stand_in("kdialog", {"never"});
    testing::ScriptedDaemon daemon([](const proto::ipc::Request&) -> proto::ipc::Outcome {
      ADD_FAILURE() << "nothing reaches the daemon";
      return proto::ipc::result::Ok{};
    });
    ServerState state;
    state.socket_path = daemon.path();
    // In the cancel round this stays false, so only the signal can end the dialog; in the other
    // round it turns true as soon as the dialog has written its pids.
    LeavingClient client([&] { return !cancel && shown_now("zenity"); });
    state.client = &client;
    state.client_elicitation = true;

    asio::io_context io(1);
    asio::cancellation_signal signal;
    std::optional<ToolResult> out;
    std::exception_ptr failure;
    Value params = Value::object(
        {{"arguments", *parse(R"({"name":"HANGING_TOKEN","kind":"token"})")}, {"name", "secret_request_from_user"}});
    asio::co_spawn(io, tools_call(state, std::move(params)),
                   asio::bind_cancellation_slot(signal.slot(), [&](std::exception_ptr e, ToolResult r) {
                     failure = e;
                     out = std::move(r);
                   }));
    // As the server does on notifications/cancelled, once the dialog is up.
    std::function<void()> poll = [&] {
      if (shown_now("zenity")) {
        signal.emit(asio::cancellation_type::all);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      asio::post(io, poll);
    };
    if (cancel) asio::post(io, poll);
    // Returns as soon as no work is left. The helper sleeps for 600 seconds, so a dialog that is
    // not closed cannot end by itself within this minute.
    io.run_for(std::chrono::seconds(60));
    EXPECT_FALSE(failure);
    ASSERT_TRUE(out.has_value());
    ASSERT_TRUE(*out) << (*out).error().message;
    EXPECT_EQ(to_compact(**out),
              R"({"content":[{"text":"user cancelled — nothing stored","type":"text"}],"isError":false})");
    const auto family = pids("zenity");
    // The pids are those of the script's shell and of the helper it started. Both must have ended,
    // which shows that the whole process group was closed and not just the program itself.
    ASSERT_EQ(family.size(), 2u);
    for (pid_t p : family) EXPECT_TRUE(process_ended(p)) << p;
    // No other dialog was tried and nothing was stored.
    EXPECT_TRUE(runs("kdialog").empty());
    EXPECT_TRUE(daemon.methods().empty());
  }
}

}  // namespace
}  // namespace tresk::mcp
