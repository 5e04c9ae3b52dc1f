/*
 * Reads and writes the server host and port as a small XML file. LoadConfig passes the file to
 * ReadConfig and turns its three results into session values or defaults; SaveConfig writes what
 * ConfigDocument builds from the session. Both directions must agree on element names and
 * escaping, or a saved file would not read back the same.
 */
#include "client/config.h"

#include "client/session.h"
#include "client/settings.h"
#include "client/support_log.h"

#include <QFile>
#include <QSaveFile>
#include <QXmlStreamReader>

namespace ketrilon {

namespace {

// The carriage return is replaced after the escaping; the other way round, the ampersand of the
// reference would itself be escaped and the reader would get the literal text "&#13;".
QString escaped(const QString& text)
{
    QString out = text.toHtmlEscaped();
    // a reader turns a carriage return in the text into a line feed; a reference it keeps
    out.replace(QLatin1Char('\r'), QLatin1String("&#13;"));
    return out;
}

// The text of the child elements of the current element, by name.
bool readConnection(QXmlStreamReader& xml, QString& ip, QString& port, bool& haveIp, bool& havePort)
{
    // Each child must be consumed to its end tag, by reading its text or skipping it, for the loop
    // to stop at the end of the connection element. If ip or port occurs twice, the last one wins.
    while (xml.readNextStartElement()) {
        if (xml.name() == QLatin1String("ip")) {
            ip = xml.readElementText(QXmlStreamReader::IncludeChildElements);
            haveIp = true;
        } else if (xml.name() == QLatin1String("port")) {
            port = xml.readElementText(QXmlStreamReader::IncludeChildElements);
            havePort = true;
        } else {
            xml.skipCurrentElement();
        }
    }
    return !xml.hasError();
}

} // namespace

// Works on local copies and sets host and port only at the very end, so any other result leaves
// the caller's values as they were.
ConfigRead ReadConfig(QIODevice& in, QString& host, QString& port)
{
    QXmlStreamReader xml(&in);
    if (!xml.readNextStartElement())
        return ConfigRead::Failed;
    bool found = false;
    QString ip, p;
    bool haveIp = false, havePort = false;
    while (xml.readNextStartElement()) {
        // Only the first connection element counts; later ones are skipped like unknown elements.
        if (!found && xml.name() == QLatin1String("connection")) {
            found = true;
            if (!readConnection(xml, ip, p, haveIp, havePort))
                return ConfigRead::Failed;
        } else {
            xml.skipCurrentElement();
        }
    }
    // the rest of the document must parse too
    while (!xml.atEnd())
        xml.readNext();
    // Catches errors after the connection element too: a file cut off before the closing root tag
    // fails although ip and port were already read.
    if (xml.hasError())
        return ConfigRead::Failed;
    if (!found)
        return ConfigRead::NoConnection;
    // Presence is what counts, not content: an empty ip element passes and gives an empty host.
    if (!haveIp || !havePort)
        return ConfigRead::Failed;
    host = ip;
    port = p;
    return ConfigRead::Read;
}

QByteArray ConfigDocument(const QString& host, const QString& port)
{
    // The two-argument arg() fills both places in one pass, so a "%2" inside the host text is not
    // taken for the port's place.
    const QString doc = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                                       "<config>\r\n"
                                       "\t<connection>\r\n"
                                       "\t\t<ip>%1</ip>\r\n"
                                       "\t\t<port>%2</port>\r\n"
                                       "\t</connection>\r\n"
                                       "</config>\r\n")
                            .arg(escaped(host), escaped(port));
    return doc.toUtf8();
}

QString ConfigPath() { return QStringLiteral("config.xml"); }

void ApplyDefaultConnection(Session& session)
{
    session.ServerHost = Settings::DefaultServerHost();
    session.ServerPort = QStringLiteral("8068");
}

void LoadConfig(Session& session, const QString& path)
{
    QFile f(path);
    // A missing file is a normal case, such as a first start, and is not logged.
    if (!f.exists()) {
        ApplyDefaultConnection(session);
        return;
    }
    if (!f.open(QIODevice::ReadOnly)) {
        SupportLog::Write(QStringLiteral("config.xml cannot be read (%1); default connection used").arg(f.errorString()));
        ApplyDefaultConnection(session);
        return;
    }
    QString host = session.ServerHost, port = session.ServerPort;
    switch (ReadConfig(f, host, port)) {
    case ConfigRead::Read:
        session.ServerHost = host;
        session.ServerPort = port;
        break;
    // The session keeps the host and port it already had; defaults are not applied here.
    case ConfigRead::NoConnection:
        SupportLog::Write(QStringLiteral("config.xml has no connection element"));
        break;
    case ConfigRead::Failed:
        SupportLog::Write(QStringLiteral("config.xml is not readable; default connection used"));
        ApplyDefaultConnection(session);
        break;
    }
}

bool SaveConfig(const Session& session, const QString& path)
{
    // QSaveFile writes to a temporary file and replaces the real one in commit(), so a failed save
    // leaves the old config.xml in place.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly)) {
        SupportLog::Write(QStringLiteral("config.xml cannot be written: %1").arg(f.errorString()));
        return false;
    }
    // The result of write() needs no check of its own: after a write error commit() returns false.
    f.write(ConfigDocument(session.ServerHost, session.ServerPort));
    if (!f.commit()) {
        SupportLog::Write(QStringLiteral("config.xml cannot be written: %1").arg(f.errorString()));
        return false;
    }
    return true;
}

} // namespace ketrilon
