/*
 * Computes the values that sign-in and signed requests are built from. A password becomes a hash,
 * which goes into the proof sent at sign-in and, together with the session key, into the private
 * key. That key then seeds the checksum that SignUrl() attaches to each request target. Both sides
 * must join the same bytes in the same order, or their results differ.
 */
#include "platform/rest/auth.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <zlib.h>

namespace rest {

QByteArray Sha256Hex(const QByteArray& data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

quint32 Crc32(quint32 crc, const QByteArray& data)
{
    // Feeding a result back in continues the checksum: Crc32(Crc32(0, a), b) equals Crc32(0, a +
    // b).
    return quint32(::crc32(uLong(crc), reinterpret_cast<const Bytef*>(data.constData()),
                           uInt(data.size())));
}

QByteArray Hex8(quint32 value)
{
    // Zero-padded so that the fields of a signature have fixed positions: 255 gives "000000ff".
    return QByteArray::number(value, 16).rightJustified(8, '0');
}

QByteArray PasswordHashHexa(const QString& plainPassword)
{
    return Sha256Hex(QByteArrayLiteral("salt") + plainPassword.toUtf8());
}

QByteArray PasswordProof(const QByteArray& root, const QByteArray& serverNonce,
                         const QByteArray& clientNonce, const QString& logonName,
                         const QByteArray& passwordHashHexa)
{
    return Sha256Hex(root + serverNonce + clientNonce + logonName.toUtf8() + passwordHashHexa);
}

quint32 SessionPrivateKey(const QByteArray& sessionKey, const QByteArray& passwordHashHexa)
{
    return Crc32(Crc32(0, sessionKey), passwordHashHexa);
}

// "2004076156+490E" stops at the plus sign and gives 2004076156. A key without leading digits
// gives 0, and so does a number above 4294967295.
quint32 SessionIdFromKey(const QByteArray& sessionKey)
{
    quint64 id = 0;
    for (char c : sessionKey) {
        if (c < '0' || c > '9')
            break;
        id = id * 10 + quint64(c - '0');
        // Checked after each digit, so a long run of digits cannot wrap the 64-bit value.
        if (id > 0xFFFFFFFFull)
            return 0;
    }
    return quint32(id);
}

QByteArray SignatureValue(quint32 sessionId, quint32 privateKey, quint32 tick,
                          const QByteArray& url)
{
    const QByteArray nonce = Hex8(tick);
    // The private key is the starting value of the checksum and does not itself appear in the
    // result.
    const quint32 crc = Crc32(Crc32(privateKey, nonce), url);
    return Hex8(sessionId) + nonce + Hex8(crc);
}

QByteArray SignUrl(const QByteArray& url, quint32 sessionId, quint32 privateKey, quint32 tick)
{
    const char sep = url.contains('?') ? '&' : '?';
    // The signature covers the url as it was before the parameter is added, so a checker must
    // remove the parameter first.
    return url + sep + "session_signature=" + SignatureValue(sessionId, privateKey, tick, url);
}

QByteArray UrlEncode(const QString& text)
{
    static const char hex[] = "0123456789ABCDEF";
    const QByteArray utf8 = text.toUtf8();
    QByteArray out;
    // The worst case is three output characters for each byte.
    out.reserve(utf8.size() * 3);
    for (unsigned char c : utf8) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '_' || c == '-' || c == '.') {
            out += char(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            // A literal plus is escaped as %2B, which keeps it distinct from the plus that stands
            // for a blank.
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

QString UrlDecode(const QByteArray& text)
{
    QByteArray plus = text;
    // Done before percent-decoding; afterwards a plus that came from %2B would turn into a blank
    // as well.
    plus.replace('+', ' ');
    return QString::fromUtf8(QByteArray::fromPercentEncoding(plus));
}

QByteArray RandomNonceHex()
{
    QByteArray bytes(32, Qt::Uninitialized);
    // The 32 bytes are filled as eight 32-bit words, so the buffer size must stay a multiple of
    // four.
    QRandomGenerator::system()->generate(reinterpret_cast<quint32*>(bytes.data()),
                                         reinterpret_cast<quint32*>(bytes.data() + bytes.size()));
    return bytes.toHex();
}

} // namespace rest
