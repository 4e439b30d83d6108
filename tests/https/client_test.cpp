#include "https/client.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "capture.h"
#include "system_store.h"

using namespace std::chrono_literals;
using gw::Errc;
using gw::https::Client;
using gw::https::Options;
using gw::https::Request;
using ::testing::HasSubstr;

namespace {

// Certificates made once for the whole suite: a trusted CA with a server
// certificate for 127.0.0.1, an unrelated CA, a certificate of the trusted
// CA that names another host, and a CA of another name for the system store.
struct Certs {
    gw::test::TempDir dir;
    std::string good, otherCA, wrongName, systemStore;

    Certs() {
        good = make("good", "127.0.0.1 localhost");
        otherCA = make("other", "127.0.0.1");
        systemStore = dir.path() + "/system-store";
        gw::test::makeCertificates(systemStore, "Gatewright system store CA", "127.0.0.1");
        // Same CA as "good", server certificate for another name.
        wrongName = dir.path() + "/wrongname";
        run("mkdir -p " + wrongName + " && cp " + good + "/ca.pem " + good + "/ca.key " + wrongName + "/");
        run("cd " + wrongName + " && openssl req -newkey rsa:2048 -nodes -subj /CN=elsewhere.invalid" +
            " -keyout server.key -out server.csr 2>/dev/null && printf 'subjectAltName=DNS:elsewhere.invalid\\n'" +
            " > ext && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2" +
            " -out server.pem -extfile ext 2>/dev/null");
    }
    std::string make(const std::string& name, const std::string& names) {
        const std::string path = dir.path() + "/" + name;
        run("bash " + gw::test::sourceDir() + "/scripts/make-certs " + path + " " + names);
        return path;
    }
    static void run(const std::string& command) {
        if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
    }
};

Certs& certs() {
    static Certs instance;
    return instance;
}

// An HTTPS server on 127.0.0.1 with an ephemeral port, running in a thread.
class TestServer {
public:
    explicit TestServer(const std::string& certDir)
        : m_server((certDir + "/server.pem").c_str(), (certDir + "/server.key").c_str()) {}
    ~TestServer() { stop(); }

    httplib::SSLServer& server() { return m_server; }
    void start() {
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        for (int i = 0; i < 200 && !m_server.is_running(); ++i) std::this_thread::sleep_for(5ms);
    }
    void stop() {
        m_stopping = true;
        m_server.stop();
        if (m_thread.joinable()) m_thread.join();
    }
    std::string url(const std::string& path = "/") const {
        return "https://127.0.0.1:" + std::to_string(m_port) + path;
    }
    int port() const { return m_port; }
    bool stopping() const { return m_stopping; }

private:
    httplib::SSLServer m_server;
    std::thread m_thread;
    std::atomic<bool> m_stopping{false};
    int m_port = 0;
};

Options trusting(const std::string& certDir) {
    Options options;
    options.caFile = certDir + "/ca.pem";
    options.timeout = 5s;
    return options;
}

class HttpsClient : public ::testing::Test {
protected:
    void SetUp() override {
        m_server = std::make_unique<TestServer>(certs().good);
        auto& s = m_server->server();
        s.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
            res.set_header("X-Method", req.method);
            res.set_header("X-Got-Token", req.get_header_value("X-Token"));
            res.set_header("X-Got-Content-Type", req.has_header("Content-Type") ? "yes" : "no");
            res.set_header("X-Multi", "one");
            res.set_header("x-multi", "two");
            res.status = 201;
            res.set_content("echo:" + req.body, "text/plain");
        });
        s.Get("/peer", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(std::to_string(req.remote_port), "text/plain");
        });
        s.Get("/status/418", [](const httplib::Request&, httplib::Response& res) {
            res.status = 418;
            res.set_content("teapot", "text/plain");
        });
        s.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
            for (int i = 0; i < 300 && !m_server->stopping(); ++i) std::this_thread::sleep_for(10ms);
            res.set_content("late", "text/plain");
        });
        s.Get("/big", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(std::size_t{2} << 20, 'x'), "application/octet-stream");
        });
        s.Get("/big-chunked", [](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/octet-stream",
                                             [](std::size_t offset, httplib::DataSink& sink) {
                                                 if (offset >= (std::size_t{2} << 20)) {
                                                     sink.done();
                                                     return true;
                                                 }
                                                 const std::string chunk(64 * 1024, 'y');
                                                 return sink.write(chunk.data(), chunk.size());
                                             });
        });
        m_server->start();
    }

    std::unique_ptr<TestServer> m_server;
};

