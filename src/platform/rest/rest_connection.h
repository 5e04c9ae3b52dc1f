#pragma once
// One connection to a register server: HTTP transport, clock synchronisation, sign-in,
// session signatures, sign-out, the session heartbeat and one transparent new sign-in after a
// refused signature. Every call is asynchronous (a coroutine): it never waits in a loop of its
// own, so the window keeps taking input. A request made with a CancelToken is aborted by that
// token's cancel() alone; cancelAll() aborts everything in flight (the window closing).

#include "platform/rest/cancel_token.h"
#include "platform/rest/rest_response.h"
#include "platform/rest/timelog.h"

#include <QByteArray>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QCoro/QCoroTask>

class QNetworkReply;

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
    // Aborts what is in flight; a session still open is closed without waiting for the answer.
    ~RestConnection() override;

    const QString& host() const { return host_; }
    const QString& port() const { return port_; }
    const QByteArray& root() const { return root_; }

    void setTimeouts(const Timeouts& timeouts) { timeouts_ = timeouts; }
    const Timeouts& timeouts() const { return timeouts_; }

    // Clock: the answer of GET root/Timestamp (status 200 with the server's time), or the
    // failure.
    QCoro::Task<RestResponse> ServerTimestampSynchronize(CancelToken token = {});
    bool isClockSynchronized() const { return clockSynchronized_; }
    // The server's current time, as the client reckons it from the offset learnt.
    TTimeLog ServerTimestamp() const;

    // Sign-in with the default authentication. The password is plain unless hashedPassword,
    // in which case it is the stored PasswordHashHexa form. The answer of the last step; a
    // session is open when hasSession(). Cancelling `token` abandons the sign-in.
    QCoro::Task<RestResponse> SetUser(QString logonName, QString password, bool hashedPassword = false,
                                      CancelToken token = {});
    QCoro::Task<> SessionClose();
    bool hasSession() const { return session_.id != 0; }
    const SessionInfo& session() const { return session_; }

    // Sends a request to `target` (the percent-encoded request target without its leading
    // slash, e.g. "root/Recs/1"). Signs it when a session is open; after a 403 "Authentication
    // Failed" on a signed request (an expired session, a restarted server), signs in again
    // once with the same account and repeats the request once; when that sign-in gets no
    // answer, the answer is that failure and the account is kept for the next request. One
    // new sign-in serves every request: while it runs, new requests wait for its session, and
    // the others refused with the expired one are repeated with it.
    // Adds (POST) and batches are never sent twice by the transport: when the connection
    // closes before their answer, they fail. An answer shorter than its Content-Length is
    // no answer.
    // token.cancel() ends the request as Transport::Cancelled, as if the server had not
    // answered, wherever it is: unsent (a token cancelled before), in flight, or waiting for a
    // new sign-in, which goes on for the requests of other tokens.
    QCoro::Task<RestResponse> request(QByteArray method, QByteArray target, QByteArray body = {},
                                      CancelToken token = {});

    // Aborts every request in flight, whatever its token: each ends as Transport::Cancelled.
    // So do the requests waiting for a new sign-in, and the sign-in itself.
    void cancelAll();

    // Heartbeat period in milliseconds for a session time-out in minutes:
    // min(timeout x 30 s, 1500 s).
    static int heartbeatIntervalMs(int timeoutMinutes);

Q_SIGNALS:
    // The new sign-in after an expired session has ended, with a session or without.
    void signInAgainEnded();
    // Wakes the requests waiting for a new sign-in: it has ended, or requests were cancelled.
    void waitersWoken();

private:
    // Waits while a new sign-in after an expired session runs; false when the request was
    // cancelled meanwhile (by its token or cancelAll(), or the connection went).
    QCoro::Task<bool> joinSignInAgain(const CancelToken& token);
    // Starts the one new sign-in with the expired session's account. It runs on its own, not in
    // any request's flow, so that the request which found the session expired can be cancelled
    // and the others still get its session.
    void startSignInAgain();
    QCoro::Task<> signInAgain(SessionInfo expired, QByteArray hash);
    QCoro::Task<RestResponse> send(QByteArray method, QByteArray target, QByteArray body, CancelToken token);
    QCoro::Task<RestResponse> signedRequest(QByteArray method, QByteArray target, QByteArray body,
                                            CancelToken token);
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
    QSet<QNetworkReply*> inFlight_;
    quint64 signIns_ = 0; // sessions opened so far: which one a request went out with
    bool signingInAgain_ = false;
    RestResponse signInAgainAnswer_; // the last new sign-in's answer
    quint64 cancels_ = 0;            // cancelAll() calls so far
};

} // namespace rest
