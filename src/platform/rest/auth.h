#pragma once
// The framework's default authentication: password hash, password proof, session key and the
// per-request session signature. Pure functions, so that the server and the tests share them
// with the client.

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace rest {

QByteArray Sha256Hex(const QByteArray& data);          // 64 lower-case hex digits
quint32 Crc32(quint32 crc, const QByteArray& data);     // zlib CRC-32, chained
QByteArray Hex8(quint32 value);                          // 8 lower-case hex digits

// SHA-256("salt" + UTF-8 password) in lower-case hex: the stored PasswordHashHexa.
QByteArray PasswordHashHexa(const QString& plainPassword);

// SHA-256(root + serverNonce + clientNonce + logonName(UTF-8) + passwordHash), lower-case hex.
QByteArray PasswordProof(const QByteArray& root, const QByteArray& serverNonce,
                         const QByteArray& clientNonce, const QString& logonName,
                         const QByteArray& passwordHashHexa);

// crc32(crc32(0, sessionKey), passwordHash): the private key both sides derive.
quint32 SessionPrivateKey(const QByteArray& sessionKey, const QByteArray& passwordHashHexa);

// The leading decimal digits of a session key ("2004076156+490E...") as the session ID.
quint32 SessionIdFromKey(const QByteArray& sessionKey);

// The 24 hex digits of a signature: session ID, tick and crc32(crc32(key, tick8), url), where
// url is the request target without its leading slash and without the signature parameter.
QByteArray SignatureValue(quint32 sessionId, quint32 privateKey, quint32 tick,
                          const QByteArray& url);

// Appends "?session_signature=..." (or "&..." when the url has a query) to a target.
QByteArray SignUrl(const QByteArray& url, quint32 sessionId, quint32 privateKey, quint32 tick);

// The framework's UrlEncode: A-Z a-z 0-9 _ - . kept, a blank as '+', every other UTF-8 byte
// as %XX with upper-case hex.
QByteArray UrlEncode(const QString& text);
QString UrlDecode(const QByteArray& text);

// 32 random bytes as 64 lower-case hex digits.
QByteArray RandomNonceHex();

} // namespace rest
