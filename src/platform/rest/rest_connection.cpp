#include "platform/rest/rest_connection.h"

#include "platform/rest/auth.h"
#include "platform/rest/iso8601.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThreadStorage>
#include <chrono>

namespace rest {

namespace {

std::function<void()>& busyBegin()
{
    static std::function<void()> f;
    return f;
}

std::function<void()>& busyEnd()
{
    static std::function<void()> f;
    return f;
}

int& busyDepth()
{
    static int depth = 0;
    return depth;
}

// One network access manager per thread that talks to servers (in the program: the UI
// thread only, so one per process).
QNetworkAccessManager* manager()
{
    static QThreadStorage<QNetworkAccessManager*> storage;
    if (!storage.hasLocalData()) {
        auto* m = new QNetworkAccessManager;
        m->setProxy(QNetworkProxy::NoProxy);
        m->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        storage.setLocalData(m);
    }
    return storage.localData();
}

const QByteArray kUserAgent = QByteArrayLiteral("Ketrilon/2.4 (mORMot 1.18 compatible)");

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
    if (hasSession() && QCoreApplication::instance())
        SessionClose();
}

void RestConnection::setBusyHooks(std::function<void()> begin, std::function<void()> end)
{
    busyBegin() = std::move(begin);
    busyEnd() = std::move(end);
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

RestResponse RestConnection::send(const QByteArray& method, const QByteArray& target,
                                  const QByteArray& body)
{
    RestResponse r;
    if (host_.isEmpty()) {
        r.transportError = QStringLiteral("no server host");
        return r;
    }
    const QUrl url = QUrl::fromEncoded("http://" + QUrl::toAce(host_) + ':' + port_.toUtf8() +
                                       '/' + target);
    if (!url.isValid() || url.port() <= 0) {
        r.transportError = QStringLiteral("invalid server address");
        return r;
    }
    QNetworkRequest req(url);
    req.setHeader(QNetworkRequest::ContentTypeHeader, "application/json; charset=UTF-8");
    req.setRawHeader("User-Agent", kUserAgent);
    req.setRawHeader("Accept", "*/*");
    req.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    req.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    req.setTransferTimeout(qMax(timeouts_.sendMs, timeouts_.receiveMs));

    const bool outermost = busyDepth()++ == 0;
    ++busy_;
    if (outermost && busyBegin())
        busyBegin()();

    QNetworkReply* reply = manager()->sendCustomRequest(req, method, body);
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    bool timedOut = false;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        reply->abort();
    });
    deadline.start(timeouts_.connectMs + timeouts_.sendMs + timeouts_.receiveMs);
    if (!reply->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    deadline.stop();

    --busy_;
    if (--busyDepth() == 0 && busyEnd())
        busyEnd()();

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && status.toInt() > 0) {
        r.transport = RestResponse::Transport::Ok;
        r.status = status.toInt();
        r.body = reply->readAll();
        r.location = reply->rawHeader("Location");
        r.contentType = reply->rawHeader("Content-Type");
        if (r.status >= 400)
            r.parseErrorBody();
    } else if (timedOut || reply->error() == QNetworkReply::TimeoutError ||
               reply->error() == QNetworkReply::OperationCanceledError) {
        r.transport = RestResponse::Transport::TimedOut;
        r.transportError = reply->errorString();
    } else {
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
        r.transportError = reply->errorString();
    }
    reply->deleteLater();
    return r;
}

