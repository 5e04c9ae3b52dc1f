#include "platform/rest/rest_connection.h"

#include "platform/rest/auth.h"
#include "platform/rest/iso8601.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QCoro/QCoroNetworkReply>
#include <QCoro/QCoroSignal>
#include <QPointer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QThreadStorage>
#include <chrono>

namespace rest {

namespace {

QNetworkAccessManager* makeManager()
{
    auto* m = new QNetworkAccessManager;
    m->setProxy(QNetworkProxy::NoProxy);
    m->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    return m;
}

// One network access manager per thread that talks to servers (in the program: the UI thread
// only). The application's own thread keeps its manager to the end of the process: torn down
// with the application, Qt's network thread stops with connections and requests (the sign-out
// a client sends without waiting as it is freed at exit, one aborted just before) that it then
// never frees.
QNetworkAccessManager* manager()
{
    const QCoreApplication* app = QCoreApplication::instance();
    if (app && app->thread() == QThread::currentThread()) {
        static QNetworkAccessManager* const forTheProcess = makeManager();
        return forTheProcess;
    }
    static QThreadStorage<QNetworkAccessManager*> storage;
    if (!storage.hasLocalData())
        storage.setLocalData(makeManager());
    return storage.localData();
}

const QByteArray kUserAgent = QByteArrayLiteral("Ketrilon/2.4 (mORMot 1.18 compatible)");
// The largest unpacked answer Qt hands over (see send()).
constexpr qint64 kMaxUnpackedAnswerBytes = 256 * 1024 * 1024;

// An idle connection is given up after 20 s (the framework's client announces "Keep-Alive:
// 20000"), before the server's 30 s: a request then never goes out on a connection that the
// server is just closing.
constexpr int kIdleConnectionSeconds = 20;

// A request body that can be read once. Qt sends a request again on a new connection when the
// old one closed before any answer came; for a request that adds rows the server may already
// have done it, so such a request must fail instead (the caller reports an outage).
class OnceBody : public QIODevice
{
public:
    OnceBody(QByteArray data, QObject* parent) : QIODevice(parent), data_(std::move(data)) { open(ReadOnly); }
    bool isSequential() const override { return true; }
    bool reset() override { return false; }
    qint64 bytesAvailable() const override { return data_.size() - read_ + QIODevice::bytesAvailable(); }

protected:
    qint64 readData(char* out, qint64 max) override
    {
        const qint64 n = qMin(max, qint64(data_.size()) - read_);
        if (n <= 0)
            return -1; // the end
        memcpy(out, data_.constData() + read_, size_t(n));
        read_ += n;
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray data_;
    qint64 read_ = 0;
};

// Requests that must not reach the server twice: adds (POST) and batches.
bool sendOnce(const QByteArray& method, const QByteArray& target)
{
    const int query = target.indexOf('?');
    return method == "POST" || (query < 0 ? target : target.left(query)).endsWith("/Batch");
}

// A request abandoned before it went out.
RestResponse cancelledResponse()
{
    RestResponse r;
    r.transport = RestResponse::Transport::Cancelled;
    r.transportError = QStringLiteral("cancelled");
    return r;
}

} // namespace

void RestResponse::parseErrorBody()
{
    errorCode = 0;
    errorText.clear();
    if (!body.trimmed().startsWith('{'))
        return;
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    if (!doc.isObject())
        return;
    const QJsonObject o = doc.object();
    if (!o.contains(QLatin1String("errorCode")))
        return;
    errorCode = o.value(QLatin1String("errorCode")).toInt();
    if (o.value(QLatin1String("errorText")).isString()) {
        errorText = o.value(QLatin1String("errorText")).toString();
    } else if (o.value(QLatin1String("error")).isObject()) {
        errorText = o.value(QLatin1String("error")).toObject().value(QLatin1String("msg")).toString();
    }
}

QString RestResponse::describe() const
{
    switch (transport) {
    case Transport::NotSent:
        return QStringLiteral("not sent: %1").arg(transportError);
    case Transport::ConnectionFailed:
        return QStringLiteral("connection failed: %1").arg(transportError);
    case Transport::TimedOut:
        return QStringLiteral("timed out");
    case Transport::Failed:
        return QStringLiteral("transport error: %1").arg(transportError);
    case Transport::Cancelled:
        return QStringLiteral("cancelled");
    case Transport::Ok:
        break;
    }
    if (errorCode != 0 || !errorText.isEmpty())
        return QStringLiteral("HTTP %1 (%2 %3)").arg(status).arg(errorCode).arg(errorText);
    return QStringLiteral("HTTP %1").arg(status);
}

RestConnection::RestConnection(const QString& host, const QString& port, const QByteArray& root,
                               QObject* parent)
    : QObject(parent), host_(host), port_(port), root_(root)
{
    heartbeat_.setTimerType(Qt::VeryCoarseTimer);
    connect(&heartbeat_, &QTimer::timeout, this, &RestConnection::heartbeat);
}

RestConnection::~RestConnection()
{
    cancelAll();
    if (hasSession() && QCoreApplication::instance()) {
        // sign out without waiting: the answer is of no interest any more
        const QByteArray target = root_ + "/Auth?UserName=" + UrlEncode(session_.logonName) +
                                  "&Session=" + QByteArray::number(session_.id);
        QNetworkRequest req(QUrl::fromEncoded("http://" + QUrl::toAce(host_) + ':' + port_.toUtf8() + '/' +
                                              SignUrl(target, session_.id, session_.privateKey, nextTick())));
        req.setRawHeader("User-Agent", kUserAgent);
        req.setTransferTimeout(2000);
        QNetworkReply* reply = manager()->get(req);
        QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
    }
}

int RestConnection::heartbeatIntervalMs(int timeoutMinutes)
{
    const qint64 ms = qint64(qMax(timeoutMinutes, 1)) * 30 * 1000;
    return int(qMin<qint64>(ms, 1500 * 1000));
}

quint32 RestConnection::nextTick()
{
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    const quint32 tick = quint32(quint64(ms) >> 8);
    // never send a smaller tick than before within a session
    if (tick > lastTick_)
        lastTick_ = tick;
    return lastTick_;
}

namespace {

void abortAsCancelled(QNetworkReply* reply)
{
    reply->setProperty("ketrilonCancelled", true);
    reply->abort();
}

} // namespace

void RestConnection::cancelAll()
{
    ++cancels_; // what waits for a new sign-in ends too
    const QSet<QNetworkReply*> replies = inFlight_;
    for (QNetworkReply* reply : replies)
        abortAsCancelled(reply);
    Q_EMIT waitersWoken();
}

namespace {

// The request as every exchange goes out: JSON, HTTP/1.1, never from a cache, the transfer
// time-out, gzip unpacked whatever its ratio, idle connections given up early.
QNetworkRequest networkRequest(const QUrl& url, const Timeouts& timeouts)
{
    QNetworkRequest req(url);
    req.setHeader(QNetworkRequest::ContentTypeHeader, "application/json; charset=UTF-8");
    req.setRawHeader("User-Agent", kUserAgent);
    req.setRawHeader("Accept", "*/*");
    req.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    req.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    req.setTransferTimeout(qMax(timeouts.sendMs, timeouts.receiveMs));
    // Qt stops unpacking a gzip answer past 10 MB when it packs more than 40:1, which a large
    // and repetitive list answer (an export) does; our server caps its answers far below this
    req.setDecompressedSafetyCheckThreshold(kMaxUnpackedAnswerBytes);
    req.setAttribute(QNetworkRequest::ConnectionCacheExpiryTimeoutSecondsAttribute, kIdleConnectionSeconds);
    return req;
}

// Sends the request; an add or a batch with a body that can be read once (see OnceBody).
QNetworkReply* startReply(QNetworkRequest req, const QByteArray& method, const QByteArray& target,
                          const QByteArray& body)
{
    if (!sendOnce(method, target))
        return manager()->sendCustomRequest(req, method, body);
    req.setHeader(QNetworkRequest::ContentLengthHeader, body.size());
    req.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
    auto* once = new OnceBody(body, nullptr);
    QNetworkReply* reply = manager()->sendCustomRequest(req, method, once);
    once->setParent(reply);
    return reply;
}

// The answer of a reply that has an HTTP status: read whole, or a failed connection when Qt
// finished it without an error before the body was whole (the length is the body's as sent
// unless Qt unpacked it, and then absent).
RestResponse answerOf(QNetworkReply* reply, int status)
{
    RestResponse r;
    r.transport = RestResponse::Transport::Ok;
    r.status = status;
    r.body = reply->readAll();
    r.location = reply->rawHeader("Location");
    r.contentType = reply->rawHeader("Content-Type");
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && length.toLongLong() != r.body.size()) {
        r.transport = RestResponse::Transport::ConnectionFailed;
        r.transportError = QStringLiteral("the answer was cut short");
        r.status = 0;
        r.body.clear();
    } else if (r.status >= 400) {
        r.parseErrorBody();
    }
    return r;
}

// A reply without an answer: the transport failure it is.
RestResponse failureOf(QNetworkReply* reply)
{
    RestResponse r;
    r.transportError = reply->errorString();
    if (reply->property("ketrilonTimedOut").toBool() || reply->error() == QNetworkReply::TimeoutError ||
        reply->error() == QNetworkReply::OperationCanceledError) {
        r.transport = RestResponse::Transport::TimedOut;
        return r;
    }
    switch (reply->error()) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::UnknownNetworkError:
        r.transport = RestResponse::Transport::ConnectionFailed;
        break;
    default:
        r.transport = RestResponse::Transport::Failed;
    }
    return r;
}

// What a finished reply means (cancelled when its connection went meanwhile).
RestResponse responseOf(QNetworkReply* reply, bool connectionGone)
{
    if (reply->property("ketrilonCancelled").toBool() || connectionGone)
        return cancelledResponse();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const bool answered = status.isValid() && status.toInt() > 0 &&
                          reply->error() != QNetworkReply::OperationCanceledError &&
                          reply->error() != QNetworkReply::RemoteHostClosedError &&
                          // a success whose body could not be read whole (unpacking failed) is no answer
                          !(status.toInt() < 300 && reply->error() != QNetworkReply::NoError);
    return answered ? answerOf(reply, status.toInt()) : failureOf(reply);
}

} // namespace

