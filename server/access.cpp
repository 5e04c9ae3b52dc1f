/*
 * Turns group rights between text and table sets, keeps signed sessions in memory and slows down
 * repeated failed sign-ins. A session begins in Create, which draws its ID and key and derives the
 * private key; later requests go through Verify or SignedBy, which share one check of the
 * signature in the target. Verify also moves the session's last-seen time and highest tick
 * forward, while SignedBy changes nothing. Session and throttle state each sit behind their own
 * mutex, and the private helpers sweep and check expect the caller to hold it.
 */
#include "access.h"

#include "platform/rest/auth.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QStringList>
#include <algorithm>
#include <vector>

namespace ketrilon::server {

// Reads the bits, then fills the four lists in the order of Verb, moving to the next list at each
// "0". For "10,3-256,0,4-5,12,0" the bits are 10, GET gets 3 to 256, and POST gets 4, 5 and 12.
// Lists that the text does not reach stay empty and so allow nothing.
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
        // A dash at position 0 is a minus sign, not a range; such an item is negative and is
        // dropped below.
        if (dash > 0) {
            const int from = item.left(dash).toInt();
            // The upper end is cut to 256, which bounds the loop whatever number the text holds.
            const int to = qMin(item.mid(dash + 1).toInt(), 256);
            for (int t = from; t <= to; ++t)
                r.tables[list].insert(t);
        } else if (item.toInt() > 0) {
            r.tables[list].insert(item.toInt());
        }
    }
    return r;
}

// Writes the form that Parse reads. The sets are sorted, so neighbouring numbers meet and are
// joined into ranges: {4, 5, 12} becomes "4-5,12,0".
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
        // Written for an empty list too; without it the following lists would move to the wrong
        // verb.
        out << QStringLiteral("0");
    }
    return out.join(QLatin1Char(','));
}

// The array is static, so the pointer stays valid and the caller must not free it. Only Admin's
// bits (47 = 1+2+4+8+32) contain reSQL, which is what Session::administrator() tests.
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
        // the workstations' service account: reads the register and the accounts (never a
        // password hash, see the SQL authorizer), keeps the doctor directory; no raw statements
        {"Service", 60, "2,2-256,0,7,0,7,0,0"},
    };
    *count = int(sizeof groups / sizeof groups[0]);
    return groups;
}

// The seed is drawn once per object, so nonces from before a restart no longer match.
Sessions::Sessions()
{
    QByteArray seed(32, Qt::Uninitialized);
    QRandomGenerator::system()->generate(reinterpret_cast<quint32*>(seed.data()),
                                         reinterpret_cast<quint32*>(seed.data() + seed.size()));
    seed_ = seed;
}

// Nothing is stored per nonce: it is the hash of the seed and the number of the 300-second period.
// Second 900 falls in period 3, and periodsBack = 1 gives the nonce of period 2. It needs no lock,
// since the seed does not change after construction.
QByteArray Sessions::Nonce(int periodsBack) const
{
    const qint64 period = QDateTime::currentSecsSinceEpoch() / 300 - periodsBack;
    return rest::Sha256Hex(seed_ + QByteArray::number(period));
}

// Everything from the sweep to the insertion runs under one lock, so two sign-ins at once can
// neither take the same ID nor exceed the cap together.
Session Sessions::Create(qint64 userId, const QString& logonName, qint64 groupId, qint64 mo,
                         const QString& rightsText, int timeoutSeconds, const QByteArray& passwordHash)
{
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(mutex_);
    sweep(now);
    if (maxPerAccount_ > 0) {
        // the account's oldest sessions close first
        std::vector<std::pair<std::chrono::steady_clock::time_point, quint32>> own;
        for (const auto& [key, session] : sessions_)
            if (session.userId == userId)
                own.emplace_back(session.created, key);
        if (int(own.size()) >= maxPerAccount_) {
            std::sort(own.begin(), own.end());
            // Removes just enough to leave room for the new session: with a cap of 3 and 3
            // sessions open, only i = 0 passes and 2 remain.
            for (size_t i = 0; i + maxPerAccount_ <= own.size(); ++i)
                sessions_.erase(own[i].second);
        }
    }
    quint32 id = 0;
    // 0 is left out because SignedBy returns it for "no session".
    while (id == 0 || sessions_.count(id))
        id = QRandomGenerator::system()->generate() & 0x7FFFFFFF;
    QByteArray secret(32, Qt::Uninitialized);
    QRandomGenerator::system()->generate(reinterpret_cast<quint32*>(secret.data()),
                                         reinterpret_cast<quint32*>(secret.data() + secret.size()));
    // The map holds weak pointers, so rights live as long as some session uses them; after that
    // lock() gives null and the text is parsed again.
    std::shared_ptr<const AccessRights> rights = rightsByText_[rightsText].lock();
    if (!rights) {
        rights = std::make_shared<const AccessRights>(AccessRights::Parse(rightsText));
        rightsByText_[rightsText] = rights;
    }
    Session s;
    s.id = id;
    s.key = QByteArray::number(id) + '+' + secret.toHex().toUpper();
    s.privateKey = rest::SessionPrivateKey(s.key, passwordHash);
    s.userId = userId;
    s.logonName = logonName;
    s.groupId = groupId;
    s.mo = mo;
    s.rights = std::move(rights);
    s.timeoutSeconds = timeoutSeconds;
    s.lastSeen = now;
    s.created = now;
    return sessions_[id] = s;
}

void Sessions::Remove(quint32 id)
{
    std::lock_guard<std::mutex> lock(mutex_);
    sessions_.erase(id);
}

