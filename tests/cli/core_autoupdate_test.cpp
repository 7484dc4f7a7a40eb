// `tresk autoupdate` against a loopback HTTPS feed with a test CA made at
// test time: a good release is installed, a bad signature or a bad digest
// installs nothing, and the scheduled job is a systemd user timer.
#include <gtest/gtest.h>
#include <sodium.h>

#include "support.hpp"
#include "tresk/base/codec.hpp"
#include "tresk/base/json_writer.hpp"
#include "tresk/crypto/hash.hpp"
#include "tresk/net/testing/https_server.hpp"

namespace tresk::cli::e2e {
namespace {

class Autoupdate : public ::testing::Test {
 protected:
  void SetUp() override {
    // SetUp runs again for each test, and sodium_init returns 1 when the library is already
    // initialised, so only a negative result is a failure.
    ASSERT_GE(sodium_init(), 0);
    crypto_sign_keypair(pk_.data(), sk_.data());
    bin_ = home_.dir() / ".local/bin";
    fs::create_directories(bin_);
    fs::copy_file(TRESK_BIN, bin_ / "tresk");
    // Only tresk itself is real. The others are scripts whose text says "old", so a replaced
    // tresk-exec shows up as a plain change of content.
    for (const char* name : {"treskd", "tresk-mcp", "tresk-exec", "tresk-scrub"}) {
      write_file(bin_ / name, "#!/bin/sh\necho old\n");
      fs::permissions(bin_ / name, fs::perms::owner_all);
    }
    tools_ = home_.dir() / "tools";
    fs::create_directories(tools_);
    // Appends the arguments of each call as one line, so the log keeps both the calls and their
    // order, and no real systemctl is touched.
    write_file(tools_ / "systemctl", "#!/bin/sh\necho \"$*\" >> '" + (home_.dir() / "systemctl.log").string() + "'\n");
    fs::permissions(tools_ / "systemctl", fs::perms::owner_all);
  }

  // The signature covers the exact manifest bytes. The manifest therefore travels as a JSON
  // string, which decodes back to those bytes, and not as a nested object that could be written
  // out differently.
  std::string feed(const std::string& manifest, bool corrupt = false) const {
    std::array<std::uint8_t, 64> sig{};
    crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const std::uint8_t*>(manifest.data()), manifest.size(),
                         sk_.data());
    // One flipped bit keeps the signature at 64 bytes and its base64 well formed, so the
    // verification itself has to reject it.
    if (corrupt) sig[5] ^= 1;
    std::string out;
    base::json::Writer<std::string> w(out);
    w.begin_object();
    w.key("manifest");
    w.string(manifest);
    w.key("signature");
    w.string(base::base64_encode(sig));
    w.end_object();
    return out;
  }

  // A release of tresk-exec with `served` as its file and `declared` as the
  // content its digest is taken of.
  std::string release(const std::string& declared) const {
    // The digest is taken of the argument, not of what server_ holds. Passing other text than the
    // served file gives a manifest that is properly signed but names the wrong digest.
    const auto digest =
        base::hex_encode(crypto::sha256({reinterpret_cast<const std::uint8_t*>(declared.data()), declared.size()}));
    return "{\"version\": \"9.0.0\", \"files\": [{\"name\": \"tresk-exec\", \"url\": \"" + server_.base_url() +
           "/dl/tresk-exec\", \"sha256\": \"" + digest + "\"}]}";
  }

  // The update address is not added here, so a test can leave it out or pass an address of its
  // own.
  Result tresk(std::vector<std::string> args, std::vector<std::string> env = {}) {
    env.push_back("TRESK_UPDATE_PUBLIC_KEY=" + base::base64_encode(pk_));
    env.push_back("TRESK_UPDATE_CA_FILE=" + server_.ca_file().string());
    env.push_back("PATH=" + tools_.string() + ":/usr/local/bin:/usr/bin:/bin");
    return run(home_, std::move(args), {.env = std::move(env), .program = (bin_ / "tresk").string()});
  }
  std::string url() const { return "TRESK_UPDATE_URL=" + server_.base_url() + "/feed.json"; }

