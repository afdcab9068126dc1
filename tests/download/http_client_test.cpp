// HttpClient against a real HTTP server on 127.0.0.1.
#include "download/http_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <utility>
#include <vector>

#include "tests/download/test_server.h"

namespace {

using kptest::MakeBody;
using kptest::RawServer;
using kptest::TestServer;

constexpr const char* kUserAgent = "Kivrel Peskor Installer 1.0";
constexpr auto kHangBound = std::chrono::seconds(60);

struct Report {
    int64_t total;
    int64_t now;
};

// Runs a Get on another thread so that a hang fails the test instead of the run.
int32_t GetWithin(HttpClient& client, const std::string& url, std::ostream& out, TestServer& server,
                  uint64_t maxBodyBytes = 0) {
    auto result = std::async(std::launch::async, [&] { return client.Get(url, out, maxBodyBytes); });
    if (result.wait_for(kHangBound) != std::future_status::ready) {
        ADD_FAILURE() << "Get of " << url << " did not return";
        server.Release();
    }
    return result.get();
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class HttpClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.server.Get("/ok", [this](const httplib::Request& request, httplib::Response& response) {
            server.Record(request);
            response.set_content("first body", "text/plain");
        });
        server.server.Get("/binary", [this](const httplib::Request& request, httplib::Response& response) {
            server.Record(request);
            response.set_content(binaryBody, "application/octet-stream");
        });
        server.server.Get("/missing", [this](const httplib::Request& request, httplib::Response& response) {
            server.Record(request);
            response.status = 404;
            response.set_content(kNotFoundHtml, "text/html");
        });
        server.server.Get("/chunked", [this](const httplib::Request& request, httplib::Response& response) {
            server.Record(request);
            response.set_chunked_content_provider("application/octet-stream",
                                                  [this](size_t offset, httplib::DataSink& sink) {
                                                      if (offset >= binaryBody.size()) {
                                                          sink.done();
                                                          return true;
                                                      }
                                                      const size_t n = std::min<size_t>(65536, binaryBody.size() - offset);
                                                      return sink.write(binaryBody.data() + offset, n);
                                                  });
        });
        // /r/N answers with a redirect to /r/N-1; /r/0 with the final body.
        server.server.Get(R"(/r/(\d+))", [this](const httplib::Request& request, httplib::Response& response) {
            server.Record(request);
            const int n = std::stoi(request.matches[1]);
            if (n == 0) {
                response.set_content("final body", "text/plain");
                return;
            }
            response.status = kRedirectCodes[(n - 1) % kRedirectCodes.size()];
            response.set_header("Location", "/r/" + std::to_string(n - 1));
            response.set_content("redirect body " + std::to_string(n), "text/plain");
        });
        server.server.Get("/silent", [this](const httplib::Request& request, httplib::Response& response) {
            server.Record(request);
            server.WaitForRelease();
            response.set_content("late answer", "text/plain");
        });
        server.server.Get("/limit/(\\d+)", [this](const httplib::Request& request, httplib::Response& response) {
            server.Record(request);
            response.set_content(binaryBody.substr(0, std::stoul(request.matches[1])), "application/octet-stream");
        });
        server.server.Get("/limit-chunked/(\\d+)", [this](const httplib::Request& request,
                                                           httplib::Response& response) {
            server.Record(request);
            const size_t size = std::stoul(request.matches[1]);
            response.set_chunked_content_provider("application/octet-stream",
                                                  [this, size](size_t offset, httplib::DataSink& sink) {
                                                      if (offset >= size) {
                                                          sink.done();
                                                          return true;
                                                      }
                                                      const size_t n = std::min<size_t>(65536, size - offset);
                                                      return sink.write(binaryBody.data() + offset, n);
                                                  });
        });
        // Redirects to schemes other than http and https.
        server.server.Get("/to-other", [this](const httplib::Request& request, httplib::Response& response) {
            server.Record(request);
            response.status = 302;
            response.set_header("Location", request.get_param_value("location"));
            response.set_content("redirect body", "text/plain");
        });
        server.server.Get("/to-https", [this](const httplib::Request& request, httplib::Response& response) {
            server.Record(request);
            // The same plain server behind an https URL: the TLS set-up fails.
            response.set_redirect("https://127.0.0.1:" + std::to_string(server.port) + "/ok", 302);
        });
        server.Start();
    }

