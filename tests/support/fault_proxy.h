#pragma once
// A loopback proxy between the client and a real server that puts faults on chosen requests.
// Each request of the client is read whole and matched against the rules in their order: the
// method, a wildcard pattern of the path (the target without its query, e.g. "root/Recs/*";
// '*' stops at '/', letter case ignored as the server ignores it) and a text that the query or
// the body must contain (a login, a piece of the SQL). The first rule that matches decides what
// happens to the request; a request no rule matches goes through unchanged. A rule holds until
// clearFaults() or until it has taken `times` requests; clearing also brings a server that
// went down back up, lets requests held by a stall go on as they were and held answers come.

#include "http_message.h"

#include <QHostAddress>
#include <QPointer>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <memory>

namespace ketrilon {

enum class Fault {
    None,
    Down,              // the server goes down: every connection drops, new ones are refused
    Drop,              // the connection closes before the request reaches the server
    Stall,             // the request waits in the proxy until the faults are cleared
    SlowAnswer,        // the server's answer is held back for delayMs
    ServerError,       // 500 with the framework's exception body; the server never sees it
    ExpiredSession,    // 403 "Authentication Failed", as for a session the server forgot
    MalformedJson,     // the server's answer with its body replaced by broken JSON
    TruncatedBody,     // part of the answer's body, then the connection closes
    LengthTooLong,     // Content-Length beyond the body; the connection stays open and silent
    LengthTooShort,    // Content-Length short of the body: the rest trails on the connection
    CloseAfterHeaders, // the answer's headers, then the connection closes
    LostAnswer,        // the server does the work; the connection closes before any answer
    HoldAnswer,        // the server's answer waits in the proxy until released
};

struct FaultRule
{
    QByteArray method;   // empty: any
    QString path;        // wildcard pattern of the path; empty: any
    QByteArray contains; // must occur in the query or the body; empty: any
    Fault fault = Fault::None;
    int delayMs = 0;     // SlowAnswer
    int times = -1;      // requests it takes before it ends; -1: until cleared

    // "GET root/Recs/*": method and path pattern in one text; a lone pattern for any method.
    static FaultRule on(const QByteArray& request, Fault fault, const QByteArray& contains = {})
    {
        FaultRule r;
        const int blank = request.indexOf(' ');
        r.method = blank > 0 ? request.left(blank) : QByteArray();
        r.path = QString::fromUtf8(blank > 0 ? request.mid(blank + 1) : request);
        r.contains = contains;
        r.fault = fault;
        return r;
    }
};

class FaultProxy : public QObject
{
public:
    FaultProxy(QString host, quint16 port) : host_(std::move(host)), port_(port)
    {
        server_.listen(QHostAddress::LocalHost, 0);
        listenPort_ = server_.serverPort();
        QObject::connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* client = server_.nextPendingConnection())
                open(client);
        });
    }

    ~FaultProxy() override
    {
        const QList<std::shared_ptr<Link>> links = links_;
        links_.clear();
        for (const auto& l : links)
            drop(l, false);
    }

    quint16 port() const { return listenPort_; }
    QString portText() const { return QString::number(listenPort_); }

    void addRule(FaultRule rule)
    {
        rule.path = rule.path.trimmed();
        rules_.append(rule);
    }
    void addFault(const QByteArray& request, Fault fault, const QByteArray& contains = {})
    {
        addRule(FaultRule::on(request, fault, contains));
    }

    // Every rule ends; a server that went down listens again on the same port; requests held
    // by a stall go on to the server, and held answers to the client.
    void clearFaults()
    {
        rules_.clear();
        if (down_) {
            down_ = false;
            server_.listen(QHostAddress::LocalHost, listenPort_);
        }
        releaseStalled();
        releaseAnswers();
    }
    // The rules of one fault end (a stall's requests go on; held answers stay held).
    void removeFaults(Fault fault)
    {
        rules_.removeIf([&](const FaultRule& r) { return r.fault == fault; });
        if (fault == Fault::Stall)
            releaseStalled();
    }
    // Lets the held answers go: in the order of their requests, or the answer to the latest
    // request first (answers that overtake each other), each `gapMs` after the one before.
    void releaseAnswers(bool newestFirst = false, int gapMs = 0)
    {
        QList<HeldAnswer> order = heldAnswers_;
        heldAnswers_.clear();
        std::stable_sort(order.begin(), order.end(), [newestFirst](const HeldAnswer& a, const HeldAnswer& b) {
            return newestFirst ? a.serial > b.serial : a.serial < b.serial;
        });
        int delay = 0;
        for (const HeldAnswer& h : order) {
            QTimer::singleShot(delay, this, [this, h] {
                if (auto l = h.link.lock()) {
                    l->delaying = false;
                    if (l->client)
                        l->client->write(h.answer.bytes());
                    next(l);
                }
            });
            delay += gapMs;
        }
    }

    bool isDown() const { return down_; }
    int held() const { return held_; }   // requests waiting in a stall now
    int answersHeld() const { return int(heldAnswers_.size()); }
    int hits() const { return hits_; }   // requests a rule has taken
    // "METHOD target" of every request that reached the server, in order.
    const QList<QByteArray>& forwarded() const { return forwarded_; }
    // The place among them of the first from `from` on that starts with `prefix`
    // ("DELETE root/Recs/5?"), -1 for none; how many from `from` on start so.
    int forwardedIndex(const QByteArray& prefix, int from = 0) const
    {
        for (int i = from; i < forwarded_.size(); ++i)
            if (forwarded_[i].startsWith(prefix))
                return i;
        return -1;
    }
    int forwardedCount(const QByteArray& prefix, int from = 0) const
    {
        int n = 0;
        for (int i = from; i < forwarded_.size(); ++i)
            n += forwarded_[i].startsWith(prefix) ? 1 : 0;
        return n;
    }

    // The bodies the proxy answers with by itself.
    static QByteArray serverErrorBody()
    {
        return "{\r\n\"errorCode\":500,\r\n\"error\":\r\n{\"msg\":\"Exception EAccessViolation: Access violation at "
               "address 0043F2A1 in module 'server.exe'\",\"EAccessViolation\":{\"ClassName\":\"EAccessViolation\","
               "\"Address\":\"0043F2A1\",\"Message\":\"Access violation\"}}\r\n}";
    }
    static QByteArray expiredSessionBody()
    {
        return "{\r\n\"errorCode\":403,\r\n\"errorText\":\"Authentication Failed: Invalid signature (0)\"\r\n}";
    }
    static QByteArray malformedBody() { return "{\"fieldCount\":2,\"values\":[\"ID\",\"Name\",1,\"\\u04"; }

