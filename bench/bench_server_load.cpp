// Load on a running ketrilon-server from simulated workstations: each signs in as an MO user,
// loads its MO's register list, searches, opens records and saves its own record, pausing about
// --interval-ms between actions (0: no pause). Loopback only; bounded in time. Prints, per
// request kind, the count, errors and latency percentiles, the throughput, lost updates, and
// (with --server-pid) the server's CPU use and memory. --hostile adds one workstation that sends
// a hostile MO user's stalling requests in a loop, so that the others' figures can be compared
// with and without it.
//
// --sign-ins N instead signs in N times without signing out and prints the server's memory.

#include "http_server.h"
#include "platform/rest/auth.h"

#include <QByteArray>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <algorithm>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <malloc.h>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace ketrilon;

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using net::awaitable;
using net::use_awaitable;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// Setup stores the hash of this in the accounts it creates, and every LOAD account signs in with
// it. Setup leaves an existing account as it is, so after a change here a database still holding
// accounts of an earlier run refuses the sign-ins.
const QString kPassword = QStringLiteral("load-test-password");

// A default-made Reply stands for "no answer": ok false and status 0. An answer that cannot be
// unpacked has ok false but keeps its HTTP status, so callers test both.
struct Reply
{
    bool ok = false; // an answer came
    int status = 0;
    QByteArray body;
    Clock::time_point received; // when the answer was read, before it is unpacked
};

// One kept-alive connection of a workstation.
class Link
{
public:
    // Nothing is connected here; the first exchange opens the connection and later ones reuse it.
    Link(net::any_io_executor ex, tcp::endpoint server) : stream_(ex), server_(server) {}

    // unpack false: a gzip answer is kept packed (its text is not needed), which spares the
    // machine the generator shares with the server the work no server would see
    awaitable<Reply> exchange(http::verb verb, const QByteArray& target, const QByteArray& body, bool unpack = true)
    {
        // The server may have dropped an idle kept-alive connection, which shows only when it is
        // used again. Such a failure earns one more attempt on a new connection, with the same
        // target and body.
        for (int attempt = 0; attempt < 2; ++attempt) {
            const bool reused = connected_;
            try {
                if (!connected_) {
                    stream_.expires_after(std::chrono::seconds(30));
                    co_await stream_.async_connect(server_, use_awaitable);
                    // Without this a small request could be held back until earlier data is
                    // acknowledged, and that wait would show up in the measured latency.
                    stream_.socket().set_option(tcp::no_delay(true));
                    connected_ = true;
                }
                http::request<http::string_body> req{verb, std::string(target.constData(), size_t(target.size())), 11};
                req.set(http::field::host, "127.0.0.1");
                req.set(http::field::accept_encoding, "gzip");
                req.set(http::field::content_type, "application/json; charset=UTF-8");
                // The body is set for GET too, because the list and search statements travel in
                // the body of a GET.
                req.body() = body.toStdString();
                req.keep_alive(true);
                // Works out Content-Length from the body, so it has to follow the assignment of
                // the body.
                req.prepare_payload();
                // Replaces the connect deadline. The 60 seconds cover the write and the read
                // together; when they run out the pending operation throws and the handler below
                // closes the connection.
                stream_.expires_after(std::chrono::seconds(60));
                co_await http::async_write(stream_, req, use_awaitable);
                http::response_parser<http::string_body> parser;
                // Beast's own default limit for a response is 8 MB, which the list of a large MO
                // could exceed.
                parser.body_limit(512ull * 1024 * 1024);
                // The read may take in more bytes than this answer has, so the buffer belongs to
                // the connection and not to the call.
                co_await http::async_read(stream_, buffer_, parser, use_awaitable);
                auto res = parser.release();
                Reply r;
                r.received = Clock::now();
                r.ok = true;
                r.status = int(res.result_int());
                r.body = QByteArray::fromStdString(res.body());
                if (unpack && res[http::field::content_encoding] == "gzip") {
                    QByteArray plain;
                    // The result of the unpacking replaces ok, so a broken gzip body counts as a
                    // failed request even with status 200.
                    r.ok = server::HttpServer::Gunzip(r.body, &plain, 512ll * 1024 * 1024);
                    r.body = plain;
                }
                // The server announced that it will close the connection, so the next exchange has
                // to connect again.
                if (!res.keep_alive())
                    close();
                co_return r;
            } catch (const std::exception&) {
                // After a failure part of a request or answer may still be under way, so the
                // connection cannot carry another exchange.
                close();
                // reused was noted before connecting. On the second pass it is false, as close()
                // has cleared connected_, so a second failure also ends here.
                if (!reused)
                    break; // a fresh connection failed: no second try
            }
        }
        co_return Reply{};
    }

private:
    void close()
    {
        // The error code overload keeps close() from throwing, which matters because it is called
        // from inside the exception handler.
        beast::error_code ec;
        stream_.socket().close(ec);
        // Bytes left over from the old connection would otherwise be parsed as the start of the
        // next connection's first answer.
        buffer_.clear();
        connected_ = false;
    }

