/*
 * Runs the HTTPS fetcher against small servers on the loopback address, in the same thread as the
 * test. A certificate made with the openssl tool is trusted by one fetcher and unknown to another,
 * which separates trust failures from the rest. Waiting for a fetch runs the event loop, and that
 * lets the local server accept and answer meanwhile. Timeouts run on a manual scheduler, so no
 * test waits them out in real time.
 */
#include "platform/network/NetworkHttpsFetcher.h"

#include "support/ManualScheduler.h"

#include <QCoro/QCoroTask>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace orvo {
namespace {

// A self-signed certificate for 127.0.0.1, made once for the whole suite.
struct TestCertificate {
    QSslCertificate certificate;
    QSslKey key;
};

// Returns null when the certificate could not be made. That result is kept as well, so openssl is
// run once at most. The caller does not own the pointer, which stays valid until the process
// exits.
const TestCertificate* testCertificate()
{
    static std::unique_ptr<TestCertificate> made = [] () -> std::unique_ptr<TestCertificate> {
        // Deleted when the lambda returns, so key and certificate have to be read into memory
        // before that.
        QTemporaryDir dir;
        const QString keyPath = dir.filePath(QStringLiteral("key.pem"));
        const QString certPath = dir.filePath(QStringLiteral("cert.pem"));
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                       QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                       QStringLiteral("-keyout"), keyPath, QStringLiteral("-out"), certPath, QStringLiteral("-days"),
                       QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                       QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1")});
        // waitForFinished is also false when the program could not be started, which covers a
        // machine without openssl.
        if (!openssl.waitForFinished(60000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0)
            return nullptr;
        QFile keyFile(keyPath), certFile(certPath);
        if (!keyFile.open(QIODevice::ReadOnly) || !certFile.open(QIODevice::ReadOnly))
            return nullptr;
        auto made = std::make_unique<TestCertificate>();
        // The algorithm must match the -newkey argument above; a mismatch gives a null key, caught
        // below.
        made->key = QSslKey(keyFile.readAll(), QSsl::Ec);
        made->certificate = QSslCertificate(certFile.readAll());
        if (made->key.isNull() || made->certificate.isNull())
            return nullptr;
        return made;
    }();
    return made.get();
}

// A one-shot HTTP(S) server on 127.0.0.1: reads the request head and answers with the given bytes,
// or never answers when the answer is empty.
class LocalServer : public QTcpServer {
public:
    // Listens on a free port picked by the system, which url() then reports. The address is the
    // one the certificate names.
    explicit LocalServer(bool tls) : tls_(tls) { listen(QHostAddress::LocalHost); }

    // Read when a request arrives, so set it before starting the fetch.
    QByteArray answer;
    // Counts accepted sockets, even those whose TLS handshake fails later; requests grows only
    // once a request got through. The gap between them shows how far a client came.
    int connections = 0;
    int requests = 0;

    QString url(const QString& path = QStringLiteral("/")) const
    {
        return QStringLiteral("%1://127.0.0.1:%2%3").arg(tls_ ? QStringLiteral("https") : QStringLiteral("http")).arg(serverPort()).arg(path);
    }

protected:
    // Takes the raw descriptor over instead of queueing a pending connection, so that a TLS socket
    // can be put on it. The sockets are children of the server and go with it.
    void incomingConnection(qintptr descriptor) override
    {
        ++connections;
        QTcpSocket* socket = nullptr;
        if (tls_) {
            auto* ssl = new QSslSocket(this);
            ssl->setSocketDescriptor(descriptor);
            // The certificate is dereferenced unchecked: TLS servers are made only in fixture
            // tests, which are skipped when there is none. Certificate and key must be set before
            // encryption starts.
            ssl->setLocalCertificate(testCertificate()->certificate);
            ssl->setPrivateKey(testCertificate()->key);
            ssl->startServerEncryption();
            socket = ssl;
        } else {
            socket = new QTcpSocket(this);
            socket->setSocketDescriptor(descriptor);
        }
        // Shared because the lambda outlives this call and a request may arrive in several pieces.
        auto head = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, head] {
            *head += socket->readAll();
            // A plain server answers whatever arrives, so a TLS hello gets an HTTP answer back.
            if ((tls_ && !head->contains("\r\n\r\n")) || head->startsWith("done"))
                return;
            // Marks the connection as answered, so later bytes cannot trigger a second answer. No
            // HTTP method or TLS hello begins with this word.
            head->prepend("done");
            ++requests;
            if (answer.isEmpty())
                return;
            socket->write(answer);
            // Closes only after the pending bytes are written. For answers without a length, this
            // close is what ends the body.
            socket->disconnectFromHost();
        });
    }

private:
    bool tls_;
};

// Builds a complete answer. Without a length the body runs until the connection closes. Extra
// headers must each bring their own line break, since they are inserted as they stand.
QByteArray httpAnswer(int status, const QByteArray& body, bool withLength = true, const QByteArray& extraHeaders = {})
{
    QByteArray answer = "HTTP/1.1 " + QByteArray::number(status) + " X\r\nConnection: close\r\n" + extraHeaders;
    if (withLength)
        answer += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    return answer + "\r\n" + body;
}

