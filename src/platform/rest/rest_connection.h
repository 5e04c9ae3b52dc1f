#pragma once
// One connection to a register server: HTTP transport, clock synchronisation, sign-in,
// session signatures, sign-out, the session heartbeat and one transparent new sign-in after a
// refused signature. Every call is synchronous for its caller: it waits in a local event loop
// that keeps painting and timers going but excludes user input.

#include "platform/rest/rest_response.h"
#include "platform/rest/timelog.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>

namespace rest {

struct Timeouts
{
    int connectMs = 60000;
    int sendMs = 30000;
    int receiveMs = 30000;
};

// What the server told about the session at sign-in.
struct SessionInfo
{
    quint32 id = 0;
    quint32 privateKey = 0;
    QByteArray key;            // "<id>+<hex>"
    qint64 userId = 0;
    QString logonName;         // as stored on the server
    QString displayName;
    qint64 groupId = 0;
    int timeoutMinutes = 60;
};

class RestConnection : public QObject
{
    Q_OBJECT
public:
    RestConnection(const QString& host, const QString& port, const QByteArray& root = "root",
                   QObject* parent = nullptr);
    ~RestConnection() override;

    const QString& host() const { return host_; }
    const QString& port() const { return port_; }
    const QByteArray& root() const { return root_; }

    void setTimeouts(const Timeouts& timeouts) { timeouts_ = timeouts; }
    const Timeouts& timeouts() const { return timeouts_; }

    // Clock. True when the server answered GET root/Timestamp with its time.
    bool ServerTimestampSynchronize();
    bool isClockSynchronized() const { return clockSynchronized_; }
    // The server's current time, as the client reckons it from the offset learnt.
    TTimeLog ServerTimestamp() const;

    // Sign-in with the default authentication. The password is plain unless hashedPassword,
    // in which case it is the stored PasswordHashHexa form.
    bool SetUser(const QString& logonName, const QString& password, bool hashedPassword = false);
    void SessionClose();
    bool hasSession() const { return session_.id != 0; }
    const SessionInfo& session() const { return session_; }

    // Sends a request to `target` (the percent-encoded request target without its leading
    // slash, e.g. "root/Recs/1"). Signs it when a session is open; after a 403 "Authentication
    // Failed" on a signed request (an expired session, a restarted server), signs in again
    // once with the same account and repeats the request once.
    RestResponse request(const QByteArray& method, const QByteArray& target,
                         const QByteArray& body = QByteArray());

    // The last response of request() or of a failed sign-in, for callers that only get a
    // boolean from the layer above.
    const RestResponse& lastResponse() const { return last_; }

    // Called around every wait, outermost only (the UI shows the wait cursor from them).
    static void setBusyHooks(std::function<void()> begin, std::function<void()> end);

    // Heartbeat period in milliseconds for a session time-out in minutes:
    // min(timeout x 30 s, 1500 s).
    static int heartbeatIntervalMs(int timeoutMinutes);

private:
    RestResponse send(const QByteArray& method, const QByteArray& target, const QByteArray& body);
    RestResponse signedRequest(const QByteArray& method, const QByteArray& target,
                               const QByteArray& body);
    quint32 nextTick();
    void heartbeat();
    void resetSession();

    QString host_;
    QString port_;
    QByteArray root_;
    Timeouts timeouts_;
    bool clockSynchronized_ = false;
    double offsetSeconds_ = 0; // server UTC minus client UTC
    SessionInfo session_;
    QByteArray sessionPasswordHash_; // kept in memory only, for the transparent new sign-in
    quint32 lastTick_ = 0;
    QTimer heartbeat_;
    int busy_ = 0;
    RestResponse last_;
};

} // namespace rest