    static constexpr const char* kNotFoundHtml =
        "<!DOCTYPE html><html><head><title>404 Not Found</title></head>"
        "<body><h1>Not Found</h1><p>No such build.</p></body></html>";
    // The code of the redirect from /r/N is kRedirectCodes[N-1].
    static constexpr std::array<int, 6> kRedirectCodes{307, 302, 301, 308, 303, 302};

    const std::string binaryBody = MakeBody(6 * 1024 * 1024 + 13);
    TestServer server;
};

TEST_F(HttpClientTest, BinaryBodyArrivesByteForByteWithItsSize) {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("kp-download-" + std::to_string(::getpid()) + "-" + std::to_string(server.port));
    std::filesystem::create_directories(dir);
    const auto file = dir / "installer.exe";

    std::vector<Report> reports;
    int32_t code = 0;
    {
        HttpClient client;
        client.SetProgressCallback([&reports](int64_t total, int64_t now) {
            reports.push_back({total, now});
            return 0;
        });
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        code = GetWithin(client, server.Url("/binary"), out, server);
    }
    EXPECT_EQ(code, 200);
    const std::string written = ReadFile(file);
    EXPECT_EQ(written.size(), binaryBody.size());
    EXPECT_TRUE(written == binaryBody) << "the file differs from the body";
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().total, static_cast<int64_t>(binaryBody.size()));
    EXPECT_EQ(reports.back().now, static_cast<int64_t>(binaryBody.size()));
    for (size_t i = 1; i < reports.size(); ++i) {
        EXPECT_LE(reports[i - 1].now, reports[i].now);
    }
    std::filesystem::remove_all(dir);
}

TEST_F(HttpClientTest, ErrorStatusKeepsItsCodeAndBody) {
    HttpClient client;
    std::ostringstream out;
    EXPECT_EQ(GetWithin(client, server.Url("/missing"), out, server), 404);
    EXPECT_EQ(out.str(), kNotFoundHtml);
    // The transfer of an error answer completes like any other.
    EXPECT_TRUE(client.LastTransfer().complete);
    EXPECT_EQ(client.LastTransfer().error, curl_easy_strerror(CURLE_OK));
}

TEST_F(HttpClientTest, FiveRedirectsAreFollowedWithRefererAndUserAgent) {
    HttpClient client;
    std::ostringstream out;
    EXPECT_EQ(GetWithin(client, server.Url("/r/5"), out, server), 200);
    EXPECT_EQ(out.str(), "final body");

    const auto seen = server.Seen();
    ASSERT_EQ(seen.size(), 6u);
    for (size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(seen[i].path, "/r/" + std::to_string(5 - i));
        EXPECT_EQ(seen[i].userAgent, kUserAgent);
        if (i == 0) {
            EXPECT_FALSE(seen[i].hasReferer);
        } else {
            EXPECT_EQ(seen[i].referer, server.FullUrl("/r/" + std::to_string(6 - i)));
        }
    }
}

TEST_F(HttpClientTest, SixthRedirectIsNotFollowed) {
    HttpClient client;
    std::ostringstream out;
    // /r/6 .. /r/1 are six redirects; the code is that of the one from /r/1.
    EXPECT_EQ(GetWithin(client, server.Url("/r/6"), out, server), kRedirectCodes[0]);
    const auto seen = server.Seen();
    ASSERT_EQ(seen.size(), 6u);
    EXPECT_EQ(seen.back().path, "/r/1");
    EXPECT_EQ(out.str().find("final body"), std::string::npos);
}

TEST_F(HttpClientTest, FailedRequestAfterRedirectGivesTheRedirectCode) {
    HttpClient client;
    std::ostringstream out;
    EXPECT_EQ(GetWithin(client, server.Url("/to-https"), out, server), 302);
    EXPECT_EQ(out.str().find("first body"), std::string::npos);
}

TEST_F(HttpClientTest, SilentServerIsWaitedForWithoutTimeLimit) {
    HttpClient client;
    std::ostringstream out;
    auto result = std::async(std::launch::async, [&] { return client.Get(server.Url("/silent"), out); });
    // Connected and asked, the request waits for as long as the server is silent.
    EXPECT_EQ(result.wait_for(std::chrono::seconds(3)), std::future_status::timeout);
    server.Release();
    ASSERT_EQ(result.wait_for(kHangBound), std::future_status::ready);
    EXPECT_EQ(result.get(), 200);
    EXPECT_EQ(out.str(), "late answer");
    ASSERT_EQ(server.Seen().size(), 1u);
}

