#pragma once
// A small HTTP/1.1 responder on a free loopback port for exchange tests: it parses each
// request (request line, headers, Content-Length body), hands it to a handler and writes the
// handler's answer, keeping the connection alive. Runs in the test's own event loop, which the
// client's waiting loop keeps turning.

#include "gzip.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QTcpServer>
#include <QTcpSocket>
#include <functional>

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
        for (;;) {
            const int headerEnd = buf.indexOf("\r\n\r\n");
            if (headerEnd < 0)
                return;
            LoopbackRequest req;
            const QList<QByteArray> lines = buf.left(headerEnd).split('\n');
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            req.method = first.value(0);
            req.target = first.value(1).mid(1);
            for (int i = 1; i < lines.size(); ++i) {
                const int colon = lines[i].indexOf(':');
                if (colon > 0)
                    req.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                       lines[i].mid(colon + 1).trimmed());
            }
            const int length = req.headers.value("content-length", "0").toInt();
            if (buf.size() < headerEnd + 4 + length)
                return;
            req.body = buf.mid(headerEnd + 4, length);
            buf.remove(0, headerEnd + 4 + length);
            ++count_;
            LoopbackReply reply = handler_(req);
            if (reply.noAnswer)
                continue;
            QByteArray body = reply.body;
            QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reply.reason + "\r\n";
            for (const auto& h : reply.headers)
                out += h.first + ": " + h.second + "\r\n";
            if (reply.gzip) {
                body = Gzip(body);
                out += "Content-Encoding: gzip\r\n";
            }
            out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
            out += "Connection: Keep-Alive\r\n";
            out += "\r\n" + body;
            s->write(out);
        }
    }

    QTcpServer server_;
    Handler handler_;
    QHash<QTcpSocket*, QByteArray> buffers_;
    int count_ = 0;
};
