#pragma once
// Groups, their rights and the server's sessions, as the framework's default authentication
// keeps them.

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace ketrilon::server {

enum RemoteRight {
    reSQL = 1,
    reService = 2,
    reUrlEncodedSQL = 4,
    reUrlEncodedDelete = 8,
    reOneSessionPerUser = 16,
    reSQLSelectWithoutTable = 32,
    reUserCanChangeOwnPassword = 64
};

enum class Verb { Get, Post, Put, Delete };

// "47,1-256,0,1-256,0,1-256,0,1-256,0": the remote rights byte, then the table lists of GET,
// POST, PUT and DELETE (model table index + 1, single or ranges), each ended by 0.
struct AccessRights
{
    int bits = 0;
    std::set<int> tables[4];

    static AccessRights Parse(const QString& text);
    QString ToString() const;
    // tableIndex is the model's 0-based index
    bool Allows(Verb verb, int tableIndex) const { return tables[int(verb)].count(tableIndex + 1) > 0; }
    bool Has(RemoteRight r) const { return (bits & r) != 0; }
};

// The four groups a new register starts with (IDs 1..4).
struct GroupDefinition
{
    const char* ident;
    int sessionTimeout; // minutes
    const char* accessRights;
};
const GroupDefinition* DefaultGroups(int* count);

struct Session
{
    quint32 id = 0;
    QByteArray key;          // "<id>+<64 upper-case hex>"
    quint32 privateKey = 0;  // crc32(crc32(0, key), password hash)
    qint64 userId = 0;
    QString logonName;
    qint64 groupId = 0;
    qint64 mo = 0;           // the account's medical organisation
    std::shared_ptr<const AccessRights> rights; // shared by the sessions of one group
    int timeoutSeconds = 3600;
    std::chrono::steady_clock::time_point lastSeen;
    std::chrono::steady_clock::time_point created;
    qint64 maxTick = -1;     // the highest signature tick seen, -1 before the first

    // Administrators (a group with the right to run any SQL) are not bound to their MO's rows.
    bool administrator() const { return rights && rights->Has(reSQL); }
};

enum class SignatureCheck { Ok, Missing, Invalid };

// The server's sessions; every call is thread-safe. Expired sessions are swept at most once a
// minute, on any call that creates or checks one.
class Sessions
{
public:
    Sessions();

    // At most this many live sessions per account; a new one closes the oldest (0: no cap).
    void SetMaxPerAccount(int n) { maxPerAccount_ = n; }

    // The server nonce of the 5-minute period `periodsBack` periods before now.
    QByteArray Nonce(int periodsBack = 0) const;

    // A copy of the new session.
    Session Create(qint64 userId, const QString& logonName, qint64 groupId, qint64 mo,
                   const QString& rightsText, int timeoutSeconds, const QByteArray& passwordHash);
    void Remove(quint32 id);

    // Checks the session_signature of a request target (without its leading '/'). On success
    // `out` gets a copy of the session, whose last-seen time and highest tick are updated.
    SignatureCheck Verify(const QByteArray& target, Session* out);
    // The same check without updating anything: whether a request comes from a live session
    // (asked before its body is read).
    bool IsSigned(const QByteArray& target) const { return SignedBy(target) != 0; }
    // The ID of the live session that signed a target (and its account); 0 when none did.
    quint32 SignedBy(const QByteArray& target, qint64* account = nullptr) const;

    // Where the signature starts: the first parameter named session_signature (any case), or a
    // later "&session_signature=". -1 when there is none.
    static int SignatureStart(const QByteArray& target);

private:
    void sweep(std::chrono::steady_clock::time_point now);
    const Session* check(const QByteArray& target, quint32* tick, std::chrono::steady_clock::time_point now) const;

    QByteArray seed_;
    mutable std::mutex mutex_;
    std::map<quint32, Session> sessions_;
    std::map<QString, std::weak_ptr<const AccessRights>> rightsByText_;
    std::chrono::steady_clock::time_point lastSweep_;
    int maxPerAccount_ = 0;
};

// Failed sign-ins per key (the server's key is the account found and the client's address):
// after a few, every further attempt under that key is answered only after a delay that
// doubles with each failure (up to a cap); attempts that arrive while the delay runs are
// refused unchecked. A success resets the key; failures are forgotten after a quarter of an
// hour.
class SignInThrottle
{
public:
    static constexpr int kFreeFailures = 3;
    static constexpr int kFirstDelayMs = 500;
    static constexpr int kMaxDelayMs = 15000;

    // > 0: the attempt comes while the account's delay runs; refuse it after that many ms.
    int WaitBeforeChecking(const QString& key);
    // After a failed attempt: the delay (ms) before its answer.
    int Failed(const QString& key);
    void Succeeded(const QString& key);

    static int DelayAfter(int failures);

private:
    struct Entry
    {
        int failures = 0;
        std::chrono::steady_clock::time_point notBefore;
        std::chrono::steady_clock::time_point last;
    };
    std::mutex mutex_;
    std::map<QString, Entry> entries_;
};

} // namespace ketrilon::server