QCoro::Task<RestResponse> RestConnection::send(QByteArray method, QByteArray target, QByteArray body,
                                               CancelToken token)
{
    if (token.isCancelled())
        co_return cancelledResponse(); // never sent
    RestResponse r;
    if (host_.isEmpty()) {
        r.transportError = QStringLiteral("no server host");
        co_return r;
    }
    const QUrl url = QUrl::fromEncoded("http://" + QUrl::toAce(host_) + ':' + port_.toUtf8() +
                                       '/' + target);
    if (!url.isValid() || url.port() <= 0) {
        r.transportError = QStringLiteral("invalid server address");
        co_return r;
    }
    QNetworkReply* reply = startReply(networkRequest(url, timeouts_), method, target, body);
    inFlight_.insert(reply);
    // the token aborts this reply (the connection goes with the reply)
    QObject::connect(token.state(), &CancelState::cancelled, reply, [reply] { abortAsCancelled(reply); });
    // the whole exchange is bounded too, whatever the server trickles
    auto* deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    QObject::connect(deadline, &QTimer::timeout, reply, [reply] {
        reply->setProperty("ketrilonTimedOut", true);
        reply->abort();
    });
    deadline->start(timeouts_.connectMs + timeouts_.sendMs + timeouts_.receiveMs);

    QPointer<RestConnection> self(this);
    if (!reply->isFinished())
        co_await reply;
    // an aborted reply can report its end a second time when the network thread's late events
    // arrive before it is deleted; the wait above must not be resumed again by it
    QObject::disconnect(reply, &QNetworkReply::finished, nullptr, nullptr);
    deadline->stop();
    if (self)
        self->inFlight_.remove(reply);
    r = responseOf(reply, !self);
    reply->deleteLater();
    co_return r;
}