TEST_F(HttpClientTest, BodyWithoutLengthReportsTotalZeroThroughout) {
    HttpClient client;
    std::vector<Report> reports;
    client.SetProgressCallback([&reports](int64_t total, int64_t now) {
        reports.push_back({total, now});
        return 0;
    });
    std::ostringstream out;
    EXPECT_EQ(GetWithin(client, server.Url("/chunked"), out, server), 200);
    EXPECT_TRUE(out.str() == binaryBody);
    EXPECT_TRUE(client.LastTransfer().complete) << client.LastTransfer().error;
    ASSERT_FALSE(reports.empty());
    for (const Report& report : reports) {
        EXPECT_EQ(report.total, 0);
    }
    EXPECT_EQ(reports.back().now, static_cast<int64_t>(binaryBody.size()));
}

TEST_F(HttpClientTest, NoResponseGivesZeroAndWritesNothing) {
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"host that does not resolve", "kp-download-test.invalid/installer.exe"},
        {"refused connection", "127.0.0.1:" + std::to_string(kptest::ClosedLoopbackPort()) + "/installer.exe"},
    };
    for (const auto& [name, url] : cases) {
        SCOPED_TRACE(name);
        HttpClient client;
        std::ostringstream out;
        EXPECT_EQ(GetWithin(client, url, out, server), 0);
        EXPECT_TRUE(out.str().empty());
    }
}

TEST_F(HttpClientTest, ProgressHandlerStopsTheTransferAtItsFirstReport) {
    struct Case {
        const char* name;
        const char* path;
        bool waitForBody;  // stop at the first report that counts body bytes
        int32_t code;
    };
    const Case cases[] = {
        {"before any response", "/binary", false, 0},
        {"after a 200 response", "/binary", true, 200},
        {"after a 404 response", "/missing", true, 404},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpClient client;
        int stops = 0;
        int reportsAfterStop = 0;
        client.SetProgressCallback([&, waitForBody = c.waitForBody](int64_t, int64_t now) {
            if (stops > 0) {
                ++reportsAfterStop;
            }
            if (waitForBody && now == 0) {
                return 0;
            }
            ++stops;
            return 1;
        });
        std::ostringstream out;
        EXPECT_EQ(GetWithin(client, server.Url(c.path), out, server), c.code);
        EXPECT_EQ(stops, 1);
        EXPECT_EQ(reportsAfterStop, 0);
        EXPECT_FALSE(client.LastTransfer().complete);
        EXPECT_TRUE(client.LastTransfer().stopped);
        EXPECT_FALSE(client.LastTransfer().bodyTooLarge);
        if (c.code == 0) {
            EXPECT_TRUE(out.str().empty());
        } else if (c.code == 200) {
            EXPECT_LT(out.str().size(), binaryBody.size());
        }
    }
}

// A body that ends before its announced length is a transfer that did not complete,
// whatever the status line said; a body whose end is the end of the connection, or the
// last chunk, is complete.
TEST_F(HttpClientTest, BodyCutShortIsReportedAsIncomplete) {
    const std::string body = "path: Setup-2.0.0.exe\nversion: 2.0.0\nrolloutPercentage: 0\npreviousBuild:\n path: P\n";
    struct Case {
        const char* name;
        std::string response;
        bool complete;
        std::string received;
    };
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n";
    const Case cases[] = {
        {"cut after 48 of 82 announced bytes",
         head + "Content-Length: 82\r\n\r\n" + body.substr(0, 48), false, body.substr(0, 48)},
        {"cut in the middle of a chunk",
         head + "Transfer-Encoding: chunked\r\n\r\n52\r\n" + body.substr(0, 48), false, body.substr(0, 48)},
        {"last chunk missing",
         head + "Transfer-Encoding: chunked\r\n\r\n30\r\n" + body.substr(0, 48) + "\r\n", false, body.substr(0, 48)},
        {"no length, ended by closing the connection", head + "\r\n" + body, true, body},
        {"announced length in full", head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body, true,
         body},
    };
    ASSERT_EQ(body.size(), 82u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawServer raw(c.response);
        HttpClient client;
        std::ostringstream out;
        EXPECT_EQ(GetWithin(client, raw.Url("/latest.yml"), out, server), 200);
        EXPECT_EQ(out.str(), c.received);
        const TransferResult& result = client.LastTransfer();
        EXPECT_EQ(result.complete, c.complete) << result.error;
        EXPECT_FALSE(result.stopped);
        EXPECT_FALSE(result.bodyTooLarge);
        EXPECT_EQ(result.error, curl_easy_strerror(c.complete ? CURLE_OK : CURLE_PARTIAL_FILE));
    }
}

