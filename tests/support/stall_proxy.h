#pragma once
// A loopback proxy between the client and a real server that can hold back what the client
// sends (a server that stalls): while stalled, the client's bytes wait in the proxy and
// nothing reaches the server, so no answer comes; released, they go on as they were.

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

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
    };

    void pipe(QTcpSocket* client)
    {
        auto* upstream = new QTcpSocket(client);
        Pair p{client, upstream, std::make_shared<QByteArray>()};
        pairs_.append(p);
        upstream->connectToHost(host_, port_);
        QObject::connect(client, &QTcpSocket::readyRead, this, [this, p] {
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
        QObject::connect(upstream, &QTcpSocket::readyRead, this, [p] {
            if (p.client)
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
    int held_ = 0;
    QList<Pair> pairs_;
};
