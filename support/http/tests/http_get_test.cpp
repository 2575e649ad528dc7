/*
 * Exercises http_get against loopback servers run inside the test. It covers headers and
 * redirects, any status, bodies with and without a length, the size limit, the time limit and the
 * stall rule. It also covers transport failures, the protocol rule for redirects, proxies from the
 * environment, and certificate checks with a throwaway TLS server. Each test builds its own
 * servers, and the fixture clears proxy variables first so that results do not depend on the
 * machine.
 */
#include <gtest/gtest.h>
#include <httplib.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "loopback_server.hpp"
#include "support/http.hpp"

namespace {

using namespace std::chrono_literals;

using Server = test_loopback::LoopbackServer;

// Only the URL and the time limit are set here; the size limit and stall rule keep their defaults
// unless a test changes them.
support::HttpRequest request_for(std::string url, std::chrono::milliseconds limit = 30s) {
  support::HttpRequest request;
  request.url = std::move(url);
  request.time_limit = limit;
  return request;
}

std::string text_of(const support::ByteBuffer& body) {
  return std::string(body.text());
}

class HttpGet : public ::testing::Test {
 protected:
  // A proxy variable left in the environment would route these loopback requests elsewhere, so
  // each test starts without them and sets one itself when it needs it.
  void SetUp() override {
    for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "no_proxy", "HTTPS_PROXY",
                             "ALL_PROXY", "NO_PROXY"})
      unsetenv(name);
  }
};

TEST_F(HttpGet, SendsItsHeadersAndFollowsRedirects) {
  Server server;
  httplib::Headers seen;
  server.server.Get("/final", [&](const httplib::Request& request, httplib::Response& response) {
    seen = request.headers;
    response.status = 203;
    response.set_content("the body", "text/plain");
  });
  server.server.Get("/moved", [](const httplib::Request&, httplib::Response& response) {
    response.set_redirect("/final", 302);
  });
  // The same checks run once directly and once through a 302. The headers must survive the
  // redirect, and the status must be that of the final answer.
  for (const char* path : {"/final", "/moved"}) {
    seen.clear();
    auto request = request_for(server.url(path));
    request.headers = {"Accept: application/json"};
    request.user_agent = "tester/1.2.3";
    auto response = support::http_get(request);
    ASSERT_TRUE(response) << response.error().text;
    EXPECT_EQ(response->status, 203) << path;
    EXPECT_EQ(text_of(response->body), "the body");
    EXPECT_EQ(seen.find("Accept")->second, "application/json");
    EXPECT_EQ(seen.find("User-Agent")->second, "tester/1.2.3");
    // Nothing of the client's own beyond what HTTP needs.
    for (const auto& [name, value] : seen) {
      EXPECT_TRUE(name == "Accept" || name == "User-Agent" || name == "Host" ||
                  name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
                  name == "LOCAL_PORT")
          << name << ": " << value;
    }
  }
}

TEST_F(HttpGet, AnswersEveryStatusAndCollectsBodiesWithoutALength) {
  Server server;
  server.server.Get("/missing", [](const httplib::Request&, httplib::Response& response) {
    response.status = 404;
    response.set_content("gone", "text/plain");
  });
  // Three million bytes in 64 KiB chunks with no length header, more than the 2 MiB block grain,
  // so the body buffer has to grow while it receives.
  const std::string big(3'000'000, 'b');
  server.server.Get("/chunked", [&](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider(
        "application/octet-stream", [&](std::size_t offset, httplib::DataSink& sink) {
          // offset is how much has been written so far, so the last chunk is whatever remains, and
          // done() ends the chunked body.
          const std::size_t piece = std::min<std::size_t>(65536, big.size() - offset);
          sink.write(big.data() + offset, piece);
          if (offset + piece == big.size()) sink.done();
          return true;
        });
  });
  auto missing = support::http_get(request_for(server.url("/missing")));
  ASSERT_TRUE(missing) << missing.error().text;
  EXPECT_EQ(missing->status, 404);
  auto chunked = support::http_get(request_for(server.url("/chunked")));
  ASSERT_TRUE(chunked) << chunked.error().text;
  EXPECT_EQ(chunked->status, 200);
  // EXPECT_TRUE instead of EXPECT_EQ keeps a failure from printing three megabytes.
  EXPECT_TRUE(text_of(chunked->body) == big);
}