// A limit on the body: at the limit the whole body arrives; past it the transfer stops
// at the block that passes it, and nothing of that block or later ones is written.
TEST_F(HttpClientTest, BodyBeyondTheLimitIsStoppedThere) {
    constexpr uint64_t kLimit = 1024 * 1024;
    struct Case {
        const char* name;
        std::string path;
        bool tooLarge;
    };
    const Case cases[] = {
        {"exactly the limit", "/limit/" + std::to_string(kLimit), false},
        {"one byte under", "/limit/" + std::to_string(kLimit - 1), false},
        {"one byte over", "/limit/" + std::to_string(kLimit + 1), true},
        {"twice the limit", "/limit/" + std::to_string(2 * kLimit), true},
        {"twice the limit, no length announced", "/limit-chunked/" + std::to_string(2 * kLimit), true},
        {"six times the limit, no length announced", "/limit-chunked/" + std::to_string(6 * kLimit), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpClient client;
        int64_t lastNow = 0;
        client.SetProgressCallback([&lastNow](int64_t, int64_t now) {
            lastNow = now;
            return 0;
        });
        std::ostringstream out;
        EXPECT_EQ(GetWithin(client, server.Url(c.path), out, server, kLimit), 200);
        const TransferResult& result = client.LastTransfer();
        EXPECT_EQ(result.bodyTooLarge, c.tooLarge);
        EXPECT_EQ(result.complete, !c.tooLarge) << result.error;
        EXPECT_FALSE(result.stopped);
        EXPECT_LE(out.str().size(), kLimit);
        EXPECT_TRUE(out.str() == binaryBody.substr(0, out.str().size())) << "the body differs from what was sent";
        if (c.tooLarge) {
            EXPECT_EQ(result.error, curl_easy_strerror(CURLE_WRITE_ERROR));
            // The transfer ended within a block or two of the limit.
            EXPECT_LT(lastNow, static_cast<int64_t>(kLimit + 512 * 1024));
        } else {
            EXPECT_EQ(out.str().size(), std::stoul(c.path.substr(c.path.rfind('/') + 1)));
        }
    }

    // Without a limit, the next request on the same client takes any size.
    HttpClient client;
    std::ostringstream limited;
    std::ostringstream whole;
    GetWithin(client, server.Url("/limit/" + std::to_string(2 * kLimit)), limited, server, kLimit);
    EXPECT_TRUE(client.LastTransfer().bodyTooLarge);
    EXPECT_EQ(GetWithin(client, server.Url("/binary"), whole, server), 200);
    EXPECT_TRUE(client.LastTransfer().complete);
    EXPECT_FALSE(client.LastTransfer().bodyTooLarge);
    EXPECT_EQ(whole.str().size(), binaryBody.size());
}

// Only http and https are spoken, in the request itself and in its redirects.
TEST_F(HttpClientTest, RedirectToAnotherProtocolIsNotFollowed) {
    RawServer ftp("220 FTP server ready\r\n");
    const auto dir = std::filesystem::temp_directory_path() / ("kp-download-file-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto local = dir / "local.txt";
    std::ofstream(local) << "a local file";

    const std::vector<std::pair<const char*, std::string>> cases = {
        {"ftp", "ftp://127.0.0.1:" + std::to_string(ftp.port) + "/Setup.exe"},
        {"file", "file://" + local.string()},
    };
    for (const auto& [name, location] : cases) {
        SCOPED_TRACE(name);
        HttpClient client;
        std::ostringstream out;
        EXPECT_EQ(GetWithin(client, server.Url("/to-other?location=" + location), out, server), 302);
        EXPECT_EQ(out.str().find("a local file"), std::string::npos);
        const TransferResult& result = client.LastTransfer();
        EXPECT_FALSE(result.complete);
        EXPECT_EQ(result.error, curl_easy_strerror(CURLE_UNSUPPORTED_PROTOCOL));
    }
    EXPECT_EQ(ftp.Connections(), 0);
    std::filesystem::remove_all(dir);

    // Asked directly, they are refused before anything is sent.
    for (const std::string& url : {"ftp://127.0.0.1:" + std::to_string(ftp.port) + "/Setup.exe",
                                   "file://" + local.string()}) {
        SCOPED_TRACE(url);
        HttpClient client;
        std::ostringstream out;
        EXPECT_EQ(GetWithin(client, url, out, server), 0);
        EXPECT_EQ(client.LastTransfer().error, curl_easy_strerror(CURLE_UNSUPPORTED_PROTOCOL));
    }
    EXPECT_EQ(ftp.Connections(), 0);
}

// Requests to an https URL, against a server over TLS with the test PKI's certificate
// for 127.0.0.1 and the plain server of HttpClientTest; the client trusts the test CA.
class HttpsRedirectTest : public HttpClientTest {
protected:
    void SetUp() override {
        HttpClientTest::SetUp();
        tls.server.Get("/ok", [this](const httplib::Request& request, httplib::Response& response) {
            tls.Record(request);
            response.set_content("tls body", "text/plain");
        });
        // /to/http, /to/https, /to/https-to-http: a redirect to the plain server's /ok, to
        // this server's /ok, and to this server's /to/http.
        tls.server.Get("/to/(.*)", [this](const httplib::Request& request, httplib::Response& response) {
            tls.Record(request);
            const std::string where = request.matches[1];
            response.status = 302;
            if (where == "http") response.set_header("Location", server.FullUrl("/ok"));
            if (where == "https") response.set_header("Location", tls.FullUrl("/ok"));
            if (where == "https-to-http") response.set_header("Location", tls.FullUrl("/to/http"));
            response.set_content("redirect body", "text/plain");
        });
        tls.Start();
    }

    // A client that trusts the test CA, as the system store would.
    static void TrustTestCa(HttpClient& client) {
        curl_easy_setopt(client.handle, CURLOPT_CAINFO, KP_TEST_PKI_DIR "/ca-bundle.pem");
    }

    kptest::TlsTestServer tls{KP_TEST_PKI_DIR "/tls-server.crt", KP_TEST_PKI_DIR "/tls-server.key"};
};

TEST_F(HttpsRedirectTest, AnHttpsRequestIsNotRedirectedToPlainHttp) {
    struct Case {
        const char* name;
        std::string url;
        std::vector<std::string> tlsPaths;
    };
    const std::vector<Case> cases = {
        {"https to http", tls.FullUrl("/to/http"), {"/to/http"}},
        {"scheme in capitals", "HTTPS://" + tls.Url("/to/http"), {"/to/http"}},
        {"https to https to http", tls.FullUrl("/to/https-to-http"), {"/to/https-to-http", "/to/http"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t tlsSeen = tls.Seen().size();
        HttpClient client;
        TrustTestCa(client);
        std::ostringstream out;
        EXPECT_EQ(GetWithin(client, c.url, out, server), 302);
        EXPECT_FALSE(client.LastTransfer().complete);
        EXPECT_EQ(client.LastTransfer().error, curl_easy_strerror(CURLE_UNSUPPORTED_PROTOCOL));
        EXPECT_EQ(out.str().find("first body"), std::string::npos);
        std::vector<std::string> paths;
        for (size_t i = tlsSeen; i < tls.Seen().size(); ++i) paths.push_back(tls.Seen()[i].path);
        EXPECT_EQ(paths, c.tlsPaths);
    }
    EXPECT_TRUE(server.Seen().empty()) << "the plain server was asked";
}

TEST_F(HttpsRedirectTest, RedirectsToHttpsAreFollowed) {
    struct Case {
        const char* name;
        std::string url;
    };
    const std::vector<Case> cases = {
        {"https to https", tls.FullUrl("/to/https")},
        // A plain http request may still move to https.
        {"http to https", server.Url("/to-other?location=" + tls.FullUrl("/ok"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpClient client;
        TrustTestCa(client);
        std::ostringstream out;
        EXPECT_EQ(GetWithin(client, c.url, out, server), 200);
        EXPECT_TRUE(client.LastTransfer().complete);
        EXPECT_EQ(out.str(), "tls body");
    }
}

// The limit belongs to the request: on the same client, a plain request after an https
// one follows its redirects to http as before.
TEST_F(HttpsRedirectTest, APlainRequestAfterAnHttpsOneStillFollowsRedirectsToHttp) {
    HttpClient client;
    TrustTestCa(client);
    std::ostringstream refused;
    std::ostringstream followed;
    EXPECT_EQ(GetWithin(client, tls.FullUrl("/to/http"), refused, server), 302);
    EXPECT_EQ(GetWithin(client, server.Url("/r/1"), followed, server), 200);
    EXPECT_EQ(followed.str(), "final body");
    const auto seen = server.Seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].path, "/r/1");
    EXPECT_EQ(seen[1].path, "/r/0");
}

TEST_F(HttpClientTest, TwoRequestsOnOneClient) {
    HttpClient client;
    std::ostringstream first;
    std::ostringstream second;
    EXPECT_EQ(GetWithin(client, server.Url("/ok"), first, server), 200);
    EXPECT_EQ(GetWithin(client, server.Url("/missing"), second, server), 404);
    EXPECT_EQ(first.str(), "first body");
    EXPECT_EQ(second.str(), kNotFoundHtml);

    const auto seen = server.Seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].userAgent, kUserAgent);
    EXPECT_EQ(seen[1].userAgent, kUserAgent);

    // A later request that gets no response reports 0, not the code before it.
    std::ostringstream third;
    const std::string refused = "127.0.0.1:" + std::to_string(kptest::ClosedLoopbackPort()) + "/x";
    EXPECT_EQ(GetWithin(client, refused, third, server), 0);
    EXPECT_TRUE(third.str().empty());
    EXPECT_EQ(second.str(), kNotFoundHtml);
}

TEST_F(HttpClientTest, StreamThatRefusesDataDoesNotStopTheTransfer) {
    const auto missingDir = std::filesystem::temp_directory_path() / "kp-download-no-such-dir" / "sub";
    std::ofstream unopened(missingDir / "installer.exe", std::ios::binary);
    ASSERT_TRUE(unopened.fail());
    std::ostringstream bad;
    bad.setstate(std::ios::badbit);

    const std::vector<std::pair<const char*, std::ostream*>> cases = {
        {"file that failed to open", &unopened},
        {"stream in a bad state", &bad},
    };
    for (const auto& [name, stream] : cases) {
        SCOPED_TRACE(name);
        HttpClient client;
        int64_t lastNow = 0;
        client.SetProgressCallback([&lastNow](int64_t, int64_t now) {
            lastNow = now;
            return 0;
        });
        EXPECT_EQ(GetWithin(client, server.Url("/binary"), *stream, server), 200);
        EXPECT_EQ(lastNow, static_cast<int64_t>(binaryBody.size()));
    }
    EXPECT_TRUE(bad.str().empty());
}

TEST(HttpClientCallbacks, WithoutClientOrHandlerConsumeNothingAndGoOn) {
    char block[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(HttpClient::WriteCallback(block, 1, sizeof(block), nullptr), 0u);
    EXPECT_EQ(HttpClient::XferInfoCallback(nullptr, 10, 5, 0, 0), 0);

    HttpClient client;
    EXPECT_EQ(HttpClient::WriteCallback(block, 1, sizeof(block), &client), 0u);
    EXPECT_EQ(HttpClient::XferInfoCallback(&client, 10, 5, 0, 0), 0);

    // With handlers: the full block size, and upload counts win where non-zero.
    uint64_t length = 0;
    client.onWrite = [&length](const char*, uint64_t n) {
        length = n;
        return n;
    };
    EXPECT_EQ(HttpClient::WriteCallback(block, 2, 2, &client), 4u);
    EXPECT_EQ(length, 4u);
    std::vector<Report> reports;
    client.SetProgressCallback([&reports](int64_t total, int64_t now) {
        reports.push_back({total, now});
        return 7;
    });
    EXPECT_EQ(HttpClient::XferInfoCallback(&client, 10, 5, 0, 0), 7);
    EXPECT_EQ(HttpClient::XferInfoCallback(&client, 10, 5, 30, 0), 7);
    EXPECT_EQ(HttpClient::XferInfoCallback(&client, 10, 5, 0, 20), 7);
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0].total, 10);
    EXPECT_EQ(reports[0].now, 5);
    EXPECT_EQ(reports[1].total, 30);
    EXPECT_EQ(reports[1].now, 5);
    EXPECT_EQ(reports[2].total, 10);
    EXPECT_EQ(reports[2].now, 20);
}

}  // namespace
