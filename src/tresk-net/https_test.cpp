/*
 * Runs HttpsClient against a real local TLS server and checks both ends of each exchange. The
 * fixture shares one server process across its tests and empties the request log before each; a
 * test publishes files, sends through its own client, then compares the Response or NetError with
 * what the log says arrived. An empty log is the proof that a refused request never left the
 * client. The two plain TEST cases at the end need no server and run tables of addresses through
 * the host parsers.
 */
#include "tresk/net/https.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tresk/net/testing/https_server.hpp"

namespace tresk::net {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class HttpsClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Starting the server runs Python to make a CA and then waits for the port file, so it is done
    // once for the suite rather than per test.
    server_ = new testing::HttpsServer();
    ASSERT_TRUE(server_->ok());
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  // Tests count log entries and index seen[0], so entries left by an earlier test would shift
  // their results.
  void SetUp() override { server_->clear_requests(); }

  // Fills in only what the caller left unset, so a test can pass a different CA file and keep it.
  // A failed create() aborts because gtest's ASSERT macros return void and cannot be used in a
  // function that returns a value.
  static HttpsClient client(ClientOptions options = {}) {
    if (!options.extra_ca_file) options.extra_ca_file = server_->ca_file();
    if (options.user_agent.empty()) options.user_agent = "tresk-net-test/1";
    auto c = HttpsClient::create(std::move(options));
    if (!c) std::abort();
    return std::move(*c);
  }
  // The path needs its leading "/", as base_url() ends right after the port; put_file() takes the
  // same name without it.
  static std::string url(std::string_view path) { return server_->base_url() + std::string(path); }

  static testing::HttpsServer* server_;
};

testing::HttpsServer* HttpsClientTest::server_ = nullptr;

TEST_F(HttpsClientTest, GetCarriesUserAgentAndHeadersAndReadsStatusHeadersBody) {
  server_->put_file("range/ABCDE", "0123:4\n");
  auto c = client();
  auto r = c.send({.url = url("/range/ABCDE"), .headers = {{"Add-Padding", "true"}}});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "0123:4\n");
  // No type was given to put_file(), so this is the server's default. Response::header() ignores
  // case, hence the mixed-case name.
  EXPECT_EQ(r->header("Content-Type"), "text/plain");

  const auto seen = server_->requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].path, "/range/ABCDE");
  // SeenRequest::header() compares exactly and the log holds lower-cased names, so lookups on the
  // server side must be in lower case.
  EXPECT_EQ(seen[0].header("user-agent"), "tresk-net-test/1");
  EXPECT_EQ(seen[0].header("add-padding"), "true");
}

TEST_F(HttpsClientTest, EveryMethodSendsItsBodyWithoutAnInventedContentType) {
  auto c = client();
  struct Case {
    std::string method;
    std::string body;
    std::vector<Header> headers;
    // nullopt means that the header must be absent from the request, not merely empty.
    std::optional<std::string> content_type;
  };
  const std::vector<Case> cases{
      {"PUT", "sealed bytes", {}, std::nullopt},
      {"PUT", "", {}, std::nullopt},
      {"PROPFIND", "<propfind/>", {{"Depth", "1"}, {"Content-Type", "application/xml"}}, "application/xml"},
      {"DELETE", "", {}, std::nullopt},
      {"MKCOL", "", {}, std::nullopt},
  };
  for (const auto& k : cases) {
    // Cleared per case, so that seen[0] belongs to this method and a repeated send would show as a
    // second entry.
    server_->clear_requests();
    auto r = c.send({.method = k.method, .url = url("/echo"), .headers = k.headers, .body = k.body});
    ASSERT_TRUE(r) << k.method << ": " << r.error().message();
    EXPECT_EQ(r->status, 200) << k.method;
    EXPECT_EQ(r->header("x-echo"), "yes");
    const auto seen = server_->requests();
    ASSERT_EQ(seen.size(), 1u) << k.method;
    EXPECT_EQ(seen[0].method, k.method);
    EXPECT_EQ(seen[0].body_length, k.body.size()) << k.method;
    EXPECT_EQ(seen[0].header("content-type"), k.content_type) << k.method;
    // libcurl can add an Expect header to uploads by itself; none may reach the server.
    EXPECT_EQ(seen[0].header("expect"), std::nullopt) << k.method;
    for (const auto& h : k.headers) {
      std::string lower = h.name;
      // The cast to unsigned char is needed because std::tolower is undefined for negative values
      // other than EOF.
      for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      EXPECT_EQ(seen[0].header(lower), h.value) << k.method;
    }
  }
}

TEST_F(HttpsClientTest, HeadReadsNoBody) {
  server_->put_file("file", "twelve bytes");
  auto c = client();
  auto r = c.send({.method = "HEAD", .url = url("/file")});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "");
  // The length still describes the file, 12 for "twelve bytes", although no body follows; a client
  // waiting for those bytes would hang until its time limit.
  EXPECT_EQ(r->header("content-length"), "12");
}