TEST_F(HttpGet, RefusesABodyOverItsSizeLimitAnnouncedOrNot) {
  // 300000 is no multiple of the 64 KiB pieces, so the last piece of an exact body is a short one.
  constexpr std::size_t LIMIT = 300'000;
  Server server;
  // A body of `size` bytes in pieces, with or without a length header; SIZE_MAX never ends.
  const auto body_of = [&](const std::string& path, std::size_t size, bool with_length) {
    const auto piece = std::make_shared<std::string>(65536, 'p');
    server.server.Get(path, [=](const httplib::Request&, httplib::Response& response) {
      // A body of known length ends by its length; only a chunked one says it is done.
      const auto provide = [=](std::size_t offset, httplib::DataSink& sink) {
        // For the endless case, size - offset never runs short, so every piece is a full 64 KiB.
        const std::size_t length = std::min(piece->size(), size - offset);
        // Once the client has refused the body and dropped the connection, the write fails, and
        // returning false stops the provider.
        if (!sink.write(piece->data(), length)) return false;
        if (!with_length && offset + length == size) sink.done();
        return true;
      };
      if (with_length)
        response.set_content_provider(
            size, "application/octet-stream",
            [=](std::size_t offset, std::size_t, httplib::DataSink& sink) {
              return provide(offset, sink);
            });
      else
        response.set_chunked_content_provider("application/octet-stream", provide);
    });
  };
  // Claims far more than the limit, then sends a little and stalls.
  server.server.Get("/claims", [&](const httplib::Request&, httplib::Response& response) {
    // The 1 TiB length arrives with the first five bytes, and the client refuses it right then,
    // before the server stalls. Counting only the bytes received would leave the request waiting
    // for its 20 s limit instead.
    response.set_content_provider(std::size_t{1} << 40, "application/octet-stream",
                                  [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                    if (offset == 0) return sink.write("claim", 5);
                                    server.stall();
                                    return false;
                                  });
  });
  struct Case {
    std::string path;
    std::size_t size;  // served
    bool with_length;
    bool taken;
  };
  // Exactly the limit is taken with or without a length header. One byte more fails either way,
  // and the endless body is cut by the running count.
  const Case cases[] = {
      {"/exact-with-length", LIMIT, true, true},     {"/exact-chunked", LIMIT, false, true},
      {"/over-with-length", LIMIT + 1, true, false}, {"/over-chunked", LIMIT + 1, false, false},
      {"/endless", SIZE_MAX, false, false},
  };
  for (const auto& c : cases) body_of(c.path, c.size, c.with_length);
  // The limit of 300000 is no whole number of MiB, so the message gives it as a count of bytes.
  const std::string refused = "the response body is larger than 300000 bytes";
  for (const auto& c : cases) {
    auto request = request_for(server.url(c.path), 20s);
    request.size_limit = LIMIT;
    auto response = support::http_get(request);
    if (c.taken) {
      ASSERT_TRUE(response) << c.path << ": " << response.error().text;
      EXPECT_EQ(response->body.size(), LIMIT) << c.path;
    } else {
      ASSERT_FALSE(response) << c.path;
      EXPECT_EQ(response.error().text, refused) << c.path;
    }
  }
  auto claims = request_for(server.url("/claims"), 20s);
  // 4 MiB divides evenly, so the message reads "4 MiB".
  claims.size_limit = std::size_t{4} << 20;
  auto response = support::http_get(claims);
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().text, "the response body is larger than 4 MiB");
}

