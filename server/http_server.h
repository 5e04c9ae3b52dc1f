#pragma once
// The HTTP/1.1 transport of ketrilon-server (Boost.Beast): reads a body on any method (list
// queries are GETs with a body), keeps connections alive for 30 s, gzips answers of 1024 bytes
// or more when asked, accepts gzip request bodies, and logs one line per request. Limits come
// before work: the header size is capped, a body is read only after its request's signature
// was checked (unsigned requests may carry a small one only), and its unpacked size is capped.

#include "rest_server.h"

#include <QString>
#include <functional>
#include <memory>

namespace ketrilon::server {

struct HttpLimits
{
    size_t maxHeaderBytes = 16 * 1024;
    size_t maxBodyBytes = 32 * 1024 * 1024;   // signed requests, also once unpacked
    size_t maxUnsignedBodyBytes = 64 * 1024;  // sign-in, clock, and requests without a session
    int maxConnections = 1024;                // more are answered 503 and closed
    int maxConnectionsPerAddress = 128;       // of one client address; more are answered 503
    int maxRequestsPerSession = 8;            // in flight at once; more are answered 503
    size_t memoryBudgetBytes = 512u * 1024 * 1024; // large bodies and answers held at once
    int headerTimeoutMs = 5000;               // a request's headers, from its first byte
    int bodyTimeoutMs = 30000;                // its body, from the end of its headers
    int sqlThreads = 2;                       // threads of the SQL list queries
    // An account whose SQL statements took more than this of processor time within the last
    // 20 s (a statement still running counted) is over its share: its statements not known to
    // be light wait until it is back under it, and those that take 250 ms of processor or more
    // go on at the lowest priority, off the SQL threads (see FairQueue). 0: never.
    int sqlShareMs = 2000;
    // A statement moved to the lowest priority is cancelled this long after it was moved, as
    // one past the statement time limit is (never later than that limit): at the lowest
    // priority it would hold SQLite's memory, one limit for all statements, for seconds.
    // 0: no limit of its own.
    int sqlMovedLimitMs = 1000;
};

class HttpServer
{
public:
    using LogFunction = std::function<void(const QByteArray& line)>;

    HttpServer(RestServer& rest, LogFunction log, HttpLimits limits = {});
    ~HttpServer();

    // Binds host:port (port 0 picks a free one). False with the reason on failure.
    bool Listen(const QString& host, quint16 port, QString* error);
    quint16 Port() const;
    // Serves until Stop() (from another thread or a signal handler), on `threads` threads.
    void Run(int threads);
    void Stop();

    // One request as a connection reads and answers it, from bytes instead of a socket: the
    // header limit, the body's limit by signature, a gzip body unpacked, the answer and its
    // encoding. The bytes of the answer, or none while the bytes are not yet a whole request
    // (a failed sign-in's delay is not waited for). For tests and the fuzz target.
    static QByteArray Exchange(RestServer& rest, const HttpLimits& limits, const QByteArray& bytes);

    static QByteArray Gzip(const QByteArray& data);
    // False when the data is no gzip stream or unpacks to more than maxBytes.
    static bool Gunzip(const QByteArray& data, QByteArray* out, qint64 maxBytes = 256 * 1024 * 1024);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace ketrilon::server