// Network managers do TLS on a thread of their own, which outlives the manager briefly: the
// manager's wait for it returns before the thread has run its exit handlers, OpenSSL's among them.
// A test process that ends in that window has OpenSSL's exit clean-up free that thread's state while
// the thread frees it too, a double free the sanitizer aborts on. Made before the fetchers and so
// destroyed after them, this waits until their threads are gone.
class NetworkThreadsEnd {
public:
    // Polls every millisecond and gives up after ten seconds with a recorded failure, so a stuck
    // thread cannot hang the run.
    ~NetworkThreadsEnd()
    {
        QDeadlineTimer deadline(10000);
        while (networkThreads() > 0) {
            if (deadline.hasExpired()) {
                ADD_FAILURE() << "a network manager's thread did not end";
                return;
            }
            QThread::msleep(1);
        }
    }

private:
    static int networkThreads()
    {
        int count = 0;
        const QDir tasks(QStringLiteral("/proc/self/task"));
        // Linux keeps one folder here per live thread. A thread that ends between the listing and
        // the open makes the open fail and is rightly not counted.
        for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile name(tasks.filePath(task + QStringLiteral("/comm")));
            // The thread's name as the kernel keeps it, cut to 15 bytes.
            if (name.open(QIODevice::ReadOnly) && name.readAll().startsWith("QNetworkAccessM"))
                ++count;
        }
        return count;
    }
};

class HttpsFetcherTest : public ::testing::Test {
protected:
    // Skipping here keeps the test body from running, but the members below have been constructed
    // by then.
    void SetUp() override
    {
        if (!QSslSocket::supportsSsl())
            GTEST_SKIP() << "no TLS backend";
        if (!testCertificate())
            GTEST_SKIP() << "openssl could not make a test certificate";
    }

    FetchResult fetch(HttpsFetcher& fetcher, const QString& url, qint64 maxBytes = 1024)
    {
        return QCoro::waitFor(fetcher.fetch(QUrl(url), maxBytes));
    }

    NetworkThreadsEnd networkThreadsEnd;
    // Declared before the fetcher, so it is there first and outlives it.
    test::ManualScheduler scheduler;
    // Built before SetUp can skip, so it has to cope with a missing certificate itself.
    NetworkHttpsFetcher trusting{{testCertificate() ? testCertificate()->certificate : QSslCertificate()}};
};

TEST(HttpsFetcherRefusalTest, refusesEveryUrlThatIsNotHttpsWithoutConnecting)
{
    test::ManualScheduler scheduler;
    LocalServer plain(false);
    NetworkHttpsFetcher fetcher;
    // Besides foreign schemes, the list has an https URL without a host, a text without a scheme
    // and an empty URL.
    for (const QString& url : {plain.url(), QStringLiteral("ftp://127.0.0.1/x"), QStringLiteral("file:///etc/passwd"),
                               QStringLiteral("https://"), QStringLiteral("127.0.0.1/x"), QString()}) {
        SCOPED_TRACE(url.toStdString());
        const FetchResult result = QCoro::waitFor(fetcher.fetch(QUrl(url), 1024));
        EXPECT_EQ(result.error, FetchError::invalidURL);
        EXPECT_TRUE(result.data.isEmpty());
    }
    // Gives a connection attempt that was wrongly started the chance to be accepted, so the zero
    // below means something.
    QCoreApplication::processEvents();
    EXPECT_EQ(plain.connections, 0);
}

// A test program has no network module beside it, as an installation that lost it: the shared
// fetcher then fails every fetch as the network would, and never reaches the server.
TEST(HttpsFetcherRefusalTest, withoutTheNetworkModuleEveryFetchFailsAsTheNetworkWould)
{
    test::ManualScheduler scheduler;
    LocalServer server(false);
    QUrl url(server.url());
    // With https in place the URL passes the scheme check, so the error must be network and not
    // invalidURL.
    url.setScheme(QStringLiteral("https"));
    // The second round shows that a failed first attempt does not change the answer.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const FetchResult result = QCoro::waitFor(HttpsFetcher::shared().fetch(url, 1024));
        EXPECT_EQ(result.error, FetchError::network);
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(server.connections, 0);
}

TEST_F(HttpsFetcherTest, returnsTheBodyOfA200AnswerFromATrustedServer)
{
    LocalServer server(true);
    server.answer = httpAnswer(200, "[\"a\"]");
    const FetchResult result = fetch(trusting, server.url(QStringLiteral("/orvo/Tips_en.json")));
    ASSERT_TRUE(result.ok()) << result.errorString.toStdString();
    EXPECT_EQ(result.data, QByteArray("[\"a\"]"));
    EXPECT_EQ(result.httpStatus, 200);
}

TEST_F(HttpsFetcherTest, refusesAServerWhoseCertificateIsNotTrusted)
{
    LocalServer server(true);
    server.answer = httpAnswer(200, "secret");
    // Gets no extra certificate, so the self-signed one is unknown to it.
    NetworkHttpsFetcher systemTrustOnly;
    const FetchResult result = fetch(systemTrustOnly, server.url());
    EXPECT_EQ(result.error, FetchError::network);
    EXPECT_TRUE(result.data.isEmpty());
    // The client breaks off during the handshake, before it sends any request.
    EXPECT_EQ(server.requests, 0);
}