TEST_F(HttpGet, EndsAStalledRequestAtItsTimeLimit) {
  Server server;
  server.server.Get("/stalled", [&](const httplib::Request&, httplib::Response& response) {
    server.stall();
    response.set_content("late", "text/plain");
  });
  // The body stalls half-way as well as the head.
  server.server.Get("/half", [&](const httplib::Request&, httplib::Response& response) {
    response.set_content_provider(100, "application/octet-stream",
                                  [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                    if (offset == 0) {
                                      // Fifty of the hundred announced bytes arrive, so the head
                                      // and part of the body are in before the transfer stops.
                                      sink.write(std::string(50, 'h').data(), 50);
                                      return true;
                                    }
                                    server.stall();
                                    return false;
                                  });
  });
  for (const char* path : {"/stalled", "/half"}) {
    const auto start = std::chrono::steady_clock::now();
    // At 500 ms, the time limit ends the request long before the default stall rule of 1024 bytes
    // in 60 s could.
    auto response = support::http_get(request_for(server.url(path), 500ms));
    ASSERT_FALSE(response) << path;
    EXPECT_NE(response.error().text.find("Timeout was reached"), std::string::npos)
        << response.error().text;
    // Generous: only that the limit, not the server, ended it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  }
}

// A server that has all but stopped, or that brings too little in any whole period however fast
// its bursts, is given up long before the time limit; one that is slow but keeps going, pauses
// for part of a period or stays just over the limit is not.
TEST_F(HttpGet, EndsATransferThatMovesAlmostNothingForAWhile) {
  Server server;
  // `piece` bytes, then `gap` before the next piece, `size` in all (SIZE_MAX never ends); once, a
  // longer `pause` in place of the gap after `pause_after` bytes.
  struct Drip {
    std::size_t piece;
    std::chrono::milliseconds gap;
    std::size_t size;
    std::size_t pause_after = 0;
    std::chrono::milliseconds pause{0};
  };
  const auto drip = [&](const std::string& path, Drip d) {
    server.server.Get(path, [=](const httplib::Request&, httplib::Response& response) {
      response.set_chunked_content_provider(
          "application/octet-stream", [=](std::size_t offset, httplib::DataSink& sink) {
            // offset counts the bytes already sent, so the pause replaces the gap before the piece
            // that starts at pause_after.
            if (offset != 0) std::this_thread::sleep_for(offset == d.pause_after ? d.pause : d.gap);
            const std::string bytes(std::min(d.piece, d.size - offset), 'd');
            if (!sink.write(bytes.data(), bytes.size())) return false;
            if (offset + bytes.size() == d.size) sink.done();
            return true;
          });
    });
  };
  // One byte every 100 ms is about 20 bytes in any 2 s period, far under 4096, so the endless drip
  // fails on the stall rule rather than on its 20 s limit.
  drip("/drip", {1, 100ms, SIZE_MAX});
  // 400 bytes every 100 ms make about 8000 bytes in any 2 s period, so all 12000 bytes arrive in
  // about 3 s with no stall.
  drip("/steady", {400, 100ms, 12'000});
  // Each burst is fast, and two of them make more than 4 KiB, but some whole periods hold only
  // one.
  drip("/bursts", {4000, 1200ms, 20'000});
  // Stops once for most of a period, with plenty on either side.
  drip("/pause", {2000, 100ms, 30'000, 10'000, 1500ms});
  // At least 4 bytes in any 3 seconds, at under 2 bytes a second: a limit that is no whole number
  // of bytes a second holds as it stands.
  drip("/just-over", {1, 600ms, 14});
  server.server.Get("/silent", [&](const httplib::Request&, httplib::Response& response) {
    server.stall();
    response.set_content("late", "text/plain");
  });
  struct Case {
    std::string path;
    std::size_t taken;  // bytes of the body; 0: the transfer fails as stalled
    // Under 2 KiB a second: the slow server's 4,000 bytes a second keep going.
    support::HttpRequest::StallLimit limit{.bytes = 4096, .period = 2s};
  };
  // Bursts come at 0, 1.2, 2.4 s and so on. A period that starts one slot after the first burst
  // holds only the next one, 4000 bytes, so that case fails. Any period that holds the 1.5 s pause
  // still has about 0.5 s at 2000 bytes per 100 ms, so the pause case passes. The silent server is
  // caught because progress calls go on while nothing arrives.
  const Case cases[] = {
      {"/drip", 0},   {"/silent", 0},     {"/steady", 12'000},
      {"/bursts", 0}, {"/pause", 30'000}, {"/just-over", 14, {.bytes = 4, .period = 3s}},
  };
  for (const auto& c : cases) {
    auto request = request_for(server.url(c.path), 20s);
    // The just-over case brings one byte every 600 ms, about five in any 3 s period. Its 14 bytes
    // take about 7.8 s, so several whole periods are judged and all pass.
    request.stall_limit = c.limit;
    auto response = support::http_get(request);
    if (c.taken != 0) {
      ASSERT_TRUE(response) << c.path << ": " << response.error().text;
      EXPECT_EQ(response->body.size(), c.taken) << c.path;
    } else {
      ASSERT_FALSE(response) << c.path;
      EXPECT_EQ(response.error().text,
                "Timeout was reached: Operation too slow. Less than 4096 bytes transferred in the "
                "last 2 seconds")
          << c.path;
    }
  }
}

TEST_F(HttpGet, ReportsTransportFailuresWithTheClientsText) {
  // A server that is built and then destroyed leaves a loopback port where nothing listens, so the
  // connection is refused.
  int port = 0;
  {
    Server closed;
    port = closed.port();
  }
  auto refused = support::http_get(request_for("http://127.0.0.1:" + std::to_string(port) + "/x"));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text.find("Couldn't connect to server"), std::string::npos)
      << refused.error().text;

  // A file URL is outside the http and https protocols allowed for requests, so libcurl refuses it
  // before reading anything.
  auto scheme = support::http_get(request_for("file:///etc/passwd"));
  ASSERT_FALSE(scheme);
  EXPECT_NE(scheme.error().text.find("Unsupported protocol"), std::string::npos)
      << scheme.error().text;
}

TEST_F(HttpGet, RedirectsStayOnHttp) {
  Server server;
  server.server.Get("/to-file", [](const httplib::Request&, httplib::Response& response) {
    response.set_redirect("file:///etc/passwd", 302);
  });
  // Redirects of a plain request may go only to http or https, so the file target is refused.
  auto response = support::http_get(request_for(server.url("/to-file")));
  ASSERT_FALSE(response);
  EXPECT_NE(response.error().text.find("protocol"), std::string::npos) << response.error().text;
}

TEST_F(HttpGet, GoesThroughTheProxyOfTheEnvironment) {
  Server proxy, direct;
  std::string proxied_target;
  proxy.server.Get(".*", [&](const httplib::Request& request, httplib::Response& response) {
    proxied_target = request.target;
    response.set_content("from the proxy", "text/plain");
  });
  direct.server.Get("/x", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("direct", "text/plain");
  });
  // The request's host cannot resolve, so a body can only come back through the proxy, which then
  // sees the full URL as its target.
  setenv("http_proxy", proxy.url("").c_str(), 1);
  auto response =
      support::http_get(request_for("http://updates.example.invalid/desktop/latest.json"));
  ASSERT_TRUE(response) << response.error().text;
  EXPECT_EQ(text_of(response->body), "from the proxy");
  EXPECT_EQ(proxied_target, "http://updates.example.invalid/desktop/latest.json");

  // Listing the loopback address in no_proxy sends the direct server's request past the proxy,
  // which would otherwise answer "from the proxy".
  setenv("no_proxy", "127.0.0.1", 1);
  response = support::http_get(request_for(direct.url("/x")));
  ASSERT_TRUE(response) << response.error().text;
  EXPECT_EQ(text_of(response->body), "direct");
}

// A TLS server on loopback with a certificate of its own for 127.0.0.1, which the system does not
// trust; `certificate()` names the file that a request can trust it by.
class TlsServer {
 public:
  TlsServer() {
    // Each early return below skips starting serving_; tests check running() before using the
    // server.
    char pattern[] = "/tmp/http-tls-test-XXXXXX";
    if (!mkdtemp(pattern)) return;
    folder_ = pattern;
    const std::string command =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1"
        " -addext subjectAltName=IP:127.0.0.1 -keyout " +
        folder_ + "/key.pem -out " + certificate() + " 2>/dev/null";
    if (std::system(command.c_str()) != 0) return;
    server =
        std::make_unique<httplib::SSLServer>(certificate().c_str(), (folder_ + "/key.pem").c_str());
    if (!server->is_valid()) return;
    serving_.start(*server);
  }
  ~TlsServer() {
    serving_.stop();
    // The key and the certificate go with the folder.
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
  }
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;

  bool running() const { return serving_.port() != 0; }
  std::string certificate() const { return folder_ + "/cert.pem"; }
  std::string url(std::string_view path) const {
    return "https://127.0.0.1:" + std::to_string(serving_.port()) + std::string(path);
  }

  std::unique_ptr<httplib::SSLServer> server;

 private:
  std::string folder_;
  test_loopback::ServingThread serving_;
};

TEST_F(HttpGet, RefusesAServerWhoseCertificateTheSystemDoesNotTrust) {
  TlsServer server;
  ASSERT_TRUE(server.running());
  bool answered = false;
  server.server->Get("/x", [&](const httplib::Request&, httplib::Response& response) {
    answered = true;
    response.set_content("secret", "text/plain");
  });
  auto response = support::http_get(request_for(server.url("/x")));
  ASSERT_FALSE(response);
  // The handshake fails before any request is sent, so the handler never runs.
  EXPECT_FALSE(answered);
  EXPECT_TRUE(
      response.error().text.starts_with("SSL peer certificate or SSH remote key was not OK"))
      << response.error().text;
}

TEST_F(HttpGet, ARequestBegunOnHttpsIsRedirectedOnlyToHttps) {
  TlsServer secure;
  ASSERT_TRUE(secure.running());
  Server plain;
  plain.server.Get("/final", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("plain", "text/plain");
  });
  plain.server.Get("/to-https", [&](const httplib::Request&, httplib::Response& response) {
    response.set_redirect(secure.url("/final"), 302);
  });
  secure.server->Get("/final", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("secure", "text/plain");
  });
  secure.server->Get("/to-http", [&](const httplib::Request&, httplib::Response& response) {
    response.set_redirect(plain.url("/final"), 302);
  });
  secure.server->Get("/to-https", [&](const httplib::Request&, httplib::Response& response) {
    response.set_redirect(secure.url("/final"), 302);
  });
  struct Case {
    std::string url;
    std::string body;  // empty: refused
  };
  // The third case upper-cases the scheme, replacing the five characters "https", to check that
  // the https test ignores case.
  const Case cases[] = {
      {secure.url("/to-https"), "secure"},
      {secure.url("/to-http"), ""},
      {"HTTPS" + secure.url("/to-http").substr(5), ""},
      // A request begun on plain HTTP (loopback test builds) may go either way.
      {plain.url("/to-https"), "secure"},
  };
  for (const auto& c : cases) {
    auto request = request_for(c.url);
    // Trusting the test certificate lets every handshake succeed, so a refusal here can only come
    // from the rule on redirect protocols.
    request.authorities_file = secure.certificate();
    auto response = support::http_get(request);
    if (c.body.empty()) {
      ASSERT_FALSE(response) << c.url;
      EXPECT_NE(response.error().text.find("Protocol \"http\" not supported"), std::string::npos)
          << response.error().text;
    } else {
      ASSERT_TRUE(response) << c.url << ": " << response.error().text;
      EXPECT_EQ(text_of(response->body), c.body) << c.url;
    }
  }
}

TEST(HttpStatusText, UsesTheStandardReasonPhrases) {
  // 418 and 599 are not in the table, so they read as bare numbers.
  const std::pair<long, std::string> cases[] = {
      {200, "200 OK"},
      {204, "204 No Content"},
      {302, "302 Found"},
      {404, "404 Not Found"},
      {418, "418"},
      {500, "500 Internal Server Error"},
      {503, "503 Service Unavailable"},
      {599, "599"},
  };
  for (const auto& [status, text] : cases) EXPECT_EQ(support::http_status_text(status), text);
}

}  // namespace
