#pragma once
// The outcome of one request, with transport failure, HTTP status and the server's own
// refusal kept apart.

#include <QByteArray>
#include <QString>

namespace rest {

struct RestResponse
{
    enum class Transport {
        NotSent,          // nothing went out (no clock, no connection parameters)
        Ok,               // an HTTP answer arrived; see status
        ConnectionFailed, // refused, unreachable host, closed before answering
        TimedOut,
        Failed,           // any other transport error
        Cancelled         // aborted by the user or because its window went away
    };

    Transport transport = Transport::NotSent;
    QString transportError;
    int status = 0;          // HTTP status of the answer, 0 without one
    QByteArray body;         // decoded body
    QByteArray location;     // the Location header, if any
    QByteArray contentType;
    int errorCode = 0;       // the server's error body: errorCode ...
    QString errorText;       // ... and errorText (or error.msg)

    bool answered() const { return transport == Transport::Ok; }
    bool cancelled() const { return transport == Transport::Cancelled; }
    bool isSuccess() const { return answered() && status >= 200 && status < 400; }

    // Parses the framework's error body into errorCode/errorText when the body is one.
    void parseErrorBody();
    // One line for the support log: never the body.
    QString describe() const;
};

} // namespace rest