bool RestConnection::ServerTimestampSynchronize()
{
    QByteArray target = root_ + "/Timestamp";
    if (hasSession())
        target = SignUrl(target, session_.id, session_.privateKey, nextTick());
    const QDateTime before = QDateTime::currentDateTimeUtc();
    RestResponse r = send("GET", target, QByteArray());
    last_ = r;
    const QByteArray text = r.body.trimmed();
    bool ok = false;
    const TTimeLog serverTime = text.toLongLong(&ok);
    if (r.status != 200 || text.isEmpty() || !ok) {
        if (r.transportError.isEmpty())
            last_.transportError = QStringLiteral("Server not available");
        return false;
    }
    const QDateTime server = TimeLogToDateTime(serverTime);
    if (!server.isValid())
        return false;
    const QDateTime clientNow = MakeDateTime(before.date(), before.time());
    offsetSeconds_ = double(clientNow.msecsTo(server)) / 1000.0;
    clockSynchronized_ = true;
    return true;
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

bool RestConnection::SetUser(const QString& logonName, const QString& password,
                             bool hashedPassword)
{
    if (hasSession())
        SessionClose();
    if (!clockSynchronized_ && !ServerTimestampSynchronize())
        return false;

    const QString name = logonName.trimmed();
    const QByteArray encName = UrlEncode(name);
    RestResponse r = send("GET", root_ + "/Auth?UserName=" + encName, QByteArray());
    last_ = r;
    if (r.status != 200)
        return false;
    const QJsonObject nonceAnswer = QJsonDocument::fromJson(r.body).object();
    const QByteArray serverNonce = nonceAnswer.value(QLatin1String("result")).toString().toLatin1();
    if (serverNonce.isEmpty())
        return false;

    const QByteArray hash = hashedPassword ? password.toLatin1().toLower()
                                           : PasswordHashHexa(password);
    const QByteArray clientNonce = RandomNonceHex();
    const QByteArray proof = PasswordProof(root_, serverNonce, clientNonce, name, hash);
    r = send("GET",
             root_ + "/Auth?UserName=" + encName + "&Password=" + proof +
                 "&ClientNonce=" + clientNonce,
             QByteArray());
    last_ = r;
    if (r.status != 200)
        return false;
    const QJsonObject answer = QJsonDocument::fromJson(r.body).object();
    SessionInfo s;
    s.key = answer.value(QLatin1String("result")).toString().toUtf8();
    s.id = SessionIdFromKey(s.key);
    if (s.id == 0)
        return false;
    s.privateKey = SessionPrivateKey(s.key, hash);
    s.userId = answer.value(QLatin1String("logonid")).toInteger();
    s.logonName = answer.value(QLatin1String("logonname")).toString(name);
    s.displayName = answer.value(QLatin1String("logondisplay")).toString();
    s.groupId = answer.value(QLatin1String("logongroup")).toInteger();
    s.timeoutMinutes = answer.value(QLatin1String("timeout")).toInt(60);
    if (s.timeoutMinutes <= 0)
        s.timeoutMinutes = 60;
    session_ = s;
    sessionPasswordHash_ = hash;
    lastTick_ = 0;
    heartbeat_.start(heartbeatIntervalMs(s.timeoutMinutes));
    return true;
}

void RestConnection::SessionClose()
{
    if (!hasSession())
        return;
    const QByteArray target = root_ + "/Auth?UserName=" + UrlEncode(session_.logonName) +
                              "&Session=" + QByteArray::number(session_.id);
    send("GET", SignUrl(target, session_.id, session_.privateKey, nextTick()), QByteArray());
    resetSession();
}

RestResponse RestConnection::signedRequest(const QByteArray& method, const QByteArray& target,
                                           const QByteArray& body)
{
    if (!hasSession())
        return send(method, target, body);
    return send(method, SignUrl(target, session_.id, session_.privateKey, nextTick()), body);
}

RestResponse RestConnection::request(const QByteArray& method, const QByteArray& target,
                                     const QByteArray& body)
{
    if (!clockSynchronized_ && !ServerTimestampSynchronize()) {
        RestResponse r = last_;
        if (r.transport == RestResponse::Transport::Ok) {
            r.transport = RestResponse::Transport::NotSent;
            r.transportError = QStringLiteral("Server not available");
        }
        last_ = r;
        return r;
    }
    const bool wasSigned = hasSession();
    RestResponse r = signedRequest(method, target, body);
    if (wasSigned && r.status == 403 &&
        (r.errorText.isEmpty() || r.errorText.startsWith(QLatin1String("Authentication Failed")))) {
        // The session expired or the server restarted: sign in once more with the same
        // account and repeat the request once.
        const QString logon = session_.logonName;
        const QByteArray hash = sessionPasswordHash_;
        resetSession();
        if (SetUser(logon, QString::fromLatin1(hash), true))
            r = signedRequest(method, target, body);
    }
    last_ = r;
    return r;
}

void RestConnection::heartbeat()
{
    if (busy_ > 0 || !hasSession())
        return;
    signedRequest("POST", root_ + "/CacheFlush/_ping_", QByteArray());
}

} // namespace rest