private:
    struct Link
    {
        QPointer<QTcpSocket> client;
        QPointer<QTcpSocket> upstream;
        QByteArray fromClient;
        QByteArray fromUpstream;
        QList<HttpMessage> requests; // read whole, not yet answered; the first is current
        bool atServer = false;       // the current request went to the server
        bool stalled = false;        // the current request waits in a stall
        bool delaying = false;       // an answer is held back; the next request waits for it
        int serial = 0;              // the current request's place among all requests
        FaultRule rule;              // what happens to the current request's answer
    };
    struct HeldAnswer
    {
        std::weak_ptr<Link> link;
        HttpMessage answer;
        int serial = 0;
    };

    void releaseStalled()
    {
        const QList<std::shared_ptr<Link>> links = links_;
        for (const auto& l : links) {
            if (l->stalled) {
                l->stalled = false;
                --held_;
                forward(l);
            }
        }
    }

    void open(QTcpSocket* client)
    {
        if (down_) {
            client->abort();
            client->deleteLater();
            return;
        }
        auto l = std::make_shared<Link>();
        l->client = client;
        l->upstream = new QTcpSocket(client); // goes with the client's socket
        links_.append(l);
        std::weak_ptr<Link> weak = l;
        QObject::connect(client, &QTcpSocket::readyRead, this, [this, weak] {
            if (auto l = weak.lock()) {
                l->fromClient += l->client->readAll();
                HttpMessage m;
                while (TakeHttpMessage(l->fromClient, m))
                    l->requests.append(m);
                next(l);
            }
        });
        QObject::connect(client, &QTcpSocket::disconnected, this, [this, weak] {
            if (auto l = weak.lock())
                drop(l, true);
        });
        QObject::connect(l->upstream, &QTcpSocket::connected, this, [this, weak] {
            if (auto l = weak.lock())
                if (l->atServer && !l->requests.isEmpty())
                    l->upstream->write(l->requests.first().bytes());
        });
        QObject::connect(l->upstream, &QTcpSocket::readyRead, this, [this, weak] {
            if (auto l = weak.lock()) {
                l->fromUpstream += l->upstream->readAll();
                answerFromServer(l);
            }
        });
        // the server closed or cannot be reached: so does the connection to the client, once
        // it has what came
        auto serverGone = [this, weak] {
            if (auto l = weak.lock())
                if (l->client && !l->delaying)
                    l->client->disconnectFromHost();
        };
        QObject::connect(l->upstream, &QTcpSocket::disconnected, this, serverGone);
        QObject::connect(l->upstream, &QTcpSocket::errorOccurred, this, serverGone);
        l->upstream->connectToHost(host_, port_);
    }

    // Ends a link: its sockets close (the client's abruptly unless it closed itself) and
    // whatever it held is forgotten.
    void drop(const std::shared_ptr<Link>& l, bool later)
    {
        links_.removeOne(l);
        if (l->stalled) {
            l->stalled = false;
            --held_;
        }
        for (QTcpSocket* s : {l->client.data(), l->upstream.data()})
            if (s)
                QObject::disconnect(s, nullptr, this, nullptr);
        if (l->upstream)
            l->upstream->abort();
        if (l->client) {
            l->client->abort();
            if (later)
                l->client->deleteLater();
            else
                delete l->client; // its upstream socket goes with it
        }
    }

    const FaultRule* match(const HttpMessage& m)
    {
        const QByteArray target = m.target();
        const int q = target.indexOf('?');
        const QString path = QString::fromUtf8(q < 0 ? target : target.left(q));
        const QByteArray query = q < 0 ? QByteArray() : target.mid(q + 1);
        for (int i = 0; i < rules_.size(); ++i) {
            FaultRule& r = rules_[i];
            if (r.times == 0)
                continue;
            if (!r.method.isEmpty() && r.method.compare(m.method(), Qt::CaseInsensitive) != 0)
                continue;
            if (!r.path.isEmpty() &&
                !QRegularExpression::fromWildcard(r.path, Qt::CaseInsensitive).match(path).hasMatch())
                continue;
            if (!r.contains.isEmpty() && !query.contains(r.contains) && !m.body.contains(r.contains))
                continue;
            if (r.times > 0)
                --r.times;
            ++hits_;
            return &r;
        }
        return nullptr;
    }

    // Takes up the next request of a link when the one before is answered.
    void next(const std::shared_ptr<Link>& l)
    {
        while (l->client && !l->atServer && !l->stalled && !l->delaying && !l->requests.isEmpty()) {
            const FaultRule* r = match(l->requests.first());
            l->rule = r ? *r : FaultRule();
            l->serial = ++serial_;
            switch (l->rule.fault) {
            case Fault::Down:
                goDown();
                return;
            case Fault::Drop:
                drop(l, true);
                return;
            case Fault::Stall:
                l->stalled = true;
                ++held_;
                return;
            case Fault::ServerError:
                l->requests.removeFirst();
                l->client->write(HttpMessage::answer(500, "Internal Server Error", serverErrorBody()).bytes());
                continue;
            case Fault::ExpiredSession:
                l->requests.removeFirst();
                l->client->write(HttpMessage::answer(403, "Forbidden", expiredSessionBody()).bytes());
                continue;
            default:
                forward(l);
                return;
            }
        }
    }

    void forward(const std::shared_ptr<Link>& l)
    {
        if (l->requests.isEmpty() || !l->upstream)
            return;
        l->atServer = true;
        const HttpMessage& m = l->requests.first();
        forwarded_.append(m.method() + ' ' + m.target());
        if (l->upstream->state() == QAbstractSocket::ConnectedState)
            l->upstream->write(m.bytes());
        // else the connected signal sends it
    }

    void answerFromServer(const std::shared_ptr<Link>& l)
    {
        HttpMessage answer;
        if (!l->atServer || !TakeHttpMessage(l->fromUpstream, answer))
            return;
        l->atServer = false;
        l->requests.removeFirst();
        const FaultRule rule = l->rule;
        l->rule = FaultRule();
        std::weak_ptr<Link> weak = l;
        switch (rule.fault) {
        case Fault::SlowAnswer:
            l->delaying = true;
            QTimer::singleShot(rule.delayMs, this, [this, weak, answer] {
                if (auto l = weak.lock()) {
                    l->delaying = false;
                    if (l->client)
                        l->client->write(answer.bytes());
                    next(l);
                }
            });
            return;
        case Fault::MalformedJson:
            answer.body = malformedBody();
            answer.removeHeader("Content-Encoding");
            answer.setHeader("Content-Length", QByteArray::number(answer.body.size()));
            break;
        case Fault::TruncatedBody:
            if (answer.body.isEmpty())
                answer.setHeader("Content-Length", "10");
            else
                answer.body.truncate(answer.body.size() / 2);
            l->client->write(answer.bytes());
            closeClient(l);
            return;
        case Fault::LengthTooLong:
            answer.setHeader("Content-Length", QByteArray::number(answer.body.size() + 100));
            l->client->write(answer.bytes());
            return; // nothing more comes on this connection
        case Fault::LengthTooShort:
            answer.setHeader("Content-Length", QByteArray::number(answer.body.size() / 2));
            if (answer.body.size() < 2)
                answer.body += "null";
            break;
        case Fault::CloseAfterHeaders:
            if (answer.body.isEmpty())
                answer.setHeader("Content-Length", "10");
            l->client->write(answer.head());
            closeClient(l);
            return;
        case Fault::LostAnswer:
            closeClient(l);
            return;
        case Fault::HoldAnswer:
            l->delaying = true;
            heldAnswers_.append({weak, answer, l->serial});
            return;
        default:
            break;
        }
        l->client->write(answer.bytes());
        next(l);
    }

    // Closes the connection to the client once what was written has gone out.
    void closeClient(const std::shared_ptr<Link>& l)
    {
        if (l->upstream)
            l->upstream->abort();
        if (l->client)
            l->client->disconnectFromHost();
    }

    void goDown()
    {
        down_ = true;
        server_.close();
        const QList<std::shared_ptr<Link>> links = links_;
        for (const auto& l : links)
            drop(l, true);
    }

    QTcpServer server_;
    QString host_;
    quint16 port_;
    quint16 listenPort_ = 0;
    QList<FaultRule> rules_;
    QList<std::shared_ptr<Link>> links_;
    QList<QByteArray> forwarded_;
    QList<HeldAnswer> heldAnswers_;
    int serial_ = 0;
    bool down_ = false;
    int held_ = 0;
    int hits_ = 0;
};

} // namespace ketrilon