    beast::tcp_stream stream_;
    tcp::endpoint server_;
    beast::flat_buffer buffer_;
    bool connected_ = false;
};

// What signing a request needs after a sign-in. An id of 0 means that no session is open.
struct Session
{
    quint32 id = 0;
    quint32 privateKey = 0;
    quint32 tick = 0;

    // Expects the URL without its leading slash and puts one in front. The tick goes up before it
    // is used, so the first request after a sign-in carries 1 and no two calls in a session share
    // a value. Each request therefore needs its own call.
    QByteArray sign(const QByteArray& url) { return '/' + rest::SignUrl(url, id, privateKey, ++tick); }
};

// Signs in with two requests: the first fetches the server's nonce, the second sends a proof made
// from both nonces, the login and the password hash, so the password itself is not sent. If either
// request fails, *s keeps its former contents.
awaitable<bool> signIn(Link& link, const QString& login, const QString& password, Session* s)
{
    const QByteArray user = rest::UrlEncode(login);
    Reply r = co_await link.exchange(http::verb::get, "/root/Auth?UserName=" + user, {});
    if (!r.ok || r.status != 200)
        co_return false;
    const QByteArray nonce = QJsonDocument::fromJson(r.body).object().value("result").toString().toLatin1();
    const QByteArray clientNonce = rest::RandomNonceHex();
    // Kept in a variable because it is needed twice: for the proof, and below to derive the
    // private key from the session key.
    const QByteArray hash = rest::PasswordHashHexa(password);
    const QByteArray proof = rest::PasswordProof("root", nonce, clientNonce, login, hash);
    r = co_await link.exchange(http::verb::get,
                               "/root/Auth?UserName=" + user + "&Password=" + proof + "&ClientNonce=" + clientNonce, {});
    if (!r.ok || r.status != 200)
        co_return false;
    const QByteArray key = QJsonDocument::fromJson(r.body).object().value("result").toString().toLatin1();
    s->id = rest::SessionIdFromKey(key);
    s->privateKey = rest::SessionPrivateKey(key, hash);
    // The signatures of a new session count from 1 again.
    s->tick = 0;
    // An answer without a usable key can still come with status 200; an id of 0 is therefore
    // reported as a failed sign-in.
    co_return s->id != 0;
}

// The IDs of an expanded list answer ({"id":N,...}), without a full JSON parse.
std::vector<qint64> idsOf(const QByteArray& body)
{
    // Looks for the exact text {"id": and reads the digits after it: {"id":42,"ss":... gives 42.
    // It depends on id being the first member of each object, in lower case and without spaces.
    // Any other layout, or a body still packed, gives an empty list.
    std::vector<qint64> ids;
    for (int at = body.indexOf("{\"id\":"); at >= 0; at = body.indexOf("{\"id\":", at + 6)) {
        int end = at + 6;
        while (end < body.size() && body[end] >= '0' && body[end] <= '9')
            ++end;
        ids.push_back(body.mid(at + 6, end - at - 6).toLongLong());
    }
    return ids;
}

// Times and error counts by request kind. Each thread of workstations fills its own Stats, so no
// lock is needed; main merges them after the threads have ended.
struct Stats
{
    std::map<std::string, std::vector<double>> ms;
    std::map<std::string, int> errors;

    // Used for the sign-in, whose time covers both of its requests and the hashing between them.
    void add(const char* kind, Clock::time_point started, bool ok) { add(kind, started, Clock::now(), ok); }
    // A request's time ends when its answer was read: unpacking and reading the answer is the
    // workstation's own work, and the other workstations of a thread must not be counted in it.
    void add(const char* kind, Clock::time_point started, const Reply& r, bool ok)
    {
        // Without a usable answer there is no valid time of receipt, so the time runs until now
        // and includes the attempts that failed.
        add(kind, started, r.ok ? r.received : Clock::now(), ok);
    }
    void add(const char* kind, Clock::time_point started, Clock::time_point ended, bool ok)
    {
        // A failed request also adds its time, so the count and the percentiles of a kind cover
        // failures as well.
        ms[kind].push_back(std::chrono::duration<double, std::milli>(ended - started).count());
        if (!ok)
            ++errors[kind];
    }
    void merge(const Stats& other)
    {
        for (const auto& [kind, v] : other.ms)
            ms[kind].insert(ms[kind].end(), v.begin(), v.end());
        for (const auto& [kind, n] : other.errors)
            errors[kind] += n;
    }
};

// cpuSeconds and peakKb cover the server's whole life: CPU use during a run is the difference of
// two samples, and the peak may date from before the run. rssKb is the value at the moment of
// sampling.
struct ServerSample
{
    double cpuSeconds = 0;
    long rssKb = 0;
    long peakKb = 0;
};

