#pragma once
// The HTTP/1.1 transport of ketrilon-server (Boost.Beast): reads a body on any method (list
// queries are GETs with a body), keeps connections alive for 30 s, gzips answers of 1024 bytes
// or more when asked, accepts gzip request bodies, and logs one line per request.

#include "rest_server.h"

#include <QString>
#include <functional>
#include <memory>

namespace server {

class HttpServer
{
public:
    using LogFunction = std::function<void(const QByteArray& line)>;

    HttpServer(RestServer& rest, LogFunction log);
    ~HttpServer();

    // Binds host:port (port 0 picks a free one). False with the reason on failure.
    bool Listen(const QString& host, quint16 port, QString* error);
    quint16 Port() const;
    // Serves until Stop() (from another thread or a signal handler), on `threads` threads.
    void Run(int threads);
    void Stop();

    static QByteArray Gzip(const QByteArray& data);
    static bool Gunzip(const QByteArray& data, QByteArray* out);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace server
