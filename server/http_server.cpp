#include "http_server.h"
#include "cpu_share.h"
#include "fair_queue.h"
#include "statement_costs.h"

#include <QDateTime>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/version.hpp>
#include <atomic>
#include <chrono>
#include <limits>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>
#include <zlib.h>

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace ketrilon::server {

QByteArray HttpServer::Gzip(const QByteArray& data)
{
    z_stream z{};
    // the fastest level: answers travel on a local network, the server's CPU is the limit
    if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return QByteArray();
    QByteArray out(int(deflateBound(&z, uLong(data.size()))) + 32, Qt::Uninitialized);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    const int rc = deflate(&z, Z_FINISH);
    out.resize(int(z.total_out));
    deflateEnd(&z);
    return rc == Z_STREAM_END ? out : QByteArray();
}

bool HttpServer::Gunzip(const QByteArray& data, QByteArray* out, qint64 maxBytes)
{
    z_stream z{};
    if (inflateInit2(&z, 15 + 32) != Z_OK)
        return false;
    out->clear();
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    z.avail_in = uInt(data.size());
    char buf[65536];
    int rc;
    do {
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof buf;
        rc = inflate(&z, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) {
            inflateEnd(&z);
            return false;
        }
        out->append(buf, int(sizeof buf - z.avail_out));
        if (out->size() > maxBytes) {
            inflateEnd(&z);
            return false;
        }
    } while (rc != Z_STREAM_END);
    inflateEnd(&z);
    return true;
}

namespace {

bool acceptsGzip(beast::string_view header)
{
    const QByteArray value = QByteArray(header.data(), int(header.size())).toLower();
    for (const QByteArray& part : value.split(',')) {
        const QByteArray token = part.split(';').value(0).trimmed();
        if (token == "gzip")
            return true;
    }
    return false;
}

// What the transport does once a request's headers are read: a large body is read only for
// a request signed by a live session, and at most the limit for who sends it.
struct HeaderCheck
{
    std::optional<HttpResponse> refusal; // answered at once, and the connection closes
    size_t bodyLimit = 0;
};

HeaderCheck checkHeaders(const RestServer& rest, const HttpLimits& limits, const QByteArray& target,
                         const boost::optional<std::uint64_t>& length, bool chunked)
{
    HeaderCheck check;
    const bool large = chunked || (length && *length > limits.maxUnsignedBodyBytes);
    if (!large) {
        check.bodyLimit = limits.maxUnsignedBodyBytes;
    } else if (!rest.IsSigned(target)) {
        check.refusal = RestServer::Error(403, QStringLiteral("Authentication Failed: Invalid signature (0)"));
    } else if (length && *length > limits.maxBodyBytes) {
        check.refusal = RestServer::Error(413);
    } else {
        check.bodyLimit = limits.maxBodyBytes;
    }
    return check;
}

// The answer to a whole request: a gzip body unpacked (to no more than its sender may send),
// any other encoding refused.
// Unpacks a request's body in place (status 200), or the refusal.
HttpResponse unpackRequest(RestServer& rest, const HttpLimits& limits, HttpRequest& r, QByteArray& encoding)
{
    if (encoding.trimmed().toLower() != "gzip")
        return RestServer::Error(400);
    // a request without a valid signature unpacks to no more than it may send
    const size_t cap = rest.IsSigned(r.target) ? limits.maxBodyBytes : limits.maxUnsignedBodyBytes;
    QByteArray plain;
    if (!HttpServer::Gunzip(r.body, &plain, qint64(cap)))
        return RestServer::Error(400);
    r.body = plain;
    encoding.clear();
    HttpResponse ok;
    ok.status = 200;
    return ok;
}

HttpResponse answerRequest(RestServer& rest, const HttpLimits& limits, HttpRequest r, QByteArray encoding)
{
    if (!encoding.isEmpty()) {
        const HttpResponse unpacked = unpackRequest(rest, limits, r, encoding);
        if (unpacked.status != 200)
            return unpacked;
    }
    return rest.Handle(r);
}

std::shared_ptr<http::response<http::string_body>> makeResponse(const RestServer& rest, const HttpResponse& answer,
                                                                  unsigned version, bool keepAlive, bool gzip)
{
    auto res = std::make_shared<http::response<http::string_body>>();
    res->version(version);
    res->result(http::status(answer.status));
    res->reason(RestServer::ReasonPhrase(answer.status).toStdString());
    for (const auto& h : answer.headers)
        res->set(h.first.toStdString(), h.second.toStdString());
    const quint64 state = rest.InternalState();
    if (state)
        res->set("Server-InternalState", std::to_string(state));
    res->set(http::field::server, "ketrilon-server");
    if (!answer.contentType.isEmpty())
        res->set(http::field::content_type, answer.contentType.toStdString());
    res->set(http::field::accept_encoding, "gzip");
    QByteArray body = answer.body;
    const bool textual = answer.contentType.startsWith("application/json") || answer.contentType.startsWith("text/");
    if (body.size() >= 1024 && textual && gzip) {
        const QByteArray zipped = HttpServer::Gzip(body);
        if (!zipped.isEmpty()) {
            body = zipped;
            res->set(http::field::content_encoding, "gzip");
        }
    }
    res->body() = body.toStdString();
    res->keep_alive(keepAlive);
    res->prepare_payload();
    return res;
}

// The answer to a request that could not be read: none for a connection that closed or idled
// (it ends quietly), 413 for a body over its limit, 400 for anything malformed.
std::optional<HttpResponse> answerToReadError(beast::error_code ec)
{
    if (ec == http::error::end_of_stream || ec == beast::error::timeout || ec == net::error::eof ||
        ec == net::error::connection_reset || ec == net::error::operation_aborted)
        return std::nullopt;
    return RestServer::Error(ec == http::error::body_limit ? 413 : 400);
}

QByteArray fromView(beast::string_view v) { return QByteArray(v.data(), int(v.size())); }

HttpRequest requestOf(const http::request<http::string_body>& req)
{
    HttpRequest r;
    r.method = fromView(req.method_string());
    r.target = fromView(req.target());
    r.body = QByteArray::fromStdString(req.body());
    return r;
}

// What the connections of one server share: the limits, the thread pools, and the counts that
// keep one client from taking every connection, the memory or the threads.
struct ServerState
{
    ServerState(RestServer& r, HttpServer::LogFunction l, const HttpLimits& lim)
        : rest(r), log(std::move(l)), limits(lim)
    {
    }

    // Takes `bytes` of the memory budget; false (nothing taken) when it would pass the budget.
    bool reserve(qint64 bytes)
    {
        if (bytes <= 0)
            return true;
        qint64 held = bytesHeld.load();
        do {
            if (held + bytes > qint64(limits.memoryBudgetBytes))
                return false;
        } while (!bytesHeld.compare_exchange_weak(held, held + bytes));
        return true;
    }
    // A share of the budget given back when the last copy of the handle goes.
    std::shared_ptr<void> reservation(qint64 bytes)
    {
        return std::shared_ptr<void>(nullptr, [this, bytes](void*) { bytesHeld -= bytes; });
    }

    // Counts one more under `key` when under `cap`; the handle counts it down again.
    template<typename Key>
    std::shared_ptr<void> take(std::map<Key, int>& counts, const Key& key, int cap)
    {
        std::lock_guard<std::mutex> lock(mutex);
        int& n = counts[key];
        if (n >= cap)
            return nullptr;
        ++n;
        return std::shared_ptr<void>(reinterpret_cast<void*>(1), [this, &counts, key](void*) {
            std::lock_guard<std::mutex> lock(mutex);
            if (--counts[key] <= 0)
                counts.erase(key);
        });
    }

    RestServer& rest;
    HttpServer::LogFunction log;
    HttpLimits limits;
    std::atomic<int> open{0};
    StatementCosts costs;
    CpuShare share{double(limits.sqlShareMs)}; // the processor time of each account's statements
    std::atomic<qint64> bytesHeld{0}; // large bodies being read or held, answers being written
    std::mutex mutex;
    std::map<std::string, int> perAddress; // open connections by client address
    std::map<quint32, int> perSession;     // requests in flight by session
    FairQueue* sqlPool = nullptr;
    net::thread_pool* writePool = nullptr; // one thread: writes queue for the writer there
};

class Connection : public std::enable_shared_from_this<Connection>
{
public:
    Connection(tcp::socket&& socket, ServerState& state)
        : stream_(std::move(socket)), state_(state), rest_(state.rest), limits_(state.limits),
          timer_(stream_.get_executor())
    {
        ++state_.open;
        beast::error_code ec;
        const auto endpoint = stream_.socket().remote_endpoint(ec);
        address_ = ec ? std::string() : endpoint.address().to_string();
        peer_ = QByteArray::fromStdString(address_);
    }
    ~Connection() { --state_.open; }

    // Counts the connection for its client address; false when that address has its share.
    bool admit()
    {
        addressSlot_ = state_.take(state_.perAddress, address_, limits_.maxConnectionsPerAddress);
        return addressSlot_ != nullptr;
    }

    void start() { net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->read(); }); }

    // Over a connection cap: one 503 and the connection closes.
    void refuse()
    {
        net::dispatch(stream_.get_executor(), [self = shared_from_this()] {
            HttpResponse busy = RestServer::Error(503);
            self->send(busy, 11, false, "");
        });
    }

private:
    // A connection may idle until its next request (a proxy may open one before it has a
    // request to send); once a request begins its headers must be whole within the header time.
    void read()
    {
        parser_.emplace();
        parser_->header_limit(std::uint32_t(limits_.maxHeaderBytes));
        // the body's limit is set once the headers tell who sends it
        parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
        if (buffer_.size() == 0) {
            stream_.expires_after(std::chrono::seconds(30));
            stream_.async_read_some(buffer_.prepare(4096), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                self->buffer_.commit(n);
                if (!self->failed(ec))
                    self->readHeader();
            });
            return;
        }
        readHeader();
    }

    void readHeader()
    {
        stream_.expires_after(std::chrono::milliseconds(limits_.headerTimeoutMs));
        http::async_read_header(stream_, buffer_, *parser_,
                                [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                    self->onHeader(ec);
                                });
    }

    // Nothing was answered: a closed or idle connection ends quietly, a malformed request
    // gets 400 and the connection closes.
    bool failed(beast::error_code ec)
    {
        if (!ec)
            return false;
        if (const std::optional<HttpResponse> answer = answerToReadError(ec)) {
            send(*answer, 11, false, "");
        } else {
            beast::error_code ignored;
            stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        }
        return true;
    }

    // Before a body is read: the session's requests in flight, and the memory a large body
    // takes from the budget.
    std::optional<HttpResponse> admitRequest(const QByteArray& target, size_t bodyLimit)
    {
        if (const quint32 session = rest_.SessionOf(target, &account_)) {
            sessionSlot_ = state_.take(state_.perSession, session, limits_.maxRequestsPerSession);
            if (!sessionSlot_)
                return RestServer::Error(503, QStringLiteral("Too many requests of this session at once"));
        }
        const auto length = parser_->content_length();
        const qint64 body = parser_->chunked() ? qint64(bodyLimit) : length ? qint64(*length) : 0;
        if (body > qint64(limits_.maxUnsignedBodyBytes)) {
            if (!state_.reserve(body))
                return RestServer::Error(503, QStringLiteral("Server busy: too much memory in use"));
            bodyReservation_ = state_.reservation(body);
        }
        return std::nullopt;
    }

    void onHeader(beast::error_code ec)
    {
        if (failed(ec))
            return;
        const auto& req = parser_->get();
        const QByteArray target = fromView(req.target());
        const HeaderCheck check = checkHeaders(rest_, limits_, target, parser_->content_length(), parser_->chunked());
        std::optional<HttpResponse> refusal = check.refusal;
        if (!refusal)
            refusal = admitRequest(target, check.bodyLimit);
        if (refusal) {
            send(*refusal, req.version(), false,
                 refusal->status == 403 ? fromView(req.method_string()) + ' ' + RestServer::LoggableTarget(target)
                                        : QByteArray());
            return;
        }
        parser_->body_limit(check.bodyLimit);
        stream_.expires_after(std::chrono::milliseconds(limits_.bodyTimeoutMs));
        http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            self->onRead(ec);
        });
    }

    void onRead(beast::error_code ec)
    {
        if (failed(ec))
            return;
        started_ = std::chrono::steady_clock::now();
        http::request<http::string_body> req = parser_->release();
        HttpRequest r = requestOf(req);
        r.peer = peer_;
        QByteArray encoding = fromView(req[http::field::content_encoding]);
        const bool gzip = acceptsGzip(req[http::field::accept_encoding]);
        const unsigned version = req.version();
        const bool keepAlive = req.keep_alive();
        req = {};
        // SQL list queries run on a pool of their own, so that a burst of large answers never
        // keeps the short requests from a thread; writes queue for the writer on a thread of
        // their own, so that no worker thread waits for the writer's lock. The kind comes from
        // the target as the server reads it. Statements known to be quick with values no
        // larger than in their quick runs are answered here at once: handing them to the pool
        // would only make them wait behind the large answers. Every statement's processor time
        // counts towards its account's share; on the pool, a statement of an account over its
        // share that runs long goes on at the lowest priority on a thread of its own, and is
        // cancelled shortly after (sqlMovedLimitMs); such an account's statements that are not
        // known to be light (a list of its MO, a search) wait until it is back under its share.
        const RequestKind kind = rest_.KindOf(r);
        if (kind == RequestKind::Write) {
            // unpacked and judged here, on this worker thread: a large body that is refused
            // (a batch over its cap) never holds up the writer's thread and the writes queued there
            if (!encoding.isEmpty()) {
                const HttpResponse unpacked = unpackRequest(rest_, limits_, r, encoding);
                if (unpacked.status != 200) {
                    respond(unpacked, version, keepAlive, gzip, r.method + ' ' + RestServer::LoggableTarget(r.target));
                    return;
                }
            }
            if (std::optional<HttpResponse> refused = rest_.RefuseBeforeWriting(r)) {
                respond(std::move(*refused), version, keepAlive, gzip, r.method + ' ' + RestServer::LoggableTarget(r.target));
                return;
            }
        }
        const bool statement = kind == RequestKind::SqlQuery;
        const QByteArray shape = statement && encoding.isEmpty() ? StatementCosts::Shape(r.body) : QByteArray();
        const qsizetype valueBytes = shape.isEmpty() ? 0 : StatementCosts::ValueBytes(r.body, shape);
        const bool paced = statement && state_.share.Over(account_, CpuShare::NowMs()) &&
                           !state_.costs.IsLight(shape, valueBytes);
        auto work = [self = shared_from_this(), r = std::move(r), encoding, gzip, version, keepAlive, shape,
                     valueBytes, statement, account = account_]() mutable {
            const QByteArray what = r.method + ' ' + RestServer::LoggableTarget(r.target);
            const double cpuBefore = statement ? StatementCosts::ThreadCpuMs() : 0;
            HttpResponse answer = answerRequest(self->rest_, self->limits_, std::move(r), encoding);
            if (statement) {
                const double spent = StatementCosts::ThreadCpuMs() - cpuBefore;
                // every statement counts towards its account's share, refused or not; one stopped
                // at its limits counts as the whole share besides, so that the account's next
                // heavy statements wait for the window (its lists and searches do not)
                const double share = answer.pastLimits ? double(self->limits_.sqlShareMs) : 0.0;
                self->state_.share.Add(account, spent + share, CpuShare::NowMs());
                // a refusal tells nothing of what the statement costs when it runs; a long one
                // (over the time limit) does
                if (!shape.isEmpty() && (answer.status == 200 || spent >= StatementCosts::quickMs))
                    self->state_.costs.Record(shape, valueBytes, spent);
            }
            self->respond(std::move(answer), version, keepAlive, gzip, what);
        };
        if (kind == RequestKind::SqlQuery && (paced || !state_.costs.IsQuick(shape, valueBytes)))
            state_.sqlPool->Post(account_, std::move(work), paced ? FairQueue::Start::Paced : FairQueue::Start::Ordinary);
        else if (kind == RequestKind::Write)
            net::post(*state_.writePool, std::move(work));
        else
            work();
    }

    // An answer is written only while the memory budget holds it; the request's body is freed.
    void respond(HttpResponse answer, unsigned version, bool keepAlive, bool gzip, const QByteArray& what)
    {
        bodyReservation_.reset();
        const qint64 size = answer.body.size();
        std::shared_ptr<void> held;
        if (size > qint64(limits_.maxUnsignedBodyBytes)) {
            if (state_.reserve(size))
                held = state_.reservation(size);
            else
                answer = RestServer::Error(503, QStringLiteral("Server busy: too much memory in use"));
        }
        auto res = makeResponse(rest_, answer, version, keepAlive, gzip);
        const int status = answer.status;
        const int delay = answer.delayMs;
        answer = {};
        net::dispatch(stream_.get_executor(), [self = shared_from_this(), res, what, held, status, delay] {
            self->answerReservation_ = held;
            if (delay > 0) {
                self->timer_.expires_after(std::chrono::milliseconds(delay));
                self->timer_.async_wait([self, res, what, status](beast::error_code) { self->write(res, what, status); });
                return;
            }
            self->write(res, what, status);
        });
    }

    // An answer given before the request was read whole; the connection closes after it.
    void send(const HttpResponse& answer, unsigned version, bool keepAlive, const QByteArray& what)
    {
        started_ = std::chrono::steady_clock::now();
        write(makeResponse(rest_, answer, version, keepAlive, false), what.isEmpty() ? QByteArray("-") : what,
              answer.status);
    }

    void write(const std::shared_ptr<http::response<http::string_body>>& res, const QByteArray& what, int status)
    {
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started_).count();
        state_.log(QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toUtf8() + ' ' + what + ' ' +
                   QByteArray::number(status) + ' ' + QByteArray::number(ms, 'f', 1) + " ms");
        stream_.expires_after(std::chrono::seconds(30));
        http::async_write(stream_, *res, [self = shared_from_this(), res](beast::error_code ec, std::size_t) {
            self->onWrite(ec, res->need_eof());
        });
    }

    void onWrite(beast::error_code ec, bool close)
    {
        answerReservation_.reset();
        sessionSlot_.reset();
        if (ec)
            return;
        if (close) {
            stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
            return;
        }
        read();
    }

    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    ServerState& state_;
    RestServer& rest_;
    const HttpLimits& limits_;
    net::steady_timer timer_;
    std::string address_;
    QByteArray peer_;
    qint64 account_ = 0; // of the current request's session; 0 when unsigned
    std::shared_ptr<void> addressSlot_;       // this connection, counted for its address
    std::shared_ptr<void> sessionSlot_;       // the current request, counted for its session
    std::shared_ptr<void> bodyReservation_;   // the current request's large body
    std::shared_ptr<void> answerReservation_; // the answer being written
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

} // namespace