// Reads Linux's /proc. Without a process ID, or when a file cannot be opened, the figures
// concerned stay 0.
ServerSample sampleServer(long pid)
{
    ServerSample s;
    if (pid <= 0)
        return s;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray text = stat.readAll();
        // The process name stands in parentheses and may itself contain spaces or parentheses, so
        // the fields are counted from the last one. f[0] is then the state, and f[11] and f[12]
        // are the user and system time in clock ticks: 1200 and 300 ticks at 100 per second make
        // 15 seconds.
        const QList<QByteArray> f = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (f.size() > 13)
            s.cpuSeconds = double(f[11].toLongLong() + f[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
    }
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (status.open(QIODevice::ReadOnly)) {
        // A line such as "VmRSS:   51200 kB" loses its label and padding, and the first word left,
        // 51200, is the value.
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:"))
                s.rssKb = line.mid(6).trimmed().split(' ').value(0).toLong();
            if (line.startsWith("VmHWM:"))
                s.peakKb = line.mid(6).trimmed().split(' ').value(0).toLong();
        }
    }
    return s;
}

double ownCpuSeconds()
{
    // User and system time of all threads of this process, so over a run it can exceed the elapsed
    // time.
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Settings and results shared by all coroutines. The settings, mos and ownRecord are filled before
// the threads start and only read by them. During the run each workstation writes its own element
// of acknowledged and the sampler alone writes maxRssKb, so no lock is needed.
struct Run
{
    tcp::endpoint server;
    QString serviceLogin;
    QString servicePassword;
    int workstations = 200;
    int seconds = 60;
    int intervalMs = 2000;
    long serverPid = 0;
    int threads = 2;
    Clock::time_point end;
    Stats stats;
    std::vector<qint64> mos;
    std::vector<qint64> ownRecord;   // per workstation
    std::vector<int> acknowledged;   // the last save each workstation had acknowledged
    long maxRssKb = 0;
    // Anything but 0 makes main stop after setup, before any load is sent.
    int setupErrors = 0;
};

// Waits between half and one and a half times the interval, evenly spread: 2000 gives 1000 to 3000
// ms, 2000 on average. The spread keeps the workstations from falling into step. With an interval
// of 0 it returns at once.
awaitable<void> pause(Run& run, std::mt19937& rng)
{
    if (run.intervalMs <= 0)
        co_return;
    const int ms = std::uniform_int_distribution<int>(run.intervalMs / 2, run.intervalMs * 3 / 2)(rng);
    net::steady_timer t(co_await net::this_coro::executor);
    t.expires_after(std::chrono::milliseconds(ms));
    co_await t.async_wait(use_awaitable);
}

// One simulated user. A cycle loads the list, searches, opens a listed record, then opens and
// saves its own record; every 20th cycle begins with a new sign-in. The end time is tested between
// the steps, so a request already sent is still finished and counted after it.
awaitable<void> workstation(Run& run, int w, Stats& stats)
{
    auto ex = co_await net::this_coro::executor;
    Link link(ex, run.server);
    // The seed depends on the number alone, 1 for workstation 0 and 7920 for workstation 1, so
    // workstations differ from each other but draw the same random numbers in every run.
    std::mt19937 rng(quint32(w) * 7919u + 1);
    // Must be the same choice as in setup, which creates this workstation's own record in the MO
    // picked by this formula.
    const qint64 mo = run.mos[size_t(w) % run.mos.size()];
    const QString login = QStringLiteral("LOAD-%1").arg(mo);
    if (run.intervalMs > 0) { // spread the starts over one interval
        net::steady_timer t(ex);
        t.expires_after(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, run.intervalMs)(rng)));
        co_await t.async_wait(use_awaitable);
    }
    Session s;
    std::vector<qint64> list;
    // The search draws an index below 10, so the number of letters here and that limit have to
    // change together.
    static const char* letters[] = {"И", "П", "С", "К", "М", "А", "Б", "В", "Г", "Д"};
    for (int cycle = 0; Clock::now() < run.end; ++cycle) {
        // True for cycles 0, 20, 40 and so on. The previous session, if there is one, is given up
        // first; that request is neither timed nor checked.
        if (cycle % 20 == 0) {
            if (s.id)
                co_await link.exchange(http::verb::get,
                                       s.sign("root/Auth?UserName=" + rest::UrlEncode(login) + "&Session=" + QByteArray::number(s.id)), {});
            const auto t0 = Clock::now();
            const bool ok = co_await signIn(link, login, kPassword, &s);
            stats.add("sign-in", t0, ok);
            if (!ok) {
                co_await pause(run, rng);
                continue;
            }
            co_await pause(run, rng);
        }
        if (Clock::now() >= run.end)
            break;
        { // the register list of the MO, as the client composes it
            const QByteArray sql =
                "select r.id, ss, Fam, Im, Ot, Sex, Dr, r.Region, Locality, DateMO, DateKOD, dp.Code as DSPred, r.mo, "
                "MOCreator, DateLSLastNazn, DateLSLastVipis, status  FROM Recs r INNER JOIN MO on r.MO = MO.ID INNER JOIN "
                "Diagnose dp on r.DSPred = dp.id  WHERE r.mo = :(" + QByteArray::number(mo) + "): ORDER BY r.id ASC";
            const auto t0 = Clock::now();
            // the IDs are read again after each sign-in; the list of an MO changes little
            const bool readIds = list.empty() || cycle % 20 == 0;
            const Reply r = co_await link.exchange(http::verb::get, s.sign("root"), sql, readIds);
            stats.add("list", t0, r, r.ok && r.status == 200);
            // Reads the IDs only when the answer was unpacked; after a failed request the former
            // list stays in use.
            if (readIds && r.ok && r.status == 200)
                list = idsOf(r.body);
        }
        co_await pause(run, rng);
        if (Clock::now() >= run.end)
            break;
        { // search by the beginning of a surname
            const QByteArray sql = QByteArray("select id  FROM Recs r  WHERE fam like :('") + letters[rng() % 10] +
                                   "%'): AND r.mo = :(" + QByteArray::number(mo) + "):";
            const auto t0 = Clock::now();
            const Reply r = co_await link.exchange(http::verb::get, s.sign("root"), sql);
            stats.add("search", t0, r, r.ok && r.status == 200);
        }
        co_await pause(run, rng);
        if (Clock::now() >= run.end)
            break;
        // The list is empty when no list request of this workstation has succeeded yet; the step
        // is then left out.
        if (!list.empty()) { // open a record of the list
            const qint64 id = list[rng() % list.size()];
            const auto t0 = Clock::now();
            const Reply r = co_await link.exchange(http::verb::get, s.sign("root/Recs/" + QByteArray::number(id)), {});
            // A 404 is no error here: the IDs can be up to 20 cycles old, and a record may have
            // gone since.
            stats.add("open", t0, r, r.ok && (r.status == 200 || r.status == 404));
        }
        co_await pause(run, rng);
        if (Clock::now() >= run.end)
            break;
        { // open and save the workstation's own record, the whole record as the client sends it
            // Nobody but this workstation saves this record, so after the run it must show the
            // last save acknowledged here.
            const QByteArray url = "root/Recs/" + QByteArray::number(run.ownRecord[size_t(w)]);
            auto t0 = Clock::now();
            Reply r = co_await link.exchange(http::verb::get, s.sign(url), {});
            stats.add("open", t0, r, r.ok && r.status == 200);
            if (r.ok && r.status == 200) {
                QJsonObject o = QJsonDocument::fromJson(r.body).object();
                // The ID is already in the URL. Apart from the two removals and the two fields set
                // below, the record goes back as it was read.
                o.remove(QStringLiteral("ID"));
                o.remove(QStringLiteral("Created"));
                // Counts up only once a save is acknowledged; after a failed save the next cycle
                // tries the same number again.
                const int next = run.acknowledged[size_t(w)] + 1;
                // Workstation 7 writes "ws 7:3" with its third save. Setup and verify build the
                // same text, so the format has to agree in all three places.
                o.insert(QStringLiteral("CommentMO"), QStringLiteral("ws %1:%2").arg(w).arg(next));
                o.insert(QStringLiteral("Modified"), o.value(QStringLiteral("Modified")).toDouble() + 1);
                t0 = Clock::now();
                r = co_await link.exchange(http::verb::put, s.sign(url), QJsonDocument(o).toJson(QJsonDocument::Compact));
                const bool ok = r.ok && r.status == 200;
                stats.add("save", t0, r, ok);
                // Set after a 200 and not before, because verify takes this number as a save the
                // server has confirmed.
                if (ok)
                    run.acknowledged[size_t(w)] = next;
            }
        }
        co_await pause(run, rng);
    }
}