TEST_F(HttpsFetcherTest, aPlainHttpServerBehindAnHttpsUrlFailsTheHandshake)
{
    LocalServer plain(false);
    plain.answer = httpAnswer(200, "plain");
    // The server replies to the TLS hello with HTTP text, which is no valid handshake.
    const FetchResult result = fetch(trusting, plain.url().replace(QStringLiteral("http:"), QStringLiteral("https:")));
    EXPECT_EQ(result.error, FetchError::network);
    EXPECT_TRUE(result.data.isEmpty());
}

TEST_F(HttpsFetcherTest, reportsStatusesOtherThan200)
{
    for (int status : {204, 304, 404, 500}) {
        SCOPED_TRACE(status);
        LocalServer server(true);
        // HTTP allows no body with 204 and 304. The other two carry one, and it must not reach the
        // caller.
        server.answer = httpAnswer(status, status == 204 || status == 304 ? QByteArray() : QByteArray("nope"));
        const FetchResult result = fetch(trusting, server.url());
        EXPECT_EQ(result.error, FetchError::httpStatus);
        EXPECT_EQ(result.httpStatus, status);
        EXPECT_TRUE(result.data.isEmpty());
    }
}

TEST_F(HttpsFetcherTest, capsTheBodyWithAndWithoutAnAnnouncedLength)
{
    const QByteArray exact(1024, 'x');
    const QByteArray over(1025, 'x');
    // 4096 times the limit, so it cannot pass as a small overshoot.
    const QByteArray huge(4 * 1024 * 1024, 'x');
    struct Case {
        const char* name;
        QByteArray answer;
        std::optional<FetchError> error;
    } cases[] = {
        {"exactly the limit", httpAnswer(200, exact), std::nullopt},
        {"one byte over, announced", httpAnswer(200, over), FetchError::tooLarge},
        {"one byte over, unannounced", httpAnswer(200, over, false), FetchError::tooLarge},
        {"far over, unannounced", httpAnswer(200, huge, false), FetchError::tooLarge},
        {"announced length lies low", httpAnswer(200, huge, false, "Content-Length: 10\r\n"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LocalServer server(true);
        server.answer = c.answer;
        const FetchResult result = fetch(trusting, server.url(), 1024);
        EXPECT_EQ(result.error, c.error) << result.errorString.toStdString();
        // Holds for failed fetches too: no oversized body is handed out along with the error.
        EXPECT_LE(result.data.size(), 1024);
    }
}

TEST_F(HttpsFetcherTest, followsRedirectsOnlyToHttps)
{
    LocalServer target(true);
    target.answer = httpAnswer(200, "moved here");
    LocalServer plainTarget(false);
    plainTarget.answer = httpAnswer(200, "plain");

    LocalServer toHttps(true);
    toHttps.answer = httpAnswer(301, {}, true, "Location: " + target.url().toUtf8() + "\r\n");
    const FetchResult followed = fetch(trusting, toHttps.url());
    ASSERT_TRUE(followed.ok()) << followed.errorString.toStdString();
    EXPECT_EQ(followed.data, QByteArray("moved here"));

    LocalServer toHttp(true);
    toHttp.answer = httpAnswer(302, {}, true, "Location: " + plainTarget.url().toUtf8() + "\r\n");
    const FetchResult refused = fetch(trusting, toHttp.url());
    // A redirect target is judged like a first URL, so plain HTTP gives the same error as asking
    // for it directly, and its server is never contacted.
    EXPECT_EQ(refused.error, FetchError::invalidURL);
    QCoreApplication::processEvents();
    EXPECT_EQ(plainTarget.connections, 0);
}

TEST_F(HttpsFetcherTest, givesUpAfterThirtySecondsWithoutAnAnswer)
{
    LocalServer silent(true);
    auto task = trusting.fetch(QUrl(silent.url()), 1024);
    // The answer is left empty, so the server stays silent. Waiting for the request first makes
    // sure the fetch is under way before the clock moves.
    while (silent.requests == 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // Stops just short of the 30 seconds to show that the fetch is still pending; the further 0.1
    // completes them.
    scheduler.advance(29.9);
    QCoreApplication::processEvents();
    EXPECT_FALSE(task.isReady());
    scheduler.advance(0.1);
    const FetchResult result = QCoro::waitFor(task);
    EXPECT_EQ(result.error, FetchError::timeout);
}

TEST(ProductWebHostTest, isAnHttpsBaseWithoutTrailingSlash)
{
    const QUrl base(productWebHostBaseURL());
    EXPECT_EQ(base.scheme(), QStringLiteral("https"));
    EXPECT_FALSE(base.host().isEmpty());
    // Without a closing slash, a path that starts with one can be appended directly.
    EXPECT_FALSE(productWebHostBaseURL().endsWith(QLatin1Char('/')));
}

} // namespace
} // namespace orvo
