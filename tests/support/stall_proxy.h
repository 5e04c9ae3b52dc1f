#pragma once
// A loopback proxy between the client and a real server that can hold back what the client
// sends (a server that stalls): while stalled, the client's bytes wait in the proxy and
// nothing reaches the server, so no answer comes; released, they go on as they were. It can
// also hold back the answers and let them go in the reverse order of their requests.

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <memory>

class StallProxy : public QObject
{
public:
    StallProxy(QString host, quint16 port) : host_(std::move(host)), port_(port)
    {
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* client = server_.nextPendingConnection())
                pipe(client);
        });
    }

    ~StallProxy() override
    {
        const QList<Pair> pairs = pairs_;
        pairs_.clear();
        for (const Pair& p : pairs) {
            for (QTcpSocket* socket : {p.client.data(), p.upstream.data()})
                if (socket)
                    QObject::disconnect(socket, nullptr, this, nullptr);
            delete p.client; // its upstream socket goes with it
        }
    }

    QString portText() const { return QString::number(server_.serverPort()); }
    int held() const { return held_; }

    // Holds back the server's answers (the requests go on): a slow network on the way back.
    void setHoldingAnswers(bool holding) { holdAnswers_ = holding; }
    int answersHeld() const
    {
        int n = 0;
        for (const Pair& p : pairs_)
            n += p.answer->isEmpty() ? 0 : 1;
        return n;
    }
    // Lets the held answers go, the answer to the latest request first and each older one a
    // moment later: answers that overtake each other.
    void releaseAnswersNewestFirst(int gapMs = 100)
    {
        holdAnswers_ = false;
        QList<Pair> order = pairs_;
        std::sort(order.begin(), order.end(), [](const Pair& a, const Pair& b) { return *a.lastRequest > *b.lastRequest; });
        int delay = 0;
        for (const Pair& p : order) {
            if (p.answer->isEmpty())
                continue;
            QTimer::singleShot(delay, this, [p] {
                if (p.client)
                    p.client->write(*p.answer);
                p.answer->clear();
            });
            delay += gapMs;
        }
    }

    void setStalled(bool stalled)
    {
        stalled_ = stalled;
        if (!stalled_)
            for (const Pair& p : pairs_)
                flush(p);
    }

private:
    struct Pair
    {
        QPointer<QTcpSocket> client;
        QPointer<QTcpSocket> upstream;
        std::shared_ptr<QByteArray> pending;
        std::shared_ptr<QByteArray> answer;
        std::shared_ptr<int> lastRequest;
    };

    void pipe(QTcpSocket* client)
    {
        auto* upstream = new QTcpSocket(client);
        Pair p{client, upstream, std::make_shared<QByteArray>(), std::make_shared<QByteArray>(), std::make_shared<int>(0)};
        pairs_.append(p);
        upstream->connectToHost(host_, port_);
        QObject::connect(client, &QTcpSocket::readyRead, this, [this, p] {
            *p.lastRequest = ++requests_;
            *p.pending += p.client->readAll();
            if (!stalled_)
                flush(p);
            else
                ++held_;
        });
        QObject::connect(upstream, &QTcpSocket::connected, this, [this, p] {
            if (!stalled_)
                flush(p);
        });
        QObject::connect(upstream, &QTcpSocket::readyRead, this, [this, p] {
            if (holdAnswers_)
                *p.answer += p.upstream->readAll();
            else if (p.client)
                p.client->write(p.upstream->readAll());
        });
        QObject::connect(client, &QTcpSocket::disconnected, this, [this, p] {
            if (p.upstream)
                p.upstream->disconnectFromHost();
            forget(p);
            p.client->deleteLater();
        });
        QObject::connect(upstream, &QTcpSocket::disconnected, this, [p] {
            if (p.client)
                p.client->disconnectFromHost();
        });
    }

    void flush(const Pair& p)
    {
        if (p.upstream && p.upstream->state() == QAbstractSocket::ConnectedState && !p.pending->isEmpty()) {
            p.upstream->write(*p.pending);
            p.pending->clear();
        }
    }

    void forget(const Pair& p)
    {
        pairs_.removeIf([&](const Pair& q) { return q.client == p.client; });
    }

    QTcpServer server_;
    QString host_;
    quint16 port_;
    bool stalled_ = false;
    bool holdAnswers_ = false;
    int requests_ = 0;
    int held_ = 0;
    QList<Pair> pairs_;
};