// A raw connection that announces a body of `announced` bytes, sends `sent` of them and holds
// the rest back for `holdMs` (a body held open), then closes.
awaitable<void> heldBody(tcp::endpoint server, QByteArray target, int announced, int sent, int holdMs)
{
    // The parameters are values, not references: the coroutine is started detached and goes on
    // after the caller's temporaries are gone.
    auto ex = co_await net::this_coro::executor;
    tcp::socket socket(ex);
    // Errors are collected here instead of thrown. Only a failed connection ends the coroutine
    // early; if the server cuts the connection later, the wait still runs its full time.
    beast::error_code ec;
    co_await socket.async_connect(server, net::redirect_error(use_awaitable, ec));
    if (ec)
        co_return;
    // The length announced is the full one, not that of the part sent. With 30 MB announced and 1
    // MB sent the server is left waiting for 29 MB.
    const QByteArray head = "PUT " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                            QByteArray::number(announced) + "\r\n\r\n";
    const QByteArray body(sent, 'x');
    co_await net::async_write(socket, net::buffer(head.constData(), size_t(head.size())),
                              net::redirect_error(use_awaitable, ec));
    co_await net::async_write(socket, net::buffer(body.constData(), size_t(body.size())),
                              net::redirect_error(use_awaitable, ec));
    net::steady_timer t(ex);
    t.expires_after(std::chrono::milliseconds(holdMs));
    co_await t.async_wait(net::redirect_error(use_awaitable, ec));
    socket.close(ec);
}

