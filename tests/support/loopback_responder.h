#pragma once
// A small HTTP/1.1 responder on a free loopback port for exchange tests: it parses each
// request (request line, headers, Content-Length body), hands it to a handler and writes the
// handler's answer, keeping the connection alive. Runs in the test's own event loop, which the
// client's waiting loop keeps turning.

#include "gzip.h"
#include "http_message.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QTcpServer>
#include <QTcpSocket>
#include <functional>

namespace ketrilon {

struct LoopbackRequest
{
    QByteArray method;
    QByteArray target; // without the leading '/'
    QHash<QByteArray, QByteArray> headers; // lower-case names
    QByteArray body;
};

struct LoopbackReply
{
    int status = 200;
    QByteArray reason = "OK";
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    bool gzip = false;      // compress the body and say so
    bool noAnswer = false;  // keep the connection open and never answer
};

class LoopbackResponder : public QObject
{
public:
    using Handler = std::function<LoopbackReply(const LoopbackRequest&)>;

    explicit LoopbackResponder(Handler handler) : handler_(std::move(handler))
    {
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = server_.nextPendingConnection()) {
                s->setParent(this);
                QObject::connect(s, &QTcpSocket::readyRead, this, [this, s] { onRead(s); });
            }
        });
    }

    quint16 port() const { return server_.serverPort(); }
    QString portText() const { return QString::number(port()); }
    int requestCount() const { return count_; }

private:
    void onRead(QTcpSocket* s)
    {
        QByteArray& buf = buffers_[s];
        buf += s->readAll();
        HttpMessage in;
        while (TakeHttpMessage(buf, in)) {
            LoopbackRequest req;
            req.method = in.method();
            req.target = in.target();
            for (const auto& h : in.headers)
                req.headers.insert(h.first.toLower(), h.second);
            req.body = in.body;
            ++count_;
            LoopbackReply reply = handler_(req);
            if (reply.noAnswer)
                continue;
            HttpMessage out;
            out.startLine = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reply.reason;
            out.headers = reply.headers;
            out.body = reply.body;
            if (reply.gzip) {
                out.body = Gzip(reply.body);
                out.headers.emplaceBack("Content-Encoding", "gzip");
            }
            out.headers.emplaceBack("Content-Length", QByteArray::number(out.body.size()));
            out.headers.emplaceBack("Connection", "Keep-Alive");
            s->write(out.bytes());
        }
    }

    QTcpServer server_;
    Handler handler_;
    QHash<QTcpSocket*, QByteArray> buffers_;
    int count_ = 0;
};

} // namespace ketrilon
