#include "access.h"

#include "platform/rest/auth.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QStringList>

namespace server {

AccessRights AccessRights::Parse(const QString& text)
{
    AccessRights r;
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.isEmpty())
        return r;
    r.bits = parts[0].trimmed().toInt();
    int list = 0;
    for (int i = 1; i < parts.size() && list < 4; ++i) {
        const QString item = parts[i].trimmed();
        if (item == QLatin1String("0")) {
            ++list;
            continue;
        }
        const int dash = item.indexOf(QLatin1Char('-'));
        if (dash > 0) {
            const int from = item.left(dash).toInt();
            const int to = qMin(item.mid(dash + 1).toInt(), 256);
            for (int t = from; t <= to; ++t)
                r.tables[list].insert(t);
        } else if (item.toInt() > 0) {
            r.tables[list].insert(item.toInt());
        }
    }
    return r;
}

QString AccessRights::ToString() const
{
    QStringList out{QString::number(bits)};
    for (const std::set<int>& s : tables) {
        for (auto it = s.begin(); it != s.end();) {
            const int from = *it;
            int to = from;
            ++it;
            while (it != s.end() && *it == to + 1) {
                to = *it;
                ++it;
            }
            out << (from == to ? QString::number(from) : QStringLiteral("%1-%2").arg(from).arg(to));
        }
        out << QStringLiteral("0");
    }
    return out.join(QLatin1Char(','));
}

const GroupDefinition* DefaultGroups(int* count)
{
    // Tables by model index + 1: 1 AuthGroup, 2 User, 3 MO, 4 Options, 5 Recs, 6 Diagnose,
    // 7 Vrach, 8 Podtv, 9 Naprav, 10 LS, 11 LSDoz, 12 RecsLS.
    static const GroupDefinition groups[] = {
        {"Admin", 10, "47,1-256,0,1-256,0,1-256,0,1-256,0"},
        {"Supervisor", 60, "10,1-256,0,3-256,0,3-256,0,3-256,0"},
        // MO users: read everything but the accounts, write patients, drug entries, options
        {"User", 60, "10,3-256,0,4-5,12,0,4-5,12,0,4-5,12,0"},
        {"Guest", 60, "0,3-256,0,0,0,0"},
    };
    *count = int(sizeof groups / sizeof groups[0]);
    return groups;
}

Sessions::Sessions()
{
    QByteArray seed(32, Qt::Uninitialized);
    QRandomGenerator::system()->generate(reinterpret_cast<quint32*>(seed.data()),
                                         reinterpret_cast<quint32*>(seed.data() + seed.size()));
    seed_ = seed;
}

QByteArray Sessions::Nonce(int periodsBack) const
{
    const qint64 period = QDateTime::currentSecsSinceEpoch() / 300 - periodsBack;
    return rest::Sha256Hex(seed_ + QByteArray::number(period));
}

Session& Sessions::Create(qint64 userId, const QString& logonName, qint64 groupId,
                          const AccessRights& rights, int timeoutSeconds,
                          const QByteArray& passwordHash)
{
    quint32 id = 0;
    while (id == 0 || sessions_.count(id))
        id = QRandomGenerator::system()->generate() & 0x7FFFFFFF;
    QByteArray secret(32, Qt::Uninitialized);
    QRandomGenerator::system()->generate(reinterpret_cast<quint32*>(secret.data()),
                                         reinterpret_cast<quint32*>(secret.data() + secret.size()));
    Session s;
    s.id = id;
    s.key = QByteArray::number(id) + '+' + secret.toHex().toUpper();
    s.privateKey = rest::SessionPrivateKey(s.key, passwordHash);
    s.userId = userId;
    s.logonName = logonName;
    s.groupId = groupId;
    s.rights = rights;
    s.timeoutSeconds = timeoutSeconds;
    s.lastSeen = std::chrono::steady_clock::now();
    return sessions_[id] = s;
}

int Sessions::SignatureStart(const QByteArray& target)
{
    const int q = target.indexOf('?');
    if (q < 0)
        return -1;
    static const QByteArray name = "session_signature=";
    if (target.mid(q + 1, name.size()).toLower() == name)
        return q;
    const int amp = target.indexOf("&" + name, q);
    return amp;
}

SignatureCheck Sessions::Verify(const QByteArray& target, Session** out)
{
    *out = nullptr;
    const int at = SignatureStart(target);
    if (at < 0)
        return SignatureCheck::Missing;
    QByteArray sig = target.mid(at + 19);
    const int end = sig.indexOf('&');
    if (end >= 0)
        sig.truncate(end);
    if (sig.size() != 24)
        return SignatureCheck::Invalid;
    bool ok1 = false, ok2 = false, ok3 = false;
    const quint32 id = sig.left(8).toUInt(&ok1, 16);
    const QByteArray nonce = sig.mid(8, 8);
    const quint32 tick = nonce.toUInt(&ok2, 16);
    const quint32 crc = sig.mid(16, 8).toUInt(&ok3, 16);
    if (!ok1 || !ok2 || !ok3)
        return SignatureCheck::Invalid;
    auto it = sessions_.find(id);
    if (it == sessions_.end())
        return SignatureCheck::Invalid;
    Session& s = it->second;
    const auto now = std::chrono::steady_clock::now();
    if (now - s.lastSeen > std::chrono::seconds(s.timeoutSeconds)) {
        sessions_.erase(it);
        return SignatureCheck::Invalid;
    }
    const QByteArray url = target.left(at);
    if (rest::Crc32(rest::Crc32(s.privateKey, nonce), url) != crc)
        return SignatureCheck::Invalid;
    // a tick more than about 5 s older than the highest seen is a replay
    if (s.maxTick >= 0 && s.maxTick < 0x80000000LL && qint64(tick) < s.maxTick - 20)
        return SignatureCheck::Invalid;
    s.maxTick = qMax<qint64>(s.maxTick, tick);
    s.lastSeen = now;
    *out = &s;
    return SignatureCheck::Ok;
}

} // namespace server