QCoro::Task<RestResponse> RestConnection::ServerTimestampSynchronize(CancelToken token)
{
    QByteArray target = root_ + "/Timestamp";
    if (hasSession())
        target = SignUrl(target, session_.id, session_.privateKey, nextTick());
    const QDateTime before = QDateTime::currentDateTimeUtc();
    QPointer<RestConnection> self(this);
    RestResponse r = co_await send("GET", target, QByteArray(), token);
    if (!self)
        co_return r;
    const QByteArray text = r.body.trimmed();
    bool ok = false;
    const TTimeLog serverTime = text.toLongLong(&ok);
    const QDateTime server = TimeLogToDateTime(serverTime);
    if (r.status != 200 || text.isEmpty() || !ok || !server.isValid()) {
        if (r.transport == RestResponse::Transport::Ok) {
            // an answer, but not a clock: no register server there
            r.transport = RestResponse::Transport::Failed;
            r.transportError = QStringLiteral("Server not available");
        }
        co_return r;
    }
    const QDateTime clientNow = MakeDateTime(before.date(), before.time());
    offsetSeconds_ = double(clientNow.msecsTo(server)) / 1000.0;
    clockSynchronized_ = true;
    co_return r;
}

TTimeLog RestConnection::ServerTimestamp() const
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QDateTime wall = MakeDateTime(now.date(), now.time());
    return TimeLogFromDateTime(wall.addMSecs(qint64(offsetSeconds_ * 1000.0)));
}

