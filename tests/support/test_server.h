#pragma once
// The register server an integration test talks to: by default a ketrilon-server started on a
// free loopback port with a fresh database, a service account (in the narrow Service group, as
// a deployment has it) and an administrator; with KETRILON_TEST_SERVER (host:port),
// KETRILON_TEST_SERVICE_PASSWORD, KETRILON_TEST_ADMIN_PASSWORD (of the administrator "Admin"),
// KETRILON_TEST_MO_LOGIN and KETRILON_TEST_MO_PASSWORD set, any other server that speaks the
// protocol.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#ifndef KETRILON_SERVER_EXE
#error "KETRILON_SERVER_EXE must name the ketrilon-server executable"
#endif

namespace ketrilon {

class TestServer
{
public:
    QString host;
    QString port;
    QString serviceLogin = QString::fromUtf8("АДМИН");
    QString servicePassword;
    // the framework's administrator: builds the fixtures (writes what the service account may
    // not) and runs the administrator's commands, which sign in by this name
    const QString adminLogin = QStringLiteral("Admin");
    QString adminPassword;
    QString moLogin;    // set for an external server; created by the test otherwise
    QString moPassword;

    ~TestServer() { stop(); }

    static bool external() { return !qEnvironmentVariableIsEmpty("KETRILON_TEST_SERVER"); }

    // Starts our own server (extra arguments go to it) with a service account and an
    // administrator of random passwords, or takes the external one.
    bool start(const QStringList& extraArgs = {}, QString* error = nullptr,
               bool createServiceAccount = true)
    {
        if (external()) {
            const QString hp = qEnvironmentVariable("KETRILON_TEST_SERVER");
            const int colon = hp.lastIndexOf(QLatin1Char(':'));
            host = hp.left(colon);
            port = hp.mid(colon + 1);
            servicePassword = qEnvironmentVariable("KETRILON_TEST_SERVICE_PASSWORD");
            adminPassword = qEnvironmentVariable("KETRILON_TEST_ADMIN_PASSWORD");
            moLogin = qEnvironmentVariable("KETRILON_TEST_MO_LOGIN");
            moPassword = qEnvironmentVariable("KETRILON_TEST_MO_PASSWORD");
            return true;
        }
        dir_ = std::make_unique<QTemporaryDir>();
        dbPath_ = dir_->filePath(QStringLiteral("register.db"));
        servicePassword = QStringLiteral("svc-") + QString::number(QRandomGenerator::global()->generate(), 16);
        adminPassword = QStringLiteral("adm-") + QString::number(QRandomGenerator::global()->generate(), 16);
        if (createServiceAccount &&
            (!runCommand({QStringLiteral("--add-user"), serviceLogin, QStringLiteral("--mo"), QStringLiteral("15"),
                          QStringLiteral("--role"), QStringLiteral("2"), QStringLiteral("--group"), QStringLiteral("Service")},
                         servicePassword + QLatin1Char('\n'), error) ||
             !runCommand({QStringLiteral("--add-user"), adminLogin, QStringLiteral("--role"), QStringLiteral("2")},
                         adminPassword + QLatin1Char('\n'), error)))
            return false;
        return launch(extraArgs, error);
    }

    // The database file of a server of our own (empty for an external one).
    QString dbPath() const { return dbPath_; }

    // Runs ketrilon-server once on this database (account commands, seeding).
    bool runCommand(const QStringList& args, const QString& input = QString(), QString* error = nullptr)
    {
        QProcess p;
        p.start(QStringLiteral(KETRILON_SERVER_EXE), QStringList{QStringLiteral("--db"), dbPath_} + args);
        if (!p.waitForStarted(10000))
            return fail(error, QStringLiteral("cannot start ketrilon-server"));
        p.write(input.toUtf8());
        p.closeWriteChannel();
        if (!p.waitForFinished(120000) || p.exitCode() != 0)
            return fail(error, QString::fromUtf8(p.readAllStandardError()));
        return true;
    }

    void stop()
    {
        if (process_) {
            process_->terminate();
            if (!process_->waitForFinished(5000))
                process_->kill();
            process_.reset();
        }
    }

    // Ends our server at once (SIGKILL on Unix), as a crash or a power cut of the process would.
    void kill()
    {
        if (process_) {
            process_->kill();
            process_->waitForFinished(5000);
            process_.reset();
        }
    }

    // Starts our server again on the same database (after stop() or kill()).
    bool restart(const QStringList& extraArgs = {}, QString* error = nullptr)
    {
        stop();
        return launch(extraArgs, error);
    }

    // Starts a server on another database file (e.g. a backup), with this one's accounts.
    bool startOn(const QString& dbPath, const QStringList& extraArgs = {}, QString* error = nullptr)
    {
        dbPath_ = dbPath;
        return launch(extraArgs, error);
    }

    QString databasePath() const { return dbPath_; }
    // The peak resident memory of our server's process in KB (Linux); -1 where unknown.
    qint64 peakMemoryKb() const
    {
        if (!process_)
            return -1;
        QFile status(QStringLiteral("/proc/%1/status").arg(process_->processId()));
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("VmHWM:"))
                return line.mid(6).trimmed().split(' ').value(0).toLongLong();
        return -1;
    }

private:
    bool launch(const QStringList& extraArgs, QString* error)
    {
        process_ = std::make_unique<QProcess>();
        process_->setProcessChannelMode(QProcess::SeparateChannels);
        process_->start(QStringLiteral(KETRILON_SERVER_EXE),
                        QStringList{QStringLiteral("--db"), dbPath_, QStringLiteral("--listen"),
                                    QStringLiteral("127.0.0.1:0")} + extraArgs);
        if (!process_->waitForStarted(10000))
            return fail(error, QStringLiteral("cannot start ketrilon-server"));
        static const QRegularExpression listening(QStringLiteral("listening on ([0-9.]+):(\\d+)"));
        QByteArray out;
        while (process_->state() == QProcess::Running && !out.contains('\n')) {
            process_->waitForReadyRead(10000);
            out += process_->readAllStandardOutput();
        }
        const QRegularExpressionMatch m = listening.match(QString::fromUtf8(out));
        if (!m.hasMatch())
            return fail(error, QStringLiteral("ketrilon-server did not start: ") +
                                   QString::fromUtf8(process_->readAllStandardError()));
        host = m.captured(1);
        port = m.captured(2);
        return true;
    }

    static bool fail(QString* error, const QString& text)
    {
        if (error)
            *error = text;
        return false;
    }

    std::unique_ptr<QTemporaryDir> dir_;
    QString dbPath_;
    std::unique_ptr<QProcess> process_;
};

} // namespace ketrilon