// A 404 or 500 arrives in the value side of the expected, with its body intact, so callers must
// look at status themselves.
TEST_F(HttpsClientTest, AnyStatusIsAResponse) {
  server_->put_file("broken", "oops", 500);
  auto c = client();
  auto missing = c.send({.url = url("/nothing-here")});
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  auto broken = c.send({.url = url("/broken")});
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->status, 500);
  EXPECT_EQ(broken->body, "oops");
}

TEST_F(HttpsClientTest, RequestsOnOneClientShareAConnection) {
  server_->put_file("a", "1");
  auto c = client();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(c.send({.url = url("/a")}));
  const auto seen = server_->requests();
  ASSERT_EQ(seen.size(), 3u);
  // A new connection would come from another source port, so equal ports show that the first one
  // was reused.
  EXPECT_EQ(seen[1].client_port, seen[0].client_port);
  EXPECT_EQ(seen[2].client_port, seen[0].client_port);
}

TEST_F(HttpsClientTest, OnlyHttpsAddressesAreUsed) {
  auto c = client();
  const std::string port = std::to_string(server_->port());
  // These fail in different ways: a wrong scheme, no scheme at all (which libcurl would otherwise
  // guess), a scheme without a host, and empty text. Each must be refused as Url before anything
  // is sent.
  for (const std::string& bad : {"http://127.0.0.1:" + port + "/echo", "ftp://127.0.0.1:" + port + "/echo",
                                 "127.0.0.1:" + port + "/echo", std::string("https://"), std::string("")}) {
    auto r = c.send({.url = bad});
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().kind(), NetError::Kind::Url) << bad;
  }
  EXPECT_TRUE(server_->requests().empty());
  // The scheme's case does not matter.
  auto upper = c.send({.url = "HTTPS://127.0.0.1:" + port + "/echo"});
  ASSERT_TRUE(upper) << upper.error().message();
  EXPECT_EQ(upper->status, 200);
}

TEST_F(HttpsClientTest, RedirectsAreFollowedOnlyToHttps) {
  server_->put_file("target", "arrived");
  auto c = client();
  auto to_https = c.send({.url = url("/redirect?to=" + url("/target"))});
  ASSERT_TRUE(to_https) << to_https.error().message();
  EXPECT_EQ(to_https->status, 200);
  EXPECT_EQ(to_https->body, "arrived");
  // Redirect headers of the first hop are not the answer's.
  EXPECT_EQ(to_https->header("location"), std::nullopt);

  server_->clear_requests();
  // The first address is https and passes the address check; the refusal comes while following the
  // Location header, which is why the kind is Transport and not Url.
  auto to_http = c.send({.url = url("/redirect?to=http://127.0.0.1:" + std::to_string(server_->port()) + "/target")});
  ASSERT_FALSE(to_http);
  EXPECT_EQ(to_http.error().kind(), NetError::Kind::Transport);
  EXPECT_EQ(server_->requests().size(), 1u);  // only the redirect itself

  // With following turned off the 302 itself is the answer, and its Location header stays
  // readable.
  auto stay = client({.follow_redirects = false});
  auto not_followed = stay.send({.url = url("/redirect?to=" + url("/target"))});
  ASSERT_TRUE(not_followed);
  EXPECT_EQ(not_followed->status, 302);
  EXPECT_EQ(not_followed->header("location"), url("/target"));
}

TEST_F(HttpsClientTest, CertificatesAreVerified) {
  server_->put_file("a", "1");
  // The system roots alone do not know the test CA.
  auto system_only = HttpsClient::create({.user_agent = "t"});
  ASSERT_TRUE(system_only);
  auto r1 = system_only->send({.url = url("/a")});
  ASSERT_FALSE(r1);
  EXPECT_EQ(r1.error().kind(), NetError::Kind::Transport);

  // This CA file is well formed, so create() succeeds and the mismatch appears only when the
  // server's certificate is checked.
  auto wrong_ca = client({.extra_ca_file = server_->other_ca_file()});
  auto r2 = wrong_ca.send({.url = url("/a")});
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error().kind(), NetError::Kind::Transport);
  // Transport also covers refused connections and time limits; the text shows that the certificate
  // was the cause.
  EXPECT_THAT(r2.error().message(), HasSubstr("certificate"));

  // The certificate names localhost and 127.0.0.1, not other names.
  auto right_ca = client();
  EXPECT_TRUE(right_ca.send({.url = "https://localhost:" + std::to_string(server_->port()) + "/a"}));
  EXPECT_TRUE(server_->requests().size() >= 1u);
}