void RestConnection::resetSession()
{
    session_ = SessionInfo();
    sessionPasswordHash_.clear();
    heartbeat_.stop();
}

QCoro::Task<RestResponse> RestConnection::SetUser(QString logonName, QString password, bool hashedPassword,
                                                  CancelToken token)
{
    QPointer<RestConnection> self(this);
    if (hasSession()) {
        co_await SessionClose();
        if (!self)
            co_return RestResponse();
    }
    if (!clockSynchronized_) {
        RestResponse clock = co_await ServerTimestampSynchronize(token);
        if (!self || !clockSynchronized_)
            co_return clock;
    }

    const QString name = logonName.trimmed();
    const QByteArray encName = UrlEncode(name);
    RestResponse r = co_await send("GET", root_ + "/Auth?UserName=" + encName, QByteArray(), token);
    if (!self || r.status != 200)
        co_return r;
    const QJsonObject nonceAnswer = QJsonDocument::fromJson(r.body).object();
    const QByteArray serverNonce = nonceAnswer.value(QLatin1String("result")).toString().toLatin1();
    if (serverNonce.isEmpty()) {
        r.status = 0;
        r.transport = RestResponse::Transport::Failed;
        r.transportError = QStringLiteral("no nonce in the answer");
        co_return r;
    }

    const QByteArray hash = hashedPassword ? password.toLatin1().toLower() : PasswordHashHexa(password);
    const QByteArray clientNonce = RandomNonceHex();
    const QByteArray proof = PasswordProof(root_, serverNonce, clientNonce, name, hash);
    r = co_await send("GET",
                      root_ + "/Auth?UserName=" + encName + "&Password=" + proof + "&ClientNonce=" + clientNonce,
                      QByteArray(), token);
    if (!self || r.status != 200)
        co_return r;
    const QJsonObject answer = QJsonDocument::fromJson(r.body).object();
    SessionInfo s;
    s.key = answer.value(QLatin1String("result")).toString().toUtf8();
    s.id = SessionIdFromKey(s.key);
    if (s.id == 0) {
        r.status = 0;
        r.transport = RestResponse::Transport::Failed;
        r.transportError = QStringLiteral("no session in the answer");
        co_return r;
    }
    s.privateKey = SessionPrivateKey(s.key, hash);
    s.userId = answer.value(QLatin1String("logonid")).toInteger();
    s.logonName = answer.value(QLatin1String("logonname")).toString(name);
    s.displayName = answer.value(QLatin1String("logondisplay")).toString();
    s.groupId = answer.value(QLatin1String("logongroup")).toInteger();
    s.timeoutMinutes = answer.value(QLatin1String("timeout")).toInt(60);
    if (s.timeoutMinutes <= 0)
        s.timeoutMinutes = 60;
    session_ = s;
    ++signIns_;
    sessionPasswordHash_ = hash;
    lastTick_ = 0;
    heartbeat_.start(heartbeatIntervalMs(s.timeoutMinutes));
    co_return r;
}

QCoro::Task<> RestConnection::SessionClose()
{
    if (!hasSession())
        co_return;
    const QByteArray target = root_ + "/Auth?UserName=" + UrlEncode(session_.logonName) +
                              "&Session=" + QByteArray::number(session_.id);
    const QByteArray signedTarget = SignUrl(target, session_.id, session_.privateKey, nextTick());
    resetSession();
    co_await send("GET", signedTarget, QByteArray(), CancelToken());
}