// One hostile but signed-in workstation: the stalling statements of a hostile MO user in a
// loop, each sent as soon as the last was answered (a slow function call on a target without
// its leading slash, 80 columns of 8 MB values, a statement that builds 1.5 GB, bodies held
// open, a batch of 100,000 items). Counts its answers by status.
awaitable<void> hostile(Run& run, std::map<int, int>& statuses)
{
    auto ex = co_await net::this_coro::executor;
    Link link(ex, run.server);
    // Setup orders the MOs by number of patients, so this is the largest one. The account is the
    // same one workstation 0 uses, in a session of its own.
    const qint64 mo = run.mos.front();
    const QString login = QStringLiteral("LOAD-%1").arg(mo);
    Session s;
    if (!co_await signIn(link, login, kPassword, &s)) {
        // Key -1 counts failed sign-ins and 0 requests without an answer; the other keys are HTTP
        // statuses. main prints them by the same rule.
        ++statuses[-1];
        co_return;
    }
    QByteArray columns;
    for (int c = 0; c < 80; ++c)
        columns += (c ? ", " : "") + QByteArray("zeroblob(8000000) AS c") + QByteArray::number(c);
    // The batch is one array in which each "POST" is followed by the object to add. Like the
    // columns above it is built once and sent again in every round.
    QByteArray batch = "{\"Recs\":[";
    for (int i = 0; i < 100000; ++i)
        batch += (i ? ",\"POST\",{\"SS\":\"H\",\"MO\":" : "\"POST\",{\"SS\":\"H\",\"MO\":") + QByteArray::number(mo) + "}";
    batch += "]}";
    const QList<QByteArray> statements{
        "SELECT ifnull(length(printf('%.*c', 2000000000, 'x')),0) + ifnull(length(printf('%.*c', 2000000000, 'y')),0) "
        "FROM MO LIMIT 1",
        "SELECT " + columns + " FROM MO LIMIT 1",
        "SELECT length(json_group_array(hex(zeroblob(500000 + 0*x)))) FROM (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL "
        "SELECT x + 1 FROM c LIMIT 3000) SELECT x FROM c)",
    };
    for (int round = 0; Clock::now() < run.end; ++round) {
        for (const QByteArray& sql : statements) {
            // the target without its leading slash, as the attack sent it
            const Reply r = co_await link.exchange(http::verb::get, s.sign("root").mid(1), sql, false);
            ++statuses[r.ok ? r.status : 0];
            if (Clock::now() >= run.end)
                co_return;
        }
        // bodies held open: four of 30 MB announced, all but the last byte... of 1 MB sent
        for (int i = 0; i < 4; ++i)
            net::co_spawn(ex, heldBody(run.server, s.sign("root/Recs/1"), 30 * 1024 * 1024, 1024 * 1024, 5000),
                          net::detached);
        // Sent while the four bodies above are still held open, each on a connection of its own.
        // They last 5 seconds, so this thread's loop may end that much later than this coroutine.
        const Reply r = co_await link.exchange(http::verb::put, s.sign("root/Recs/Batch"), batch, false);
        ++statuses[r.ok ? r.status : 0];
        if (round % 20 == 19) { // a fresh session now and then, as a workstation would
            if (!co_await signIn(link, login, kPassword, &s))
                ++statuses[-1];
        }
    }
}

// Samples the server's memory once a second and keeps the highest value. A peak between two
// samples is missed.
awaitable<void> sampler(Run& run)
{
    net::steady_timer t(co_await net::this_coro::executor);
    while (Clock::now() < run.end) {
        run.maxRssKb = std::max(run.maxRssKb, sampleServer(run.serverPid).rssKb);
        t.expires_after(std::chrono::seconds(1));
        co_await t.async_wait(use_awaitable);
    }
}

