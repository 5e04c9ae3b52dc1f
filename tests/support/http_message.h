#pragma once
// One HTTP/1.1 message as the loopback helpers of the tests read and write it: a start line,
// the headers in their order and a Content-Length body. Requests from the client and answers
// of the server are framed alike, so the responder and the fault proxy share this.

#include <QByteArray>
#include <QList>
#include <QPair>

namespace ketrilon {

struct HttpMessage
{
    QByteArray startLine; // "GET /root HTTP/1.1" or "HTTP/1.1 200 OK"
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    // The value of a header, its name compared without letter case; empty when absent.
    QByteArray header(const QByteArray& name) const
    {
        for (const auto& h : headers)
            if (h.first.compare(name, Qt::CaseInsensitive) == 0)
                return h.second;
        return QByteArray();
    }
    bool hasHeader(const QByteArray& name) const
    {
        for (const auto& h : headers)
            if (h.first.compare(name, Qt::CaseInsensitive) == 0)
                return true;
        return false;
    }
    void removeHeader(const QByteArray& name)
    {
        headers.removeIf([&](const auto& h) { return h.first.compare(name, Qt::CaseInsensitive) == 0; });
    }
    void setHeader(const QByteArray& name, const QByteArray& value)
    {
        removeHeader(name);
        headers.emplaceBack(name, value);
    }

    // Request parts: the method and the target without its leading '/'.
    QByteArray method() const { return startLine.split(' ').value(0); }
    QByteArray target() const { return startLine.split(' ').value(1).mid(1); }
    // Answer part: the status code.
    int status() const { return startLine.split(' ').value(1).toInt(); }

    // The start line and the headers as they are, the blank line; no body.
    QByteArray head() const
    {
        QByteArray out = startLine + "\r\n";
        for (const auto& h : headers)
            out += h.first + ": " + h.second + "\r\n";
        return out + "\r\n";
    }
    // The whole message, its Content-Length as the headers say (not recomputed).
    QByteArray bytes() const { return head() + body; }

    static HttpMessage answer(int status, const QByteArray& reason, const QByteArray& body,
                              const QByteArray& contentType = "application/json; charset=UTF-8")
    {
        HttpMessage m;
        m.startLine = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason;
        if (!contentType.isEmpty())
            m.headers.emplaceBack("Content-Type", contentType);
        m.headers.emplaceBack("Content-Length", QByteArray::number(body.size()));
        m.headers.emplaceBack("Connection", "Keep-Alive");
        m.body = body;
        return m;
    }
};

// Takes one whole message (headers and a Content-Length body; none means an empty body) from
// the front of `buffer`. False, and the buffer untouched, while it is incomplete.
inline bool TakeHttpMessage(QByteArray& buffer, HttpMessage& out)
{
    const int headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return false;
    HttpMessage m;
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    m.startLine = lines.value(0).trimmed();
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines[i].indexOf(':');
        if (colon > 0)
            m.headers.emplaceBack(lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed());
    }
    const qsizetype length = m.header("Content-Length").toLongLong();
    if (buffer.size() < headerEnd + 4 + length)
        return false;
    m.body = buffer.mid(headerEnd + 4, length);
    buffer.remove(0, headerEnd + 4 + length);
    out = std::move(m);
    return true;
}

} // namespace ketrilon
