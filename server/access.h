#pragma once
// Groups, their rights and the server's sessions, as the framework's default authentication
// keeps them.

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <chrono>
#include <map>
#include <set>

namespace server {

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
    AccessRights rights;
    int timeoutSeconds = 3600;
    std::chrono::steady_clock::time_point lastSeen;
    qint64 maxTick = -1;     // the highest signature tick seen, -1 before the first
};

enum class SignatureCheck { Ok, Missing, Invalid };

class Sessions
{
public:
    Sessions();

    // The server nonce of the 5-minute period `periodsBack` periods before now.
    QByteArray Nonce(int periodsBack = 0) const;

    Session& Create(qint64 userId, const QString& logonName, qint64 groupId,
                    const AccessRights& rights, int timeoutSeconds, const QByteArray& passwordHash);
    void Remove(quint32 id) { sessions_.erase(id); }
    size_t Count() const { return sessions_.size(); }

    // Checks the session_signature of a request target (without its leading '/'). On success
    // `out` points at the session, whose last-seen time and highest tick are updated.
    SignatureCheck Verify(const QByteArray& target, Session** out);

    // Where the signature starts: the first parameter named session_signature (any case), or a
    // later "&session_signature=". -1 when there is none.
    static int SignatureStart(const QByteArray& target);

private:
    QByteArray seed_;
    std::map<quint32, Session> sessions_;
};

} // namespace server