QByteArray HttpServer::Exchange(RestServer& rest, const HttpLimits& limits, const QByteArray& bytes)
{
    http::request_parser<http::string_body> parser;
    parser.header_limit(std::uint32_t(limits.maxHeaderBytes));
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    beast::error_code ec;
    size_t used = 0;
    auto written = [](const http::response<http::string_body>& res) {
        std::ostringstream out;
        out << res;
        return QByteArray::fromStdString(out.str());
    };
    auto refused = [&](const HttpResponse& answer) { return written(*makeResponse(rest, answer, 11, false, false)); };
    // the headers first, then the body, each as far as the bytes go
    auto feed = [&](bool headerOnly) {
        while (!ec && !parser.is_done() && used < size_t(bytes.size())) {
            const size_t n = parser.put(net::buffer(bytes.constData() + used, size_t(bytes.size()) - used), ec);
            used += n;
            if (n == 0 || (headerOnly && parser.is_header_done()))
                break;
        }
        if (ec == http::error::need_more)
            ec = {};
    };
    feed(true);
    if (ec)
        return refused(*answerToReadError(ec));
    if (!parser.is_header_done())
        return QByteArray(); // a connection would wait for the rest, then time out
    const QByteArray target = fromView(parser.get().target());
    const HeaderCheck check = checkHeaders(rest, limits, target, parser.content_length(), parser.chunked());
    if (check.refusal)
        return refused(*check.refusal);
    parser.body_limit(check.bodyLimit);
    feed(false);
    if (ec)
        return refused(*answerToReadError(ec));
    if (!parser.is_done())
        return QByteArray();
    const http::request<http::string_body>& req = parser.get();
    const HttpResponse answer =
        answerRequest(rest, limits, requestOf(req), fromView(req[http::field::content_encoding]));
    return written(*makeResponse(rest, answer, req.version(), req.keep_alive(), acceptsGzip(req[http::field::accept_encoding])));
}

