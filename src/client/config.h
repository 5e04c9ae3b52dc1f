#pragma once
// config.xml: the server host and port, read at start and written back at exit.
//
//   <?xml version="1.0" encoding="UTF-8"?>
//   <config>
//   	<connection>
//   		<ip>127.0.0.1</ip>
//   		<port>8068</port>
//   	</connection>
//   </config>
//
// UTF-8, one tab per nesting level, CR LF line ends.

#include <QIODevice>

#include <QString>

namespace ketrilon {

class Session;

enum class ConfigRead { Read, NoConnection, Failed };

// Reads a document: the root element of any name and its child `connection` with `ip` and
// `port`. Read: both values set; NoConnection: values untouched; Failed: unreadable or no ip
// or port.
ConfigRead ReadConfig(QIODevice& in, QString& host, QString& port);
QByteArray ConfigDocument(const QString& host, const QString& port);

// The file config.xml in the current folder unless another path is given.
QString ConfigPath();
void LoadConfig(Session& session, const QString& path = ConfigPath());
// Writes config.xml atomically; false (and the reason in the support log) when it cannot.
bool SaveConfig(const Session& session, const QString& path = ConfigPath());
void ApplyDefaultConnection(Session& session);

} // namespace ketrilon