// Call with the mutex held. Between sweeps an expired session can remain in the map, which is why
// check tests the timeout itself.
void Sessions::sweep(std::chrono::steady_clock::time_point now)
{
    if (now - lastSweep_ < std::chrono::seconds(60))
        return;
    lastSweep_ = now;
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        if (now - it->second.lastSeen > std::chrono::seconds(it->second.timeoutSeconds))
            it = sessions_.erase(it);
        else
            ++it;
    }
    // Runs after the sessions are erased, so rights that lost their last session just now go in
    // the same pass.
    for (auto it = rightsByText_.begin(); it != rightsByText_.end();)
        it = it->second.expired() ? rightsByText_.erase(it) : std::next(it);
}

// Returns the position of the '?' or '&' before the name, so the text to its left is exactly the
// signed URL.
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

// Call with the mutex held, and use the returned pointer only while it is: it points into
// sessions_. The tick may be written even when the check fails.
const Session* Sessions::check(const QByteArray& target, quint32* tick,
                               std::chrono::steady_clock::time_point now) const
{
    const int at = SignatureStart(target);
    if (at < 0)
        return nullptr;
    // 19 is the separator plus the 18 characters of "session_signature=".
    QByteArray sig = target.mid(at + 19);
    const int end = sig.indexOf('&');
    if (end >= 0)
        sig.truncate(end);
    // Three fields of 8 hex digits each: session ID, tick, checksum.
    if (sig.size() != 24)
        return nullptr;
    bool ok1 = false, ok2 = false, ok3 = false;
    const quint32 id = sig.left(8).toUInt(&ok1, 16);
    const QByteArray nonce = sig.mid(8, 8);
    *tick = nonce.toUInt(&ok2, 16);
    const quint32 crc = sig.mid(16, 8).toUInt(&ok3, 16);
    if (!ok1 || !ok2 || !ok3)
        return nullptr;
    auto it = sessions_.find(id);
    if (it == sessions_.end())
        return nullptr;
    const Session& s = it->second;
    if (now - s.lastSeen > std::chrono::seconds(s.timeoutSeconds))
        return nullptr;
    const QByteArray url = target.left(at);
    // The checksum runs over the tick's digits as they were sent, not over its number, so upper
    // and lower case give different results.
    if (rest::Crc32(rest::Crc32(s.privateKey, nonce), url) != crc)
        return nullptr;
    // a tick more than about 5 s older than the highest seen is a replay
    if (s.maxTick >= 0 && s.maxTick < 0x80000000LL && qint64(*tick) < s.maxTick - 20)
        return nullptr;
    return &s;
}

quint32 Sessions::SignedBy(const QByteArray& target, qint64* account) const
{
    quint32 tick = 0;
    std::lock_guard<std::mutex> lock(mutex_);
    const Session* s = check(target, &tick, std::chrono::steady_clock::now());
    if (account)
        *account = s ? s->userId : 0;
    return s ? s->id : 0;
}

// Only a successful check extends the session; a request that fails it leaves lastSeen and maxTick
// alone.
SignatureCheck Sessions::Verify(const QByteArray& target, Session* out)
{
    if (SignatureStart(target) < 0)
        return SignatureCheck::Missing;
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(mutex_);
    sweep(now);
    quint32 tick = 0;
    const Session* found = check(target, &tick, now);
    if (!found)
        return SignatureCheck::Invalid;
    // check returns a const pointer, so the entry is looked up again for writing; it exists, as
    // the lock has been held throughout.
    Session& s = sessions_[found->id];
    // The maximum keeps a request that arrives slightly out of order from lowering the mark.
    s.maxTick = qMax<qint64>(s.maxTick, tick);
    s.lastSeen = now;
    *out = s;
    return SignatureCheck::Ok;
}

// The first 3 failures cost nothing; the 4th gives 500 ms, the 5th 1000, the 8th 8000, and from
// the 9th on the cap of 15000 holds.
int SignInThrottle::DelayAfter(int failures)
{
    if (failures <= kFreeFailures)
        return 0;
    // The limit of 16 keeps the shifted value within an int however many failures there are.
    const int doublings = qMin(failures - kFreeFailures - 1, 16);
    return qMin(kFirstDelayMs << doublings, kMaxDelayMs);
}

int SignInThrottle::WaitBeforeChecking(const QString& key)
{
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = entries_.find(key);
    if (it == entries_.end() || it->second.notBefore <= now)
        return 0;
    // The cast drops fractions of a millisecond; adding 1 keeps the result above 0 while the delay
    // still runs.
    return int(std::chrono::duration_cast<std::chrono::milliseconds>(it->second.notBefore - now).count()) + 1;
}

int SignInThrottle::Failed(const QString& key)
{
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(mutex_);
    // Pruning starts only above 10000 keys. It drops entries idle for over 15 minutes, far longer
    // than the longest delay, so no running delay is lost.
    if (entries_.size() > 10000) {
        for (auto it = entries_.begin(); it != entries_.end();)
            it = now - it->second.last > std::chrono::minutes(15) ? entries_.erase(it) : std::next(it);
    }
    Entry& e = entries_[key];
    if (now - e.last > std::chrono::minutes(15))
        e.failures = 0;
    ++e.failures;
    e.last = now;
    const int delay = DelayAfter(e.failures);
    e.notBefore = now + std::chrono::milliseconds(delay);
    return delay;
}

void SignInThrottle::Succeeded(const QString& key)
{
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.erase(key);
}

} // namespace ketrilon::server