struct HttpServer::Impl
{
    // The processor time a statement of an account over its share takes before it goes on at
    // the lowest priority: more than a workstation's list of the whole register (tens of
    // milliseconds), little beside the seconds a heavy statement takes.
    static constexpr int demoteAfterMs = 250;

    Impl(RestServer& r, LogFunction l, const HttpLimits& lim)
        : state(r, std::move(l), lim),
          sqlPool(lim.sqlThreads, qMax(1, lim.sqlThreads - 1),
                  {lim.sqlShareMs > 0 ? demoteAfterMs : 0,
                   [this](qint64 account, double runningMs) {
                       return state.share.Over(account, CpuShare::NowMs(), runningMs);
                   },
                   [this](std::thread::id thread) { cutShort(thread); }}),
          writePool(1), acceptor(ioc)
    {
        state.sqlPool = &sqlPool;
        state.writePool = &writePool;
    }

    // A statement just moved to the lowest priority: its deadline brought near, and once that
    // passed, an interrupt, which SQLite sees sooner than its progress handler does.
    void cutShort(std::thread::id thread)
    {
        const int ms = state.limits.sqlMovedLimitMs;
        if (ms <= 0 || !state.rest.CutStatementShort(thread, ms))
            return;
        auto timer = std::make_shared<net::steady_timer>(ioc, std::chrono::milliseconds(ms));
        timer->async_wait([this, timer, thread](beast::error_code ec) {
            if (!ec)
                state.rest.InterruptCutStatement(thread);
        });
    }

