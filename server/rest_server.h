#pragma once
// The REST surface of ketrilon-server: every operation of the register's wire protocol,
// independent of the HTTP transport so that it can be tested directly.

#include "access.h"
#include "storage.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <mutex>

namespace server {

struct HttpRequest
{
    QByteArray method;
    QByteArray target; // as on the request line, with its leading '/'
    QByteArray body;   // already decoded
};

struct HttpResponse
{
    int status = 400;
    QByteArray body;
    QByteArray contentType = "application/json; charset=UTF-8";
    QList<QPair<QByteArray, QByteArray>> headers; // extra headers, e.g. Location
};

struct ServerOptions
{
    bool expandedJson = true;          // false: fieldCount/values layout for every answer
    int sessionTimeoutSeconds = 0;     // > 0: overrides every group's time-out (tests)
    QByteArray serverName = "ketrilon-server";
    QByteArray version = "2.4";
};

class RestServer
{
public:
    RestServer(Storage& storage, ServerOptions options);

    // Thread-safe: requests are served one at a time.
    HttpResponse Handle(const HttpRequest& request);

    // The counter of writes sent as Server-InternalState.
    quint64 InternalState() const { return internalState_; }

    static QByteArray ReasonPhrase(int status);
    static HttpResponse Error(int status, const QString& text = QString());
    // The request target for the log: no signature, no password proof or client nonce.
    static QByteArray LoggableTarget(const QByteArray& target);

    // Creates the four default groups when the table is empty.
    static void InitializeGroups(Storage& storage);

private:
    HttpResponse handleAuth(const QByteArray& target, const QByteArray& query);
    HttpResponse handleTimestamp();
    HttpResponse executeList(const Session& s, const QByteArray& sql);
    HttpResponse execute(const Session& s, const QByteArray& sql);
    HttpResponse batch(const Session& s, const TSQLRecordInfo* table, const QByteArray& body);
    HttpResponse tableRequest(const Session& s, const QByteArray& method,
                              const QList<QByteArray>& segments, const QByteArray& body);
    int tableIndex(const QString& name) const;
    bool expanded() const { return options_.expandedJson; }
    void wrote() { ++internalState_; }

    Storage& storage_;
    ServerOptions options_;
    Sessions sessions_;
    std::mutex mutex_;
    quint64 internalState_ = 0;
};

} // namespace server
