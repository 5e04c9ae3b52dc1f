#pragma once
// curl beside the client: the same signed request sent by curl over one kept-alive connection,
// from one shell started before any measured run, and the report of the two side by side.

#include "app/blocking.h"
#include "client/login.h"
#include "client/session.h"
#include "platform/rest/auth.h"
#include "bench_support.h"

#include <QHostAddress>
#include <QProcess>
#include <QTemporaryFile>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace bench {

using ::median;
// the client's sessions and requests
using ketrilon::CreateModel;
using ketrilon::Login;
using ketrilon::LoginOutcome;
using ketrilon::Session;
using ketrilon::TSQLRestClient;
using ketrilon::WaitFor;

// The arguments of a benchmark against a running server (HOST PORT LOGIN PASSWORD [RUNS]) and
// the session signed in with them.
struct SignedIn
{
    QString host, port;
    int runs = 0;
    int exitCode = 0; // not 0: the arguments or the sign-in failed (said on standard error)
};

inline SignedIn signIn(Session& session, int argc, char** argv, const char* usage, int defaultRuns)
{
    SignedIn s;
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s HOST PORT LOGIN PASSWORD [RUNS]\n", usage);
        s.exitCode = 2;
        return s;
    }
    s.host = QString::fromLocal8Bit(argv[1]);
    s.port = QString::fromLocal8Bit(argv[2]);
    if (!QHostAddress(s.host).isLoopback()) {
        std::fprintf(stderr, "loopback addresses only\n");
        s.exitCode = 2;
        return s;
    }
    s.runs = argc > 5 ? std::max(1, atoi(argv[5])) : defaultRuns;
    session.Model = CreateModel();
    session.Client = std::make_unique<TSQLRestClient>(*session.Model, s.host, s.port);
    WaitFor(session.Client->ServerTimestampSynchronize());
    if (WaitFor(Login(session, QString::fromLocal8Bit(argv[3]), QString::fromLocal8Bit(argv[4]))) !=
        LoginOutcome::SignedIn) {
        std::fprintf(stderr, "sign-in failed\n");
        s.exitCode = 1;
    }
    return s;
}

inline quint32 tickNow()
{
    using namespace std::chrono;
    return quint32(quint64(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count()) >> 8);
}

inline void report(const char* what, const std::vector<double>& client, const std::vector<double>& curl)
{
    const double c = median(client), k = median(curl);
    std::printf("%s\n  client end to end: median %.2f ms, best %.2f ms\n  curl, same request: median %.2f ms, best %.2f ms\n"
                "  ratio client/curl (median): %.2f\n",
                what, c, *std::min_element(client.begin(), client.end()), k, *std::min_element(curl.begin(), curl.end()),
                k > 0 ? c / k : 0.0);
}

// curl run from one shell started before any measured run. The client process itself never
// forks while it is measured: a fork write-protects every page of the forking process, and
// its next writes then fault one page at a time, which would be counted against the client
// though no user's workstation ever does it.
class CurlShell
{
public:
    CurlShell()
    {
        shell_.start(QStringLiteral("sh"), {});
        shell_.waitForStarted();
    }
    ~CurlShell()
    {
        shell_.closeWriteChannel();
        shell_.waitForFinished(5000);
    }

    // One curl process given `args`: the lines it wrote, or nothing when it failed.
    QList<QByteArray> run(const QStringList& args)
    {
        QByteArray line = "curl";
        for (const QString& a : args)
            line += " '" + a.toUtf8().replace('\'', "'\\''") + '\'';
        line += " || echo fail; echo end\n";
        shell_.write(line);
        QList<QByteArray> lines;
        for (;;) {
            while (!shell_.canReadLine())
                if (!shell_.waitForReadyRead(60000))
                    return {};
            const QByteArray l = shell_.readLine().trimmed();
            if (l == "end")
                return lines;
            if (l == "fail")
                return {};
            lines.push_back(l);
        }
    }

private:
    QProcess shell_;
};

// A GET of `target` (with the statement `sql` as its body, if any) signed for the session and
// sent `count` times by one curl process over one kept-alive connection, as the client sends
// its requests: curl's transfer time in ms of each but the first (which opens the
// connection), or nothing when an answer was not 200.
inline std::vector<double> curlTimes(CurlShell& shell, const Session& session, const QString& host, const QString& port,
                              const QByteArray& target, const QString& sql, int count)
{
    QTemporaryFile body;
    body.open();
    body.write(sql.toUtf8());
    body.flush();
    const rest::SessionInfo& s = session.Client->Connection().session();
    static quint32 serial = 0;
    QStringList args{QStringLiteral("-sS"), QStringLiteral("--compressed"), QStringLiteral("-H"),
                     QStringLiteral("Content-Type: application/json; charset=UTF-8"), QStringLiteral("-w"),
                     QStringLiteral("%{http_code} %{time_total}\\n")};
    if (!sql.isEmpty())
        args << QStringLiteral("-X") << QStringLiteral("GET") << QStringLiteral("--data-binary")
             << QStringLiteral("@") + body.fileName();
    for (int i = 0; i <= count; ++i)
        args << QStringLiteral("-o") << QStringLiteral("/dev/null")
             << QString::fromLatin1("http://" + host.toUtf8() + ':' + port.toUtf8() + '/' +
                                    rest::SignUrl(target, s.id, s.privateKey, tickNow() + 1000 + ++serial));
    const QList<QByteArray> lines = shell.run(args);
    if (lines.size() != count + 1)
        return {};
    std::vector<double> times;
    for (int i = 1; i <= count; ++i) {
        const QList<QByteArray> out = lines[i].split(' ');
        if (out.size() != 2 || out[0] != "200")
            return {};
        times.push_back(out[1].toDouble() * 1000);
    }
    return times;
}

} // namespace bench