    void accept()
    {
        acceptor.async_accept(net::make_strand(ioc), [this](beast::error_code ec, tcp::socket socket) {
            if (!ec) {
                const bool full = state.open.load() >= state.limits.maxConnections;
                auto c = std::make_shared<Connection>(std::move(socket), state);
                if (full || !c->admit())
                    c->refuse();
                else
                    c->start();
            }
            if (acceptor.is_open())
                accept();
        });
    }

    ServerState state; // outlives every connection
    net::io_context ioc;
    FairQueue sqlPool; // destroyed before the io_context its connections use
    net::thread_pool writePool;
    tcp::acceptor acceptor;
};

HttpServer::HttpServer(RestServer& rest, LogFunction log, HttpLimits limits)
    : d(std::make_unique<Impl>(rest, std::move(log), limits))
{
}

HttpServer::~HttpServer() = default;

bool HttpServer::Listen(const QString& host, quint16 port, QString* error)
{
    beast::error_code ec;
    const auto address = net::ip::make_address(host.toStdString(), ec);
    if (ec) {
        *error = QStringLiteral("bad address %1").arg(host);
        return false;
    }
    const tcp::endpoint endpoint(address, port);
    d->acceptor.open(endpoint.protocol(), ec);
    if (!ec)
        d->acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec)
        d->acceptor.bind(endpoint, ec);
    if (!ec)
        d->acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec) {
        *error = QString::fromStdString(ec.message());
        return false;
    }
    return true;
}

quint16 HttpServer::Port() const
{
    beast::error_code ec;
    return d->acceptor.local_endpoint(ec).port();
}

void HttpServer::Run(int threads)
{
    d->accept();
    net::signal_set signals(d->ioc, SIGINT, SIGTERM);
    signals.async_wait([this](beast::error_code, int) { Stop(); });
    std::vector<std::thread> pool;
    for (int i = 1; i < threads; ++i)
        pool.emplace_back([this] { d->ioc.run(); });
    d->ioc.run();
    for (std::thread& t : pool)
        t.join();
    d->sqlPool.Stop();
    d->writePool.stop();
    d->writePool.join();
}

void HttpServer::Stop()
{
    net::post(d->ioc, [this] {
        beast::error_code ec;
        d->acceptor.close(ec);
        d->ioc.stop();
    });
}

} // namespace ketrilon::server