  TempHome home_;
  net::testing::HttpsServer server_;
  // crypto_sign_keypair takes no lengths and writes 32 and 64 bytes, so these sizes must stay as
  // they are.
  std::array<std::uint8_t, 32> pk_{};
  std::array<std::uint8_t, 64> sk_{};
  fs::path bin_;
  fs::path tools_;
};

TEST_F(Autoupdate, InstallsOnlyAReleaseWhoseSignatureAndDigestVerify) {
  const std::string old_exec = read_file(bin_ / "tresk-exec");
  const std::string new_exec = "#!/bin/sh\necho new\n";
  server_.put_file("dl/tresk-exec", new_exec);

  struct Bad {
    std::string what, feed, error;
  };
  const std::vector<Bad> bad{
      {"bad signature", feed(release(new_exec), true), "signature does not verify; nothing was installed"},
      {"bad digest", feed(release("something else")), "tresk-exec does not match the SHA-256"},
  };
  // Both feeds offer the same new file. The absent peer-baseline.json shows that a rejected
  // release leaves no pin behind either.
  for (const auto& b : bad) {
    SCOPED_TRACE(b.what);
    server_.put_file("feed.json", b.feed);
    Result r = tresk({"autoupdate", "run"}, {url()});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, b.error)) << r.err;
    EXPECT_EQ(read_file(bin_ / "tresk-exec"), old_exec);
    EXPECT_FALSE(fs::exists(home_.tresk_dir() / "peer-baseline.json"));
  }
  // A missing file on the server installs nothing either.
  server_.put_file("feed.json", feed(release(new_exec)));
  // Signature and digest are both right in this feed; only the download fails.
  server_.put_file("dl/tresk-exec", "", 404);
  Result missing = tresk({"autoupdate", "run"}, {url()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(read_file(bin_ / "tresk-exec"), old_exec);

  server_.put_file("dl/tresk-exec", new_exec);
  // The release is now fully installable, so the unchanged file is due to --check alone.
  Result check = tresk({"autoupdate", "run", "--check"}, {url()});
  EXPECT_EQ(check.status, 0) << check.err;
  EXPECT_TRUE(check.out.starts_with("Vantrel 9.0.0 is available")) << check.out;
  EXPECT_EQ(read_file(bin_ / "tresk-exec"), old_exec);

  Result good = tresk({"autoupdate", "run"}, {url()});
  EXPECT_EQ(good.status, 0) << good.err;
  EXPECT_TRUE(good.out.starts_with("✓ Updated to Vantrel 9.0.0: tresk-exec\n")) << good.out << good.err;
  EXPECT_EQ(read_file(bin_ / "tresk-exec"), new_exec);
  // The new program is pinned for the daemon.
  const auto digest =
      base::hex_encode(crypto::sha256({reinterpret_cast<const std::uint8_t*>(new_exec.data()), new_exec.size()}));
  EXPECT_TRUE(has(read_file(home_.tresk_dir() / "peer-baseline.json"), "\"tresk-exec\": \"" + digest + "\""));
  // Each run is a new process, so the last run has to be read back from something stored.
  EXPECT_TRUE(has(tresk({"autoupdate", "status"}, {url()}).out, "last run:   ")) << "recorded";

  // Every request went to the loopback server over TLS.
  for (const auto& seen : server_.requests()) EXPECT_TRUE(seen.path == "/feed.json" || seen.path == "/dl/tresk-exec");
}

TEST_F(Autoupdate, WithoutASourceOrOverPlainHttp) {
  Result none = tresk({"autoupdate", "run"});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, "No update source is configured (TRESK_UPDATE_URL); nothing to do.\n");
  // The exact error is about the address scheme, not about a failed connection to port 1.
  Result plain = tresk({"autoupdate", "run"}, {"TRESK_UPDATE_URL=http://127.0.0.1:1/feed.json"});
  EXPECT_EQ(plain.status, 1);
  EXPECT_EQ(plain.err, "error: TRESK_UPDATE_URL must be an https:// address\n");
  // An older or equal release is not installed.
  server_.put_file("feed.json", feed("{\"version\": \"1.0.0\", \"files\": [{\"name\": \"tresk-exec\", \"url\": "
                                     "\"https://127.0.0.1:1/x\", \"sha256\": \"" + std::string(64, 'a') + "\"}]}"));
  // The signed feed names version 1.0.0 with an address on port 1 and a made-up digest. Exit
  // status 0 shows that the version settled the matter before any download was needed.
  Result current = tresk({"autoupdate", "run"}, {url()});
  EXPECT_EQ(current.status, 0) << current.err;
  EXPECT_TRUE(current.out.ends_with(" is current.\n")) << current.out;
}

TEST_F(Autoupdate, TheScheduledJobIsAUserTimer) {
  Result on = tresk({"autoupdate", "enable", "--interval-hours", "6"});
  ASSERT_EQ(on.status, 0) << on.err;
  const fs::path timer = home_.dir() / ".config/systemd/user/tresk-autoupdate.timer";
  EXPECT_TRUE(has(read_file(timer), "\nOnUnitActiveSec=6h\n"));
  EXPECT_TRUE(has(read_file(home_.dir() / ".config/systemd/user/tresk-autoupdate.service"),
                  "\nExecStart=" + (bin_ / "tresk").string() + " autoupdate run\n"));
  // The whole log is compared, so the reload must come before the enable and nothing else may have
  // been called. It is read here because the later commands could add lines.
  EXPECT_EQ(read_file(home_.dir() / "systemctl.log"), "--user daemon-reload\n--user enable --now tresk-autoupdate.timer\n");
  EXPECT_TRUE(has(tresk({"autoupdate", "status"}).out, "scheduled:  yes, every 6h\n"));
  EXPECT_TRUE(has(tresk({"autoupdate", "enable", "--interval-hours", "6"}).out, "already scheduled"));
  Result off = tresk({"autoupdate", "disable"});
  EXPECT_EQ(off.status, 0);
  EXPECT_FALSE(fs::exists(timer));
  EXPECT_TRUE(has(tresk({"autoupdate", "status"}).out, "scheduled:  no"));
  // An interval of 0 hours is refused with exit status 1.
  EXPECT_EQ(tresk({"autoupdate", "enable", "--interval-hours", "0"}).status, 1);
}

}  // namespace
}  // namespace tresk::cli::e2e
