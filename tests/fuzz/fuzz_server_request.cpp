// The server's handling of one request as the transport reads it: request line and target,
// headers (lengths, chunks, encodings), the session signature and the body, through to the
// answer's bytes. Whatever the bytes, the answer is a well-formed HTTP answer or none (a
// request not yet whole), never a crash. The first byte of an input chooses how its target is
// signed: bit 0 with a live session of an administrator, bit 1 of an MO user (bit 0 first),
// so that the signed paths (SQL, writes, batches) are reached.
#include "accounts.h"
#include "http_server.h"
#include "platform/rest/auth.h"
#include "rest_server.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <cstdint>
#include <memory>

using namespace ketrilon;

namespace {

struct Signer
{
    QString login;
    QString password;
    quint32 id = 0;
    quint32 key = 0;
};

struct World
{
    QTemporaryDir dir;
    server::Storage storage;
    std::unique_ptr<server::RestServer> rest;
    server::HttpLimits limits;
    Signer admin{QStringLiteral("FUZZ-ADMIN-7Q"), QStringLiteral("fuzz-admin-password")};
    Signer mo{QStringLiteral("FUZZ-MO-7Q"), QStringLiteral("fuzz-mo-password")};
    quint32 tick = 1;
};

World* world = nullptr;

QByteArray answerBody(const QByteArray& answer)
{
    const int at = answer.indexOf("\r\n\r\n");
    return at < 0 ? QByteArray() : answer.mid(at + 4);
}

QByteArray get(const QByteArray& target)
{
    return server::HttpServer::Exchange(*world->rest, world->limits,
                                        "GET /" + target + " HTTP/1.1\r\nHost: fuzz\r\n\r\n");
}

// Signs in (again, when the session went: a fuzzed sign-out, or the account removed).
void signIn(Signer& s, int role)
{
    if (s.id && world->rest->IsSigned(rest::SignUrl("root/Timestamp", s.id, s.key, world->tick)))
        return;
    s.id = 0;
    QString error;
    {
        std::lock_guard<std::mutex> lock(world->storage.Mutex());
        server::AddUser(world->storage, s.login, s.password, 15, role, QString(), QString(), &error);
    }
    const QByteArray name = rest::UrlEncode(s.login);
    const QByteArray nonce = QJsonDocument::fromJson(answerBody(get("root/Auth?UserName=" + name)))
                                 .object().value(QLatin1String("result")).toString().toLatin1();
    const QByteArray hash = rest::PasswordHashHexa(s.password);
    const QByteArray client = rest::RandomNonceHex();
    const QByteArray proof = rest::PasswordProof("root", nonce, client, s.login, hash);
    const QByteArray key = QJsonDocument::fromJson(answerBody(get("root/Auth?UserName=" + name + "&Password=" + proof +
                                                                  "&ClientNonce=" + client)))
                               .object().value(QLatin1String("result")).toString().toLatin1();
    s.id = rest::SessionIdFromKey(key);
    s.key = rest::SessionPrivateKey(key, hash);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    world = new World;
    QString error;
    if (!world->storage.Open(world->dir.filePath(QStringLiteral("fuzz.db")), &error, 2, 1024 * 1024))
        __builtin_trap();
    server::RestServer::InitializeGroups(world->storage);
    server::ServerOptions options;
    options.statementTimeLimitMs = 200;
    options.maxAnswerBytes = 1024 * 1024;
    world->rest = std::make_unique<server::RestServer>(world->storage, options);
    world->limits.maxBodyBytes = 1024 * 1024;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t how = data[0];
    QByteArray bytes(reinterpret_cast<const char*>(data + 1), int(size - 1));
    Signer* signer = (how & 1) ? &world->admin : (how & 2) ? &world->mo : nullptr;
    if (signer) {
        signIn(*signer, signer == &world->admin ? urAdmin : urMO);
        // the target of the request line, signed as the client signs it
        const int lineEnd = bytes.indexOf('\n');
        const int first = bytes.indexOf(' ');
        const int second = first < 0 ? -1 : bytes.indexOf(' ', first + 1);
        if (first > 0 && second > first + 1 && (lineEnd < 0 || second < lineEnd) && bytes[first + 1] == '/') {
            const QByteArray target = bytes.mid(first + 2, second - first - 2);
            bytes.replace(first + 2, second - first - 2, rest::SignUrl(target, signer->id, signer->key, ++world->tick));
        }
    }
    const QByteArray answer = server::HttpServer::Exchange(*world->rest, world->limits, bytes);
    if (!answer.isEmpty() && !answer.startsWith("HTTP/1."))
        __builtin_trap();
    return 0;
}