// Accounts LOAD-<mo> and one record per workstation, as the service account.
awaitable<void> setup(Run& run)
{
    // Runs alone, before the workstations exist, and sends its requests one after another.
    // Problems are counted in setupErrors.
    auto ex = co_await net::this_coro::executor;
    Link link(ex, run.server);
    Session s;
    if (!co_await signIn(link, run.serviceLogin, run.servicePassword, &s)) {
        std::fprintf(stderr, "the service account cannot sign in\n");
        ++run.setupErrors;
        co_return;
    }
    Reply r = co_await link.exchange(http::verb::get, s.sign("root"), "SELECT ID FROM AuthGroup WHERE Ident = :('User'):");
    // A failed or empty answer gives 0 here, which the check below catches together with an empty
    // list of MOs.
    const qint64 group = QJsonDocument::fromJson(r.body).array().at(0).toObject().value("ID").toInteger();
    r = co_await link.exchange(http::verb::get, s.sign("root"),
                               "SELECT MO, count(*) AS n FROM Recs GROUP BY MO HAVING n > 0 ORDER BY n DESC");
    // The largest MO comes first. Workstations are dealt out in this order, so when there are
    // fewer workstations than MOs the largest MOs are the ones used.
    for (const QJsonValue& v : QJsonDocument::fromJson(r.body).array())
        run.mos.push_back(v.toObject().value("MO").toInteger());
    if (run.mos.empty() || group == 0) {
        std::fprintf(stderr, "no patients or no group User: generate patients first\n");
        ++run.setupErrors;
        co_return;
    }
    for (qint64 mo : run.mos) {
        const QString login = QStringLiteral("LOAD-%1").arg(mo);
        r = co_await link.exchange(http::verb::get, s.sign("root"),
                                   "SELECT ID FROM User WHERE LogonName = :('" + login.toUtf8() + "'):");
        // An answer beginning with an object inside an array holds a row: the account exists from
        // an earlier run and is kept.
        if (r.body.startsWith("[{"))
            continue;
        // The account gets the password's hash, made by the same function that signIn uses for its
        // proof.
        QJsonObject u{{"LogonName", login}, {"DisplayName", login},
                      {"PasswordHashHexa", QString::fromLatin1(rest::PasswordHashHexa(kPassword))},
                      {"GroupRights", group}, {"MO", mo}, {"Role", 1}, {"MOReadOnly", 0}, {"DateB", ""}, {"DateE", ""}};
        r = co_await link.exchange(http::verb::post, s.sign("root/User"), QJsonDocument(u).toJson(QJsonDocument::Compact));
        if (r.status != 201)
            ++run.setupErrors;
    }
    // Sized once and indexed by workstation. The vectors must not grow later, as several threads
    // use their elements at the same time.
    run.ownRecord.assign(size_t(run.workstations), 0);
    run.acknowledged.assign(size_t(run.workstations), 0);
    for (int w = 0; w < run.workstations; ++w) {
        const qint64 mo = run.mos[size_t(w) % run.mos.size()];
        // The comment ends in :0 to match the acknowledged count of 0, so a workstation that never
        // manages a save still passes verify.
        QJsonObject rec{{"Fam", QString::fromUtf8("НАГРУЗКА")}, {"Im", QStringLiteral("W%1").arg(w)}, {"MO", mo},
                        {"DSPred", 1}, {"SS", QStringLiteral("LOAD %1").arg(w)}, {"CommentMO", QStringLiteral("ws %1:0").arg(w)}};
        r = co_await link.exchange(http::verb::post, s.sign("root/Recs"), QJsonDocument(rec).toJson(QJsonDocument::Compact));
        if (r.status != 201) {
            ++run.setupErrors;
            continue;
        }
        // the new ID from a read of the record just made
        r = co_await link.exchange(http::verb::get, s.sign("root"),
                                   "SELECT max(ID) AS ID FROM Recs WHERE SS = :('LOAD " + QByteArray::number(w) + "'):");
        // Records of earlier runs carry the same SS, since it depends on the workstation's number
        // alone; the highest ID is the one just made.
        run.ownRecord[size_t(w)] = QJsonDocument::fromJson(r.body).array().at(0).toObject().value("ID").toInteger();
    }
}

// After the run: every workstation's record holds its last acknowledged save.
awaitable<void> verify(Run& run, int* lost)
{
    auto ex = co_await net::this_coro::executor;
    Link link(ex, run.server);
    Session s;
    // Without a sign-in nothing can be compared. The count becomes -1, which is not 0 and so still
    // makes the program return 1.
    if (!co_await signIn(link, run.serviceLogin, run.servicePassword, &s)) {
        *lost = -1;
        co_return;
    }
    for (int w = 0; w < run.workstations; ++w) {
        const Reply r = co_await link.exchange(http::verb::get, s.sign("root/Recs/" + QByteArray::number(run.ownRecord[size_t(w)])), {});
        // A read that fails gives an empty comment, which matches no expected text, so that record
        // counts as lost too.
        const QString comment = QJsonDocument::fromJson(r.body).object().value("CommentMO").toString();
        if (comment != QStringLiteral("ws %1:%2").arg(w).arg(run.acknowledged[size_t(w)]))
            ++*lost;
    }
}

// Takes a copy because it sorts. The index is p times the count, limited to the last element: for
// 200 values 0.95 picks index 190, and 1.0 would give 200 and is cut to 199, the maximum. An empty
// list gives 0.
double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// Several of these share the counters, all on one single-threaded loop. The test and the increment
// of *next have no co_await between them, so together they start exactly count sign-ins. Sessions
// are left open on purpose, as their memory is what is measured.
awaitable<void> signInLoop(Run& run, int count, int* next, int* done, int* failed)
{
    Link link(co_await net::this_coro::executor, run.server);
    const QString login = QStringLiteral("LOAD-%1").arg(run.mos.front());
    while (*next < count) {
        ++*next;
        Session s;
        if (co_await signIn(link, login, kPassword, &s))
            ++*done;
        else
            ++*failed;
    }
}

} // namespace