TEST_F(HttpsClient, ExchangeCarriesMethodHeadersAndBodyBothWays) {
    Client client(trusting(certs().good));
    Request request;
    request.method = "POST";
    request.url = m_server->url("/echo");
    request.headers.add("X-Token", "t-123");
    request.body = R"({"a":1})";
    auto response = client.exchange(request);
    ASSERT_TRUE(response.ok()) << response.error().message();
    EXPECT_EQ(response->status, 201);
    EXPECT_EQ(response->body, R"(echo:{"a":1})");
    EXPECT_EQ(response->headers.first("x-method"), "POST");
    EXPECT_EQ(response->headers.first("X-GOT-TOKEN"), "t-123");
    // No content type is made up for the caller.
    EXPECT_EQ(response->headers.first("X-Got-Content-Type"), "no");
    EXPECT_THAT(response->headers.values("X-Multi"), ::testing::ElementsAre("one", "two"));
    EXPECT_EQ(response->headers.first("X-Multi"), "one");
    EXPECT_FALSE(response->headers.first("X-Absent").has_value());
}

TEST_F(HttpsClient, ErrorStatusIsAnAnswerNotAnError) {
    auto response = gw::https::Exchange({.url = m_server->url("/status/418")}, trusting(certs().good));
    ASSERT_TRUE(response.ok()) << response.error().message();
    EXPECT_EQ(response->status, 418);
    EXPECT_EQ(response->body, "teapot");
}

TEST_F(HttpsClient, OneClientKeepsItsConnectionAcrossExchanges) {
    Client client(trusting(certs().good));
    auto first = client.exchange({.url = m_server->url("/peer")});
    auto second = client.exchange({.url = m_server->url("/peer")});
    ASSERT_TRUE(first.ok()) << first.error().message();
    ASSERT_TRUE(second.ok()) << second.error().message();
    EXPECT_EQ(first->body, second->body);  // same client port: same connection
    // A fresh client opens a connection of its own.
    auto other = gw::https::Exchange({.url = m_server->url("/peer")}, trusting(certs().good));
    ASSERT_TRUE(other.ok());
    EXPECT_NE(other->body, first->body);
}

TEST_F(HttpsClient, SlowAnswerEndsAtTheTimeLimit) {
    Options options = trusting(certs().good);
    options.timeout = 300ms;
    Client client(options);
    const auto start = std::chrono::steady_clock::now();
    auto response = client.exchange({.url = m_server->url("/slow")});
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(response.error().code(), Errc::Timeout);
    EXPECT_THAT(response.error().message(), HasSubstr("127.0.0.1:" + std::to_string(m_server->port())));
    EXPECT_THAT(response.error().message(), HasSubstr("within 300 ms"));
    EXPECT_LT(elapsed, 2s);

    // The request's own limit overrides the client's.
    Request request{.url = m_server->url("/slow")};
    request.timeout = 100ms;
    auto again = Client(trusting(certs().good)).exchange(request);
    ASSERT_FALSE(again.ok());
    EXPECT_THAT(again.error().message(), HasSubstr("within 100 ms"));
}

TEST_F(HttpsClient, AnswerBodyIsBounded) {
    for (const char* path : {"/big", "/big-chunked"}) {
        Options options = trusting(certs().good);
        options.maxBodyBytes = 1 << 20;
        auto response = Client(options).exchange({.url = m_server->url(path)});
        ASSERT_FALSE(response.ok()) << path;
        EXPECT_EQ(response.error().code(), Errc::ResponseTooLarge) << path << ": " << response.error().message();
        EXPECT_THAT(response.error().message(), HasSubstr("exceeds the limit of 1048576 bytes"));
        // Within the bound the same answer arrives whole.
        options.maxBodyBytes = 4 << 20;
        auto whole = Client(options).exchange({.url = m_server->url(path)});
        ASSERT_TRUE(whole.ok()) << path << ": " << whole.error().message();
        EXPECT_EQ(whole->body.size(), std::size_t{2} << 20) << path;
    }
}

