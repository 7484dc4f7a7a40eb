// The scan on hostile input: purposes and names made of the pieces the
// detectors look for, mixed with bytes that are not UTF-8. Whatever the text,
// every span lies inside the purpose, an extracted identity is a piece of it,
// and the purpose left behind holds none of the sure pieces cut from it.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tresk/maint/completeness.hpp"

namespace tresk::maint::completeness {
namespace {

TEST(ScanProperties, SpansAndCutsHoldOnMixedInput) {
  const std::vector<std::string> pieces{
      "username:", " user=", "login : ", "e-mail:", "bob", "a@b.co", "x@y", "@", ".", "4111 1111 1111 1111",
      "+1 (555) 123-4567", "078-05-1120", "ssn", "phone", " ", "\n", "(", ")", ",", ";", "{{", "}}",
      "\xff\xfe", "\xe2\x80\xae", "für", "-", "5555555555554444", "+", "9", "_PASSWORD", "DB", "_USER"};
  const proto::SecretKind kinds[] = {proto::SecretKind::Login, proto::SecretKind::Password,
                                     proto::SecretKind::Generic, proto::SecretKind::Database,
                                     proto::SecretKind::SecureNote};
  std::mt19937 rng(20261228);
  for (int round = 0; round < 3000; ++round) {
    std::vector<proto::SecretMeta> secrets(3);
    for (auto& s : secrets) {
      std::string purpose;
      const int n = static_cast<int>(rng() % 12);
      for (int i = 0; i < n; ++i) purpose += pieces[rng() % pieces.size()];
      s.name = pieces[rng() % pieces.size()] + pieces[rng() % pieces.size()];
      s.kind = kinds[rng() % std::size(kinds)];
      if (!purpose.empty()) s.purpose = purpose;
    }
    for (const auto& f : scan(secrets)) {
      const proto::SecretMeta* owner = nullptr;
      for (const auto& s : secrets) {
        if (s.name == f.secret) owner = &s;
      }
      ASSERT_NE(owner, nullptr);
      const auto check_span = [&](Span span) {
        ASSERT_TRUE(owner->purpose.has_value());
        EXPECT_LT(span.start, span.end);
        EXPECT_LE(span.end, owner->purpose->size()) << *owner->purpose;
      };
      if (const auto* id = std::get_if<ExtractIdentity>(&f.fix)) {
        check_span(id->span);
        if (id->purpose_after) {
          EXPECT_NE(id->purpose_after->find_first_not_of(" "), std::string::npos);
        }
      }
      if (const auto* r = std::get_if<RedactPurpose>(&f.fix)) {
        check_span(r->span);
        const auto cut = owner->purpose->substr(r->span.start, r->span.end - r->span.start);
        if (r->purpose_after) {
          EXPECT_EQ(r->purpose_after->find(cut), std::string::npos) << *owner->purpose;
        }
      }
    }
  }
}

}  // namespace
}  // namespace tresk::maint::completeness