// Runs setup, then either the sign-in test or the timed load followed by verify, and prints the
// figures. Returns 0 when all went well, 1 after failed setup, request errors or lost updates, and
// 2 when the address is refused or the password file cannot be read.
int main(int argc, char** argv)
{
    // as in the server: the answers' buffers stay in the heap for the next answers instead of
    // being mapped and faulted in page by page each time, which the server would be charged for
    mallopt(M_MMAP_THRESHOLD, 8 * 1024 * 1024);
    // Free memory at the top of the heap goes back to the system only when it exceeds 32 MB.
    mallopt(M_TRIM_THRESHOLD, 32 * 1024 * 1024);
    QCoreApplication app(argc, argv);
    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral("Load on a running ketrilon-server from simulated workstations (loopback only)."));
    p.addHelpOption();
    const QCommandLineOption serverOpt("server", "The server's loopback address.", "HOST:PORT", "127.0.0.1:8068");
    const QCommandLineOption loginOpt("admin-login", "The administrator (creates the load accounts and records).", "LOGIN", QStringLiteral("Admin"));
    const QCommandLineOption passwordOpt("admin-password-file", "A file whose first line is its password (default: the demo's).", "FILE");
    const QCommandLineOption wsOpt("workstations", "Simulated workstations.", "N", "200");
    const QCommandLineOption secondsOpt("seconds", "Length of the run (at most 900).", "S", "60");
    const QCommandLineOption intervalOpt("interval-ms", "Mean pause between a workstation's actions (0: none).", "MS", "2000");
    const QCommandLineOption pidOpt("server-pid", "The server's process ID, for its CPU use and memory.", "PID");
    const QCommandLineOption signInsOpt("sign-ins", "Only sign in N times without signing out, then print the server's memory.", "N");
    const QCommandLineOption threadsOpt("threads", "Threads the workstations are spread over.", "N", "2");
    const QCommandLineOption hostileOpt("hostile", "One more workstation, on a thread of its own, sends a hostile MO user's stalling requests in a loop.");
    for (const auto& o : {serverOpt, loginOpt, passwordOpt, wsOpt, secondsOpt, intervalOpt, pidOpt, signInsOpt, threadsOpt,
                          hostileOpt})
        p.addOption(o);
    p.process(app);

    Run run;
    const QString hp = p.value(serverOpt);
    // Split at the last colon, so that an IPv6 address keeps its own: ::1:8068 gives ::1 and port
    // 8068.
    const QString host = hp.left(hp.lastIndexOf(':'));
    boost::system::error_code ec;
    // Takes numeric addresses and resolves no names, so "localhost" is refused as well.
    const auto address = net::ip::make_address(host.toStdString(), ec);
    if (ec || !address.is_loopback()) {
        std::fprintf(stderr, "only a loopback address may be loaded, not %s\n", qPrintable(host));
        return 2;
    }
    run.server = tcp::endpoint(address, hp.mid(hp.lastIndexOf(':') + 1).toUShort());
    run.serviceLogin = p.value(loginOpt);
    run.servicePassword = QStringLiteral("ketrilon-demo-admin");
    if (p.isSet(passwordOpt)) {
        QFile f(p.value(passwordOpt));
        if (!f.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read %s\n", qPrintable(f.fileName()));
            return 2;
        }
        // Trimming removes the line end, and with it any spaces around the password.
        run.servicePassword = QString::fromUtf8(f.readLine()).trimmed();
    }
    // Text that is no number reads as 0, which becomes the lower limit here: one workstation, one
    // second or one thread. For the interval 0 means no pauses, and for the process ID no
    // sampling.
    run.workstations = std::clamp(p.value(wsOpt).toInt(), 1, 1000);
    run.seconds = std::clamp(p.value(secondsOpt).toInt(), 1, 900);
    run.intervalMs = std::max(0, p.value(intervalOpt).toInt());
    run.serverPid = p.value(pidOpt).toLong();
    run.threads = std::clamp(p.value(threadsOpt).toInt(), 1, 16);

    net::io_context ioc(1);
    net::co_spawn(ioc, setup(run), net::detached);
    ioc.run();
    // A loop that has run out of work stays stopped; without the restart the next run() would
    // return at once.
    ioc.restart();
    // An empty mos must not get past this point, because workstations pick their MO modulo its
    // size.
    if (run.setupErrors || run.mos.empty())
        return 1;

    if (p.isSet(signInsOpt)) {
        const ServerSample before = sampleServer(run.serverPid);
        // Plain integers are enough: the eight loops take turns on this one thread.
        int next = 0, done = 0, failed = 0;
        const int count = std::clamp(p.value(signInsOpt).toInt(), 1, 100000);
        const auto t0 = Clock::now();
        for (int i = 0; i < 8; ++i)
            net::co_spawn(ioc, signInLoop(run, count, &next, &done, &failed), net::detached);
        ioc.run();
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        const ServerSample after = sampleServer(run.serverPid);
        std::printf("sign-ins: %d done, %d failed, %.1f s (%.0f per second)\n", done, failed, s, done / s);
        std::printf("server memory: %ld KB before, %ld KB after, peak %ld KB\n", before.rssKb, after.rssKb, after.peakKb);
        return failed ? 1 : 0;
    }

    // The workstations are spread over a few threads, each with its own event loop and figures,
    // so that one workstation unpacking a large list does not hold up the answers of the others.
    const ServerSample before = sampleServer(run.serverPid);
    const double ownBefore = ownCpuSeconds();
    const auto started = Clock::now();
    run.end = started + std::chrono::seconds(run.seconds);
    std::vector<std::unique_ptr<net::io_context>> loops;
    // Created at full size before the coroutines start, because each of them keeps a reference to
    // an element.
    std::vector<Stats> stats(size_t(run.threads));
    for (int t = 0; t < run.threads; ++t)
        loops.push_back(std::make_unique<net::io_context>(1));
    // Loop and figures are chosen by the same index, so each Stats is touched by one thread. 200
    // workstations on 2 threads make 100 on each.
    for (int w = 0; w < run.workstations; ++w)
        net::co_spawn(*loops[size_t(w % run.threads)], workstation(run, w, stats[size_t(w % run.threads)]), net::detached);
    if (run.serverPid)
        net::co_spawn(*loops[0], sampler(run), net::detached);
    std::map<int, int> hostileStatuses;
    if (p.isSet(hostileOpt)) {
        // Added behind the workstations' loops, so their indexes stay valid; its answers go to a
        // map of its own and not into the workstations' figures.
        loops.push_back(std::make_unique<net::io_context>(1));
        net::co_spawn(*loops.back(), hostile(run, hostileStatuses), net::detached);
    }
    std::vector<std::thread> threads;
    // The lambda refers to the element in loops, which therefore must not change until the joins.
    // run() returns when all coroutines of that loop have ended.
    for (auto& loop : loops)
        threads.emplace_back([&loop] { loop->run(); });
    // The figures and acknowledged counts may be read only after this, when no thread writes them
    // any more.
    for (auto& t : threads)
        t.join();
    for (const Stats& s : stats)
        run.stats.merge(s);
    // The time really taken, including requests that finished after the planned end, so the rates
    // are not based on --seconds.
    const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
    // Taken before verify, whose reads would otherwise be charged to the load.
    const ServerSample after = sampleServer(run.serverPid);
    const double ownCpu = ownCpuSeconds() - ownBefore;
    ioc.restart();
    int lost = 0;
    net::co_spawn(ioc, verify(run, &lost), net::detached);
    ioc.run();

    std::printf("%d workstations, %d s, interval %d ms, MOs %zu\n", run.workstations, run.seconds, run.intervalMs, run.mos.size());
    std::printf("%-8s %8s %7s %9s %9s %9s %9s\n", "kind", "count", "errors", "p50 ms", "p95 ms", "p99 ms", "max ms");
    long total = 0, errors = 0;
    for (const auto& [kind, v] : run.stats.ms) {
        total += long(v.size());
        // A kind without failures has no entry in errors; the lookup adds one with 0.
        errors += run.stats.errors[kind];
        std::printf("%-8s %8zu %7d %9.1f %9.1f %9.1f %9.1f\n", kind.c_str(), v.size(), run.stats.errors[kind],
                    percentile(v, 0.50), percentile(v, 0.95), percentile(v, 0.99), percentile(v, 1.0));
    }
    std::printf("actions: %ld in %.1f s, %.1f per second; errors %ld; lost updates %d\n", total, elapsed,
                double(total) / elapsed, errors, lost);
    if (p.isSet(hostileOpt)) {
        std::printf("hostile workstation's answers (not counted above):");
        for (const auto& [status, n] : hostileStatuses)
            std::printf(" %s %d", status < 0 ? "sign-in failed" : status == 0 ? "none" : qPrintable(QString::number(status)), n);
        std::printf("\n");
    }
    // 30 CPU seconds over 60 seconds elapsed print as 50%; a server busy on several cores can pass
    // 100%. The final sample joins the maximum because the sampler may have stopped before it.
    if (run.serverPid)
        std::printf("server: CPU %.0f%% of one core (%.1f s), memory %ld KB at the end, %ld KB at most during the run\n",
                    100.0 * (after.cpuSeconds - before.cpuSeconds) / elapsed, after.cpuSeconds - before.cpuSeconds,
                    after.rssKb, std::max(run.maxRssKb, after.rssKb));
    std::printf("load generator: CPU %.0f%% of one core (%.1f s)\n", 100.0 * ownCpu / elapsed, ownCpu);
    return errors || lost ? 1 : 0;
}