TEST_F(HttpsClient, ServerOutsideTheTrustIsRefused) {
    struct Case {
        const char* what;
        Options options;
        const char* reason;
    };
    Options missingFile;
    missingFile.caFile = certs().dir.path() + "/no-such-ca.pem";
    const Case cases[] = {
        {"another CA", trusting(certs().otherCA), "certificate"},
        {"the system's roots", Options{}, "certificate"},
        {"a CA file that does not exist", missingFile, "no-such-ca.pem"},
    };
    for (const auto& c : cases) {
        auto response = Client(c.options).exchange({.url = m_server->url("/peer")});
        ASSERT_FALSE(response.ok()) << c.what;
        EXPECT_EQ(response.error().code(), Errc::Tls) << c.what << ": " << response.error().message();
        EXPECT_THAT(response.error().message(), HasSubstr("127.0.0.1:" + std::to_string(m_server->port())));
        EXPECT_THAT(response.error().message(), HasSubstr(c.reason)) << c.what;
    }
}

// A CA of the system store vouches for any server, but not for one whose caller named a
// CA file: that file is then the only trust.
TEST(HttpsClientTrust, ACaFileReplacesTheSystemStore) {
    TestServer server(certs().systemStore);
    server.server().Get("/",
                        [](const httplib::Request&, httplib::Response& res) { res.set_content("x", "text/plain"); });
    server.start();
    gw::test::SystemStoreStandIn store({certs().systemStore + "/ca.pem"});
    std::string problem;
    const bool ran = store.runInside(
        [&] {
            // Without a CA file the server is trusted: the stand-in really is the system store.
            auto system = Client(Options{.timeout = 5s}).exchange({.url = server.url("/")});
            ASSERT_TRUE(system.ok()) << system.error().message();
            EXPECT_EQ(system->body, "x");

            auto narrowed = Client(trusting(certs().good)).exchange({.url = server.url("/")});
            ASSERT_FALSE(narrowed.ok()) << "a CA of the system store vouched for the server next to the CA file";
            EXPECT_EQ(narrowed.error().code(), Errc::Tls) << narrowed.error().message();
            EXPECT_THAT(narrowed.error().message(), HasSubstr("certificate"));
        },
        problem);
    if (!ran) GTEST_SKIP() << problem;
}

TEST(HttpsClientName, CertificateForAnotherHostIsRefused) {
    TestServer server(certs().wrongName);
    server.server().Get("/",
                        [](const httplib::Request&, httplib::Response& res) { res.set_content("x", "text/plain"); });
    server.start();
    auto response = Client(trusting(certs().wrongName)).exchange({.url = server.url("/")});
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(response.error().code(), Errc::Tls) << response.error().message();
    EXPECT_THAT(response.error().message(), HasSubstr("127.0.0.1"));
}

TEST(HttpsClientConnection, RefusedConnectionNamesTheServer) {
    // A port that was free a moment ago and has no listener now.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    const int port = ntohs(addr.sin_port);
    ::close(fd);

    auto response =
        Client(trusting(certs().good)).exchange({.url = "https://127.0.0.1:" + std::to_string(port) + "/x"});
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(response.error().code(), Errc::Connection) << response.error().message();
    EXPECT_THAT(response.error().message(), HasSubstr("GET https://127.0.0.1:" + std::to_string(port) + "/x"));
}

TEST(HttpsClientRequest, RequestsThatMustNotBeSentAreRefused) {
    struct Case {
        const char* what;
        Request request;
        const char* message;
    };
    Request injected{.url = "https://127.0.0.1:1/"};
    injected.headers.add("X-Token", "a\r\nX-Evil: 1");
    Request badName{.url = "https://127.0.0.1:1/"};
    badName.headers.add("X Token", "a");
    const Case cases[] = {
        {"plain http", {.url = "http://127.0.0.1:1/"}, "only https URLs are allowed"},
        {"no URL", {.url = "not a url"}, "invalid URL"},
        {"line break in a header", injected, "header \"X-Token\" cannot be sent"},
        {"blank in a header name", badName, "cannot be sent"},
        {"method with a blank", {.method = "GET /x", .url = "https://127.0.0.1:1/"}, "invalid HTTP method"},
    };
    for (const auto& c : cases) {
        auto response = Client().exchange(c.request);
        ASSERT_FALSE(response.ok()) << c.what;
        EXPECT_EQ(response.error().code(), Errc::Generic) << c.what;
        EXPECT_THAT(response.error().message(), HasSubstr(c.message)) << c.what;
    }
}

TEST(HttpsClientRequest, ErrorsShowNeitherQueryNorUserInformation) {
    auto response = Client().exchange({.url = "https://user:pw-secret@127.0.0.1:1/path?token=tk-secret"});
    ASSERT_FALSE(response.ok());
    EXPECT_THAT(response.error().message(), HasSubstr("https://127.0.0.1:1/path"));
    EXPECT_THAT(response.error().message(), ::testing::Not(HasSubstr("secret")));
}

}  // namespace