TEST_F(HttpsClientTest, TheExtraCaFileMustHoldACertificate) {
  const auto dir = std::filesystem::temp_directory_path();
  // The process id keeps test runs going on at the same time from sharing the file.
  const auto empty = dir / ("tresk-net-empty-" + std::to_string(::getpid()) + ".pem");
  { std::ofstream(empty) << "not a certificate\n"; }
  for (const auto& path : {empty, dir / "tresk-net-no-such-file.pem"}) {
    // client() would abort on the failure expected here. The bad file is reported at creation, not
    // at the first send().
    auto c = HttpsClient::create({.extra_ca_file = path});
    ASSERT_FALSE(c) << path;
    EXPECT_EQ(c.error().kind(), NetError::Kind::Setup);
    EXPECT_THAT(c.error().message(), HasSubstr(path.string()));
  }
  std::filesystem::remove(empty);
}

TEST_F(HttpsClientTest, TheBodyIsBounded) {
  // The limit is inclusive: 1000 bytes pass and 1001 fail.
  auto c = client({.max_body_bytes = 1000});
  auto fits = c.send({.url = url("/sized?n=1000")});
  ASSERT_TRUE(fits) << fits.error().message();
  EXPECT_EQ(fits->body.size(), 1000u);
  auto over = c.send({.url = url("/sized?n=1001")});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind(), NetError::Kind::TooLarge);
  // The client stays usable after an aborted transfer.
  auto again = c.send({.url = url("/sized?n=10")});
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(again->body, std::string(10, 'x'));
}

TEST_F(HttpsClientTest, ASilentServerRunsIntoTheTimeLimit) {
  // Accepts the connection (the kernel does) but never speaks TLS.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  // The port stays 0, so the kernel picks a free one at bind(); getsockname() then reads it back
  // for the address below.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  // Far below the default of 15 seconds, to keep the test short. The limit has to cover the TLS
  // handshake, as this exchange gets no further.
  auto c = client({.timeout = std::chrono::milliseconds(300)});
  // The listener stays open until send() returns. Closed earlier, the connection would be refused,
  // which is Transport as well, and the time limit would go untested.
  auto r = c.send({.url = "https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/"});
  ::close(fd);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), NetError::Kind::Transport);
}

TEST_F(HttpsClientTest, HeaderLinesCannotBeInjected) {
  auto c = client();
  // Written out as they are, the first two would put a separate "X-B: 2" line into the request,
  // and "X:A" would read as a header X with the value "A: 1". The kind is Setup even though the
  // client itself was built.
  for (const Header& h : {Header{"X-A", "1\r\nX-B: 2"}, Header{"X-A\r\nX-B", "2"}, Header{"X:A", "1"}}) {
    auto r = c.send({.url = url("/echo"), .headers = {h}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), NetError::Kind::Setup);
  }
  EXPECT_TRUE(server_->requests().empty());
}

TEST(HttpsHost, IsTheLowerCasedHostOfAnHttpsAddress) {
  struct Case {
    std::string_view url;
    std::optional<std::string> host;
  };
  const std::vector<Case> cases{
      {"https://api.pwnedpasswords.com", "api.pwnedpasswords.com"},
      {"https://API.Example.org/range/", "api.example.org"},
      {"HTTPS://127.0.0.1:8443", "127.0.0.1"},
      {"https://user:pw@host.example:8443/x", "host.example"},
      {"https://[::1]:8443/x", "[::1]"},
      {"https://host.example?x=1", "host.example"},
      {"http://host.example", std::nullopt},
      {"https://", std::nullopt},
      {"https:///path", std::nullopt},
      {"https://:8443/", std::nullopt},
      {"https://bad host/", std::nullopt},
      {"ftp://host.example", std::nullopt},
  };
  for (const auto& k : cases) EXPECT_EQ(https_host(k.url), k.host) << k.url;
}

TEST(LoopbackHttpHost, OnlyPlainAddressesOfThisMachine) {
  struct Case {
    std::string_view url;
    std::optional<std::string> host;
  };
  const std::vector<Case> cases{
      {"http://127.0.0.1:8080/dav", "127.0.0.1"},
      {"http://127.8.9.10/", "127.8.9.10"},
      {"HTTP://LOCALHOST:80", "localhost"},
      {"http://[::1]:8080/", "[::1]"},
      {"http://user@127.0.0.1/", "127.0.0.1"},
      {"http://128.0.0.1/", std::nullopt},
      {"http://127.0.0.1.evil.example/", std::nullopt},
      {"http://127.0.0/", std::nullopt},
      {"http://127.0.0.256/", std::nullopt},
      {"http://localhost.example/", std::nullopt},
      {"http://evil.example/127.0.0.1", std::nullopt},
      {"https://127.0.0.1/", std::nullopt},
      {"http://10.0.0.1/", std::nullopt},
  };
  for (const auto& k : cases) EXPECT_EQ(loopback_http_host(k.url), k.host) << k.url;
}

}  // namespace
}  // namespace tresk::net