QCoro::Task<RestResponse> RestConnection::signedRequest(QByteArray method, QByteArray target, QByteArray body,
                                                        CancelToken token)
{
    if (!hasSession())
        return send(method, target, body, token);
    return send(method, SignUrl(target, session_.id, session_.privateKey, nextTick()), body, token);
}

namespace {

// A signed request refused because the server does not know its session (it expired, or the
// server restarted).
bool refusedSignature(const RestResponse& r)
{
    return r.status == 403 &&
           (r.errorText.isEmpty() || r.errorText.startsWith(QLatin1String("Authentication Failed")));
}

} // namespace

QCoro::Task<RestResponse> RestConnection::request(QByteArray method, QByteArray target, QByteArray body,
                                                  CancelToken token)
{
    if (token.isCancelled())
        co_return cancelledResponse(); // not even the clock is asked
    QPointer<RestConnection> self(this);
    if (!clockSynchronized_) {
        RestResponse clock = co_await ServerTimestampSynchronize(token);
        if (!self || !clockSynchronized_) {
            if (clock.transport == RestResponse::Transport::Ok) {
                clock.transport = RestResponse::Transport::NotSent;
                clock.transportError = QStringLiteral("Server not available");
            }
            co_return clock;
        }
    }
    // a new sign-in is under way: the request goes out with its session, not unsigned
    if (!co_await joinSignInAgain(token))
        co_return cancelledResponse();
    const bool wasSigned = hasSession();
    const quint64 sentWith = signIns_;
    RestResponse r = co_await signedRequest(method, target, body, token);
    if (!self || !wasSigned || !refusedSignature(r))
        co_return r;
    // One new sign-in with the same account serves every request refused with the expired
    // session: this request starts it unless another has (or has just done so), waits for it,
    // and is repeated once with its session.
    if (!signingInAgain_ && signIns_ == sentWith)
        startSignInAgain();
    if (!co_await joinSignInAgain(token))
        co_return cancelledResponse();
    if (hasSession() && signIns_ != sentWith)
        r = co_await signedRequest(method, target, body, token);
    else if (!signInAgainAnswer_.answered())
        r = signInAgainAnswer_; // no server to sign in with: that is what the caller is told
    co_return r;
}

void RestConnection::startSignInAgain()
{
    const SessionInfo expired = session_;
    const QByteArray hash = sessionPasswordHash_;
    resetSession();
    signingInAgain_ = true;
    signInAgain(expired, hash); // runs to its end on its own (a QCoro task let go of does)
}

QCoro::Task<> RestConnection::signInAgain(SessionInfo expired, QByteArray hash)
{
    QPointer<RestConnection> self(this);
    const RestResponse signIn = co_await SetUser(expired.logonName, QString::fromLatin1(hash), true);
    if (!self)
        co_return;
    if (!hasSession() && !signIn.answered()) {
        // no server to sign in with (or the sign-in was cancelled): the account is kept, so
        // that a later request signs in again
        session_ = expired;
        sessionPasswordHash_ = hash;
    }
    signingInAgain_ = false;
    signInAgainAnswer_ = signIn;
    Q_EMIT signInAgainEnded();
    if (self)
        Q_EMIT waitersWoken();
}

QCoro::Task<bool> RestConnection::joinSignInAgain(const CancelToken& token)
{
    QPointer<RestConnection> self(this);
    const quint64 cancels = cancels_;
    // the token's cancel wakes this request alone; the sign-in goes on for the others
    const QMetaObject::Connection woken =
        connect(token.state(), &CancelState::cancelled, this, &RestConnection::waitersWoken);
    while (self && signingInAgain_ && cancels == cancels_ && !token.isCancelled())
        co_await qCoro(this, &RestConnection::waitersWoken);
    QObject::disconnect(woken);
    co_return self && cancels == cancels_ && !token.isCancelled();
}

void RestConnection::heartbeat()
{
    if (!inFlight_.isEmpty() || !hasSession())
        return;
    // fire and forget: the answer only keeps the session alive
    [](QCoro::Task<RestResponse> t) -> QCoro::Task<> { co_await t; }(
        signedRequest("POST", root_ + "/CacheFlush/_ping_", QByteArray(), CancelToken()));
}

} // namespace rest
