// Walks the whole declaration: every command is documented and consistent,
// and every record arm can be reached from a command line.
#include "tresk/cli/grammar.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "test_support.hpp"
#include "tresk/base/json_record.hpp"
#include "tresk/cli/cli.hpp"
#include "tresk/cli/parse.hpp"
#include "values.hpp"

namespace tresk::cli {
namespace {

using grammar::ArgSpec;
using grammar::CommandSpec;
using grammar::Form;
using grammar::Kind;

// The table built from Cli is the top of the command tree. Later checks compare addresses from its
// subs, so they rely on each call giving the same table.
const CommandSpec& root() { return grammar::spec_of<Cli>(); }

// Visits the tree depth first, a command before its sub-commands, in table order. The path handed
// to the visitor starts with the root and ends with the command visited, so it is never empty. It
// is one vector, changed in place as the walk moves on; a visitor that wants to keep a path must
// copy it.
void each_command(const std::function<void(const std::vector<const CommandSpec*>&)>& visit) {
  std::vector<const CommandSpec*> path{&root()};
  // A std::function, because a plain lambda has no name by which to call itself.
  std::function<void()> walk = [&] {
    visit(path);
    for (const CommandSpec* sub : path.back()->subs) {
      path.push_back(sub);
      walk();
      // Undoes the push, so the next sibling sees its parent's path and not its sibling's.
      path.pop_back();
    }
  };
  walk();
}

// Joins the names from the root down, such as "tresk import 1password".
std::string name_of(const std::vector<const CommandSpec*>& path) {
  std::string out;
  for (const auto* c : path) out += (out.empty() ? "" : " ") + std::string(c->name);
  return out;
}

// Accepts lower-case letters, digits and inner hyphens: "breach-check" and "1password" pass, while
// "", "-x", "x-" and "Tag" fail.
bool kebab(std::string_view s) {
  if (s.empty() || s.front() == '-' || s.back() == '-') return false;
  for (char c : s) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

TEST(Grammar, TopLevelCommandsInDeclarationOrder) {
  // Compared as whole vectors, so order counts as well as content. A command that is added, moved
  // or renamed has to change here too.
  const std::vector<std::string_view> want = {
      "init",
      "add",
      "field",
      "history",
      "merge",
      "list",
      "get",
      "run",
      "render",
      "capture",
      "rotate",
      "delete",
      "restore",
      "trash",
      "describe",
      "tag",
      "note",
      "purpose",
      "scope",
      "env",
      "tier",
      "inventory",
      "migrate-inventory",
      "usage",
      "link",
      "manifest",
      "rotation",
      "rotation-queue",
      "breach-check",
      "protect",
      "unprotect",
      "approval",
      "acl",
      "approvals",
      "approve",
      "autoupdate",
      "install",
      "setup",
      "doctor",
      "lock",
      "unlock",
      "status",
      "audit",
      "daemon",
      "import",
      "backup",
      "passphrase",
      "pair",
      "sync",
      "party",
      "space",
      "project",
  };
  std::vector<std::string_view> got;
  for (const CommandSpec* c : root().subs) got.push_back(c->name);
  EXPECT_EQ(got, want);
  EXPECT_EQ(root().version, "1.8.0");
}

// The table holds what each record declares, field by field, and each
// command's sub-commands in the order of its variant: the parser reads a
// chosen sub-command's record by that position.
template <class R>
void expect_table_holds(const CommandSpec& c, const std::string& where, std::size_t& seen) {
  using D = grammar::Declared<R>;
  // Counted on entry, before any check can leave the function, so a mismatch further down does not
  // also upset the total.
  ++seen;
  const auto& d = D::decl;
  EXPECT_EQ(c.name.view(), d.name) << where;
  EXPECT_EQ(c.help.view(), d.help) << where;
  EXPECT_EQ(c.more_help.view(), d.more_help) << where;
  EXPECT_EQ(c.version.view(), d.version_text) << where;
  EXPECT_EQ(c.settings.sub_required, d.settings.sub_required) << where;
  EXPECT_EQ(c.settings.args_conflict_with_subs, d.settings.args_conflict_with_subs) << where;
  EXPECT_EQ(c.settings.trailing_words, d.settings.trailing_words) << where;
  // An ASSERT, as the loop below indexes both lists with one counter. It leaves this call only;
  // the caller goes on with the next sub-command.
  ASSERT_EQ(c.args.size(), D::arg_decls.size()) << where;
  for (std::size_t i = 0; i < c.args.size(); ++i) {
    const ArgSpec& a = c.args[i];
    const grammar::ArgDecl& want = D::arg_decls[i];
    const std::string at = where + " " + std::string(want.id);
    EXPECT_EQ(a.id.view(), want.id) << at;
    EXPECT_EQ(a.form, want.form) << at;
    EXPECT_EQ(a.kind, want.kind) << at;
    EXPECT_EQ(a.arity, want.arity) << at;
    EXPECT_EQ(a.short_name, want.short_name) << at;
    EXPECT_EQ(a.split, want.split) << at;
    EXPECT_EQ(bool(a.required), want.required) << at;
    EXPECT_EQ(bool(a.hide_env_value), want.hide_env_value) << at;
    EXPECT_EQ(bool(a.hidden), want.hidden) << at;
    EXPECT_EQ(bool(a.global), want.global) << at;
    EXPECT_EQ(bool(a.secret), want.secret) << at;
    EXPECT_EQ(a.long_name.view(), want.long_name) << at;
    EXPECT_EQ(a.value_name.view(), want.value_name) << at;
    EXPECT_EQ(a.default_value.view(), want.default_value) << at;
    EXPECT_EQ(a.help.view(), want.help) << at;
    EXPECT_EQ(a.conflicts.view(), want.conflicts) << at;
    EXPECT_EQ(a.needs.view(), want.needs) << at;
    EXPECT_EQ(a.env.view(), want.env) << at;
    // Either both have a value list or neither has. The check must stop here on a mismatch, since
    // the lines below follow both pointers.
    ASSERT_EQ(a.list == nullptr, want.list == nullptr) << at;
    if (want.list == nullptr) continue;
    EXPECT_EQ(a.list->name.view(), want.list->name) << at;
    ASSERT_EQ(a.list->entries.size(), want.list->entries.size()) << at;
    for (std::size_t k = 0; k < want.list->entries.size(); ++k) {
      EXPECT_EQ(a.list->entries[k].name.view(), want.list->entries[k].name) << at;
      EXPECT_EQ(a.list->entries[k].help.view(), want.list->entries[k].help) << at;
      // Texts end in a NUL for the callers that hand them on as C strings.
      EXPECT_EQ(a.list->entries[k].name.data()[want.list->entries[k].name.size()], '\0') << at;
    }
  }
  // A record without sub-commands declares its group as void, and there is then no variant to go
  // through.
  if constexpr (std::is_void_v<typename D::Group>) {
    EXPECT_TRUE(c.subs.empty()) << where;
  } else {
    std::size_t k = 0;
    // The lambda receives each alternative as a type, wrapped in type_identity because no record
    // value exists to pass. k moves along the table in step with it, which ties position k in the
    // table to alternative k of the variant.
    grammar::detail::Subs<typename D::Group>::each([&]<class Sub>(std::type_identity<Sub>) {
      ASSERT_LT(k, c.subs.size()) << where;
      const CommandSpec* sub = c.subs[k++];
      ASSERT_NE(sub, nullptr) << where;
      expect_table_holds<Sub>(*sub, where + " " + std::string(sub->name), seen);
    });
    // Catches a table with more sub-commands than the variant has; the bound check inside the
    // lambda catches one with fewer.
    EXPECT_EQ(k, c.subs.size()) << where;
  }
}

TEST(Grammar, TableHoldsTheDeclaration) {
  std::size_t seen = 0;
  expect_table_holds<Cli>(root(), "tresk", seen);
  std::size_t walked = 0;
  each_command([&](const std::vector<const CommandSpec*>&) { ++walked; });
  // One count comes from the declared types and the other from the table's pointers, so equal
  // counts show that both walks went through equally many commands.
  EXPECT_EQ(seen, walked);
}

TEST(Grammar, EveryCommandIsDocumentedAndConsistent) {
  std::size_t commands = 0;
  each_command([&](const std::vector<const CommandSpec*>& path) {
    ++commands;
    const CommandSpec& c = *path.back();
    const std::string where = name_of(path);
    EXPECT_TRUE(kebab(c.name)) << where;
    EXPECT_FALSE(c.help.empty()) << where << " has no help";
    // The long page writes ".\n\n" between this text and the further help, so a text with its own
    // full stop would show two.
    EXPECT_FALSE(c.help.view().ends_with(".")) << where << ": the long help adds the full stop";
    if (c.settings.sub_required) {
      EXPECT_FALSE(c.subs.empty()) << where;
    }
    std::set<std::string_view> sub_names;
    // insert gives false for a name that is already in the set, which is how a duplicate shows.
    for (const CommandSpec* s : c.subs) EXPECT_TRUE(sub_names.insert(s->name).second) << where << " " << s->name;
    // The help page adds a "help" row of its own to each command that has sub-commands, so a
    // declared one would be listed twice.
    EXPECT_FALSE(sub_names.contains("help")) << where;

    std::set<std::string_view> ids;
    std::set<std::string> longs;
    std::size_t positionals = 0;
    for (std::size_t i = 0; i < c.args.size(); ++i) {
      const ArgSpec& a = c.args[i];
      // Ids are what the conflicts and needs texts refer to, so two arguments of one command
      // cannot share one.
      EXPECT_TRUE(ids.insert(a.id).second) << where << ": id " << a.id << " twice";
      if (a.form == Form::Positional) {
        ++positionals;
        // Only the last positional may take every remaining word.
        if (a.arity == grammar::Arity::OneOrMore) {
          for (std::size_t j = i + 1; j < c.args.size(); ++j) EXPECT_NE(c.args[j].form, Form::Positional) << where;
        }
      } else {
        EXPECT_TRUE(longs.insert(grammar::long_name(a)).second) << where << ": --" << grammar::long_name(a);
        EXPECT_TRUE(kebab(grammar::long_name(a))) << where;
        // The help pages print -h, --help and --version themselves; an option by one of these
        // names would clash with them.
        EXPECT_NE(grammar::long_name(a), "help") << where;
        EXPECT_NE(grammar::long_name(a), "version") << where;
        EXPECT_NE(a.short_name, 'h') << where;
      }
      // A default would supply the very value that the user is required to give.
      if (a.required) {
        EXPECT_TRUE(a.default_value.empty()) << where << " " << a.id;
      }
      if (!a.default_value.empty()) {
        // A default has to pass the same check as a value of that argument, so that leaving the
        // option out cannot produce a refused value.
        EXPECT_FALSE(values::refusal(a, a.default_value)) << where << ": default of " << a.id << " is refused";
      }
      if (a.kind == Kind::List || a.kind == Kind::Bool) {
        // Both kinds take their accepted words from a list. The ASSERT leaves the visit of this
        // command, and the walk carries on with the next.
        ASSERT_NE(a.list, nullptr) << where << " " << a.id;
      }
      // Both texts hold ids separated by single spaces. For "a b" the first round takes "a" and
      // leaves "b"; the second finds no space, takes "b" and ends. Two spaces in a row would give
      // an empty id.
      for (std::string_view ids_text : {a.conflicts.view(), a.needs.view()}) {
        std::string_view rest = ids_text;
        while (!rest.empty()) {
          const auto end = rest.find(' ');
          const auto id = rest.substr(0, end);
          EXPECT_TRUE(c.find_id(id)) << where << ": " << a.id << " names " << id;
          // An argument that conflicts with itself could not be used, and one that needs itself
          // would say nothing.
          EXPECT_NE(id, a.id) << where;
          rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        }
      }
      if (a.global || a.secret || !a.env.empty()) {
        // In effect this binds global and env arguments that are not secret: they must sit on the
        // root. A secret argument may sit on any command.
        EXPECT_TRUE(path.size() == 1 || a.secret) << where << ": only the root has global or env options";
      }
    }
    // A command that has both arguments and sub-commands tells them apart.
    if (!c.subs.empty() && positionals > 0) {
      // Without the setting, a first word could be meant as an argument or as a sub-command's
      // name.
      EXPECT_TRUE(c.settings.args_conflict_with_subs) << where;
    }
    // The root's globals are shadowed only where a command means something
    // else by the same name.
    if (path.size() > 1) {
      // A command that declares a global's long name hides the global. One command is allowed to
      // do so, and a second one fails here with its full name in the message.
      for (const ArgSpec& g : root().args) {
        if (!g.global || !c.find_long(grammar::long_name(g))) continue;
        EXPECT_EQ(where, "tresk import 1password") << "--" << grammar::long_name(g);
      }
    }
  });
  // The root, the 52 top-level commands, then one number per group of sub-commands, 54 together:
  // 107 in all. A new sub-command raises its group's number and, if it can be run itself, the leaf
  // count in the last test.
  EXPECT_EQ(commands, 1u + 52u + 4 + 1 + 4 + 2 + 3 + 6 + 2 + 2 + 4 + 4 + 8 + 5 + 9);
}

TEST(Grammar, ValueListsCarryOverToTheDataModel) {
  // The second parameter passes an enum type and its value is unused. Entries are matched by
  // position, so a list must keep the order of the enum's wire names, not just the same words.
  const auto check = [](const grammar::ValueList& list, auto e) {
    using E = decltype(e);
    const auto wire = base::json::enum_names<E>();
    ASSERT_EQ(list.entries.size(), wire.size()) << list.name;
    for (std::size_t i = 0; i < wire.size(); ++i) {
      std::string expected(wire[i]);
      // Wire names use underscores where the command line uses hyphens: "api_key" is typed as
      // "api-key".
      for (char& c : expected) c = c == '_' ? '-' : c;
      // The one word that is shortened on the command line, not just respelled.
      if (list.name == "PartyKindArg" && expected == "organization") expected = "org";
      EXPECT_EQ(list.entries[i].name, expected) << list.name;
    }
  };
  check(lists::SecretKindArg, proto::SecretKind{});
  check(lists::FieldKindArg, proto::FieldKind{});
  check(lists::EnvArg, proto::SecretEnv{});
  check(lists::TierArg, proto::SecretTier{});
  check(lists::ApprovalModeArg, proto::ApprovalMode{});
  check(lists::PartyKindArg, proto::PartyKind{});
  check(lists::PartyRoleArg, proto::SecretPartyRole{});

  testing::CleanEnv env;
  // From here the words go through the parser, to show that a typed word ends up as the enum value
  // with the matching wire name.
  auto api = testing::parse({"add", "K", "--kind", "api-key"});
  ASSERT_TRUE(api);
  EXPECT_EQ(base::json::enum_name(std::get<Add>(api->cmd).kind), "api_key");
  auto org = testing::parse({"party", "add", "--kind", "org", "Acme"});
  ASSERT_TRUE(org);
  // Two variants deep: the outer command holds Party, whose own command holds party::Add.
  EXPECT_EQ(base::json::enum_name(std::get<party::Add>(std::get<Party>(org->cmd).cmd).kind), "organization");

  // Includes the five lists that have no wire enum above; for those, spelling and duplicates are
  // what this test checks.
  for (const grammar::ValueList* l :
       {&lists::SecretKindArg, &lists::FieldKindArg, &lists::EnvArg, &lists::TierArg, &lists::ApprovalModeArg,
        &lists::PartyKindArg, &lists::PartyRoleArg, &lists::GetTargetArg, &lists::ImportConflictArg,
        &lists::BackupConflictArg, &lists::CsvFlavorArg, &lists::ClientArg}) {
    std::set<std::string_view> names;
    for (const auto& e : l->entries) {
      EXPECT_TRUE(kebab(e.name)) << l->name << " " << e.name;
      EXPECT_TRUE(names.insert(e.name).second) << l->name << " " << e.name;
    }
  }
}

// One command line per command that has no sub-commands, with made-up values
// for what it requires; its record must come out with the same path.
std::vector<std::string> minimal_line(const std::vector<const CommandSpec*>& path) {
  std::vector<std::string> words;
  // Starts at 1 because the program's own name is not among the parsed words.
  for (std::size_t d = 1; d < path.size(); ++d) words.emplace_back(path[d]->name);
  std::vector<std::string> positionals;
  for (const ArgSpec& a : path.back()->args) {
    if (!a.required) continue;
    // Any text will do for a free value. A list needs one of its own words, and a number kind
    // needs digits, so these replace the "x".
    std::string value = "x";
    if (a.list != nullptr) value = a.list->entries.front().name;
    if (a.kind == Kind::U32 || a.kind == Kind::U64 || a.kind == Kind::Usize || a.kind == Kind::I64) value = "1";
    if (a.form == Form::Positional) {
      // Held back until the options are written, so that the positionals come last on the line.
      positionals.push_back(value);
    } else {
      words.push_back("--" + grammar::long_name(a));
      words.push_back(value);
    }
  }
  words.insert(words.end(), positionals.begin(), positionals.end());
  return words;
}

TEST(Grammar, EveryRecordArmIsReachable) {
  testing::CleanEnv env;
  std::size_t leaves = 0;
  each_command([&](const std::vector<const CommandSpec*>& path) {
    const CommandSpec& c = *path.back();
    // Such a command cannot run by itself; its sub-commands are visited in their own right.
    if (c.settings.sub_required) return;
    if (path.size() == 1) return;
    ++leaves;
    const auto words = minimal_line(path);
    // These views point into words, which must stay alive and unchanged while args is in use.
    std::vector<std::string_view> args(words.begin(), words.end());
    auto got = testing::parse(args);
    ASSERT_TRUE(got) << testing::joined(args) << "\n" << got.error().text;
    std::string want;
    for (std::size_t d = 1; d < path.size(); ++d) want += (want.empty() ? "" : " ") + std::string(path[d]->name);
    EXPECT_EQ(command_path(got->cmd), want);
    // The top-level alternative is the command's own position.
    std::size_t index = 0;
    while (root().subs[index] != path[1]) ++index;
    EXPECT_EQ(got->cmd.index(), index) << want;

    // Its help pages render and carry its texts.
    for (const std::string_view flag : {"-h", "--help"}) {
      // Each flag goes on a fresh copy of the complete line, so the two forms are tried
      // separately.
      auto with_help = args;
      with_help.push_back(flag);
      auto help = testing::parse(with_help);
      // Help comes back through the error side of the result, with status 0 to tell it from a real
      // usage error.
      ASSERT_FALSE(help) << want;
      EXPECT_EQ(help.error().status, 0) << want;
      EXPECT_TRUE(help.error().text.starts_with(c.help)) << want;
      for (const ArgSpec& a : c.args) {
        if (a.help.empty() || a.hidden) continue;
        // Finds the text in one piece, which works because the pages print help texts without
        // wrapping them.
        EXPECT_NE(help.error().text.find(a.help), std::string::npos) << want << " " << a.id;
      }
      // No leaf's page may show this name, neither as an option taken over from the root nor
      // inside a help text.
      EXPECT_EQ(help.error().text.find("passphrase-stdin"), std::string::npos) << want;
    }
  });
  // 40 top-level commands without a required group, 54 sub-commands.
  EXPECT_EQ(leaves, 40u + 54u);
}

}  // namespace
}  // namespace tresk::cli
