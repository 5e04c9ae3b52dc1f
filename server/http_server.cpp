#include "http_server.h"

#include <QDateTime>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/version.hpp>
#include <chrono>
#include <thread>
#include <vector>
#include <zlib.h>

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace server {

QByteArray HttpServer::Gzip(const QByteArray& data)
{
    z_stream z{};
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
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

bool HttpServer::Gunzip(const QByteArray& data, QByteArray* out)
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
        if (out->size() > 256 * 1024 * 1024) {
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

class Connection : public std::enable_shared_from_this<Connection>
{
public:
    Connection(tcp::socket&& socket, RestServer& rest, const HttpServer::LogFunction& log)
        : stream_(std::move(socket)), rest_(rest), log_(log)
    {
    }

    void start() { net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->read(); }); }

private:
    void read()
    {
        parser_.emplace();
        parser_->body_limit(256ull * 1024 * 1024);
        stream_.expires_after(std::chrono::seconds(30));
        http::async_read(stream_, buffer_, *parser_,
                         [self = shared_from_this()](beast::error_code ec, std::size_t) {
                             self->onRead(ec);
                         });
    }

    void onRead(beast::error_code ec)
    {
        if (ec) {
            if (ec != http::error::end_of_stream)
                stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
            return;
        }
        const auto started = std::chrono::steady_clock::now();
        http::request<http::string_body> req = parser_->release();
        HttpRequest r;
        r.method = QByteArray(req.method_string().data(), int(req.method_string().size()));
        r.target = QByteArray(req.target().data(), int(req.target().size()));
        r.body = QByteArray::fromStdString(req.body());
        HttpResponse answer;
        const auto encoding = req[http::field::content_encoding];
        if (!encoding.empty() && QByteArray(encoding.data(), int(encoding.size())).trimmed().toLower() == "gzip") {
            QByteArray plain;
            if (HttpServer::Gunzip(r.body, &plain)) {
                r.body = plain;
                answer = rest_.Handle(r);
            } else {
                answer = RestServer::Error(400);
            }
        } else if (!encoding.empty()) {
            answer = RestServer::Error(400);
        } else {
            answer = rest_.Handle(r);
        }

        auto res = std::make_shared<http::response<http::string_body>>();
        res->version(req.version());
        res->result(http::status(answer.status));
        res->reason(RestServer::ReasonPhrase(answer.status).toStdString());
        for (const auto& h : answer.headers)
            res->set(h.first.toStdString(), h.second.toStdString());
        const quint64 state = rest_.InternalState();
        if (state)
            res->set("Server-InternalState", std::to_string(state));
        res->set(http::field::server, "ketrilon-server");
        if (!answer.contentType.isEmpty())
            res->set(http::field::content_type, answer.contentType.toStdString());
        res->set(http::field::accept_encoding, "gzip");
        QByteArray body = answer.body;
        const bool textual = answer.contentType.startsWith("application/json") ||
                             answer.contentType.startsWith("text/");
        if (body.size() >= 1024 && textual && acceptsGzip(req[http::field::accept_encoding])) {
            const QByteArray zipped = HttpServer::Gzip(body);
            if (!zipped.isEmpty()) {
                body = zipped;
                res->set(http::field::content_encoding, "gzip");
            }
        }
        res->body() = body.toStdString();
        res->keep_alive(req.keep_alive());
        res->prepare_payload();

        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        log_(QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toUtf8() + ' ' + r.method + ' ' +
             RestServer::LoggableTarget(r.target) + ' ' + QByteArray::number(answer.status) + ' ' +
             QByteArray::number(ms, 'f', 1) + " ms");

        http::async_write(stream_, *res,
                          [self = shared_from_this(), res](beast::error_code ec, std::size_t) {
                              self->onWrite(ec, res->need_eof());
                          });
    }

    void onWrite(beast::error_code ec, bool close)
    {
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
    RestServer& rest_;
    const HttpServer::LogFunction& log_;
};

} // namespace

struct HttpServer::Impl
{
    Impl(RestServer& r, LogFunction l) : rest(r), log(std::move(l)), acceptor(ioc) {}

    void accept()
    {
        acceptor.async_accept(net::make_strand(ioc), [this](beast::error_code ec, tcp::socket socket) {
            if (!ec)
                std::make_shared<Connection>(std::move(socket), rest, log)->start();
            if (acceptor.is_open())
                accept();
        });
    }

    RestServer& rest;
    LogFunction log;
    net::io_context ioc;
    tcp::acceptor acceptor;
};

HttpServer::HttpServer(RestServer& rest, LogFunction log) : d(std::make_unique<Impl>(rest, std::move(log))) {}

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
}

void HttpServer::Stop()
{
    net::post(d->ioc, [this] {
        beast::error_code ec;
        d->acceptor.close(ec);
        d->ioc.stop();
    });
}

} // namespace server
