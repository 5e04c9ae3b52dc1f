/*
 * Runs the administrator's commands from a console, without the program's window, and turns each
 * outcome into a process status. RunCommandLine parses the arguments, settles on exactly one
 * command, obtains the password and opens the log before a run function contacts the server. The
 * run function connects with the service account first; the work itself is done as the
 * administrator. Import and version publishing open and close that administrator session here,
 * while the other three commands hand the password to the function that does the work. One Session
 * object carries the connection through a run, and each asynchronous call is waited for before the
 * next step begins.
 */
#include "app/command_line.h"

#include "admin/admin_texts.h"
#include "admin/doctors.h"
#include "admin/import.h"
#include "admin/maintenance.h"
#include "app/blocking.h"
#include "app/connect.h"
#include "client/connection.h"
#include "client/session.h"
#include "client/support_log.h"
#include "platform/os/console.h"
#include "register/grid_rules.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace ketrilon {

namespace {

// These numbers are the process status that scripts see, and CommandLineHelp spells them out.
// ImportExitCode's result is compared with NotDone and returned as it is, so its numbers have to
// agree with these.
enum Exit { Done = 0, NotDone = 1, LinesRefused = 2 };

void out(const QString& text) { os::WriteConsole(text); }
void err(const QString& text) { os::WriteConsole(text, true); }

// The first name of an option is also the key by which RunCommandLine picks the run function. A
// new command therefore has to be added to all(), to commands() and to that chain of comparisons.
struct Modes
{
    QCommandLineOption import{QStringLiteral("import")};
    QCommandLineOption publish{QStringLiteral("publish-version")};
    QCommandLineOption seedDoctors{QStringLiteral("seed-doctors")};
    QCommandLineOption convert{QStringLiteral("convert-doctor-positions")};
    QCommandLineOption corrections{QStringLiteral("apply-data-corrections")};
    // A non-empty value name is what makes the parser expect a value after the option; options
    // built from a name alone are plain switches.
    QCommandLineOption data{QStringLiteral("data"), QString(), QStringLiteral("DIR")};
    QCommandLineOption yes{QStringLiteral("yes")};
    QCommandLineOption force{QStringLiteral("force")};
    QCommandLineOption passwordFile{QStringLiteral("admin-password-file"), QString(), QStringLiteral("FILE")};
    QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")}};

    QList<QCommandLineOption> all() const
    {
        return {import, publish, seedDoctors, convert, corrections, data, yes, force, passwordFile, help};
    }
    // Just the options that name a command; data, yes, force and passwordFile modify one and do
    // not count as a choice.
    QList<QCommandLineOption> commands() const { return {import, publish, seedDoctors, convert, corrections}; }
};

// Prints a command's report (to standard error when it was not done) and gives the status.
int finish(const QString& report, bool done, bool linesRefused)
{
    // Not being done outweighs refused lines: a report with an error and refused lines gives 1,
    // not 2. Status 2 means that the command ran but left something out.
    if (!done) {
        err(report);
        return NotDone;
    }
    out(report);
    return linesRefused ? LinesRefused : Done;
}

QString serverText(const Session& session)
{
    return QStringLiteral("%1:%2").arg(session.ServerHost, session.ServerPort);
}

// Connects; false (with the reason on standard error) when the server does not answer or the
// service account cannot sign in.
bool connect(Session& session, int mode, BootstrapOutcome& bootstrap)
{
    // The sign-in result is looked at only after ConnectServer succeeds, so an unreachable server
    // is reported as such and not as a failed login.
    if (!ConnectServer(session, mode, &bootstrap)) {
        err(QStringLiteral("Сервер %1 не отвечает (адрес берётся из config.xml в текущей папке).\n").arg(serverText(session)));
        return false;
    }
    if (!bootstrap.signedIn) {
        err(QStringLiteral("Вход под служебной учётной записью %1 на сервере %2 не удался: %3.\n")
                .arg(ServiceLogin, serverText(session), FailureText(bootstrap.signIn)));
        return false;
    }
    return true;
}

// The maintenance commands run after an ordinary connection, with the long time-outs of the
// import for their own sessions.
bool connectForMaintenance(Session& session)
{
    BootstrapOutcome bootstrap;
    if (!connect(session, 0, bootstrap))
        return false;
    // Replaces the time-outs of the ordinary connection made with mode 0; session.Client is
    // touched only once connect has succeeded.
    session.Client->SetTimeouts(TimeoutsForMode(1));
    return true;
}

QString dataFolder(const Session& session, const QString& option)
{
    // An empty option means that --data was not given, since RunCommandLine passes on an absolute
    // path otherwise.
    return option.isEmpty() ? session.DataPath : option;
}

// Asks at the console; true when the administrator types ДА (or yes).
bool confirmed(const QString& warning)
{
    out(warning + QStringLiteral("\nВведите ДА, чтобы продолжить: "));
    const QString answer = os::ReadConsoleLine().trimmed();
    out(QStringLiteral("\n"));
    // Blanks around the answer and its case do not matter, so " да " is accepted. Anything else,
    // an empty line included, counts as a refusal.
    return answer.compare(QStringLiteral("ДА"), Qt::CaseInsensitive) == 0 ||
           answer.compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0;
}

// The administrator's password of this run: the first line of the file named by
// --admin-password-file, else typed at the terminal (not echoed) or the first line of piped
// input. Never an argument (others see those in the process list), never stored.
bool readAdminPassword(const QCommandLineParser& parser, const QCommandLineOption& fileOption, QString* password)
{
    if (parser.isSet(fileOption)) {
        QFile f(parser.value(fileOption));
        if (!f.open(QIODevice::ReadOnly)) {
            err(QStringLiteral("Файл пароля %1 не прочитан: %2.\n").arg(f.fileName(), f.errorString()));
            return false;
        }
        // Reads at most 4096 bytes of the line. Only line-end characters are removed, so blanks at
        // either end stay part of the password, and files with LF or CRLF endings give the same
        // result.
        const QByteArray line = f.readLine(4096);
        *password = QString::fromUtf8(line).remove(QLatin1Char('\n')).remove(QLatin1Char('\r'));
    } else {
        *password = os::ReadSecretLine(QStringLiteral("Пароль администратора %1: ").arg(AdminLogin));
    }
    // Covers both sources: an empty first line in the file stops the command just as an empty
    // entry at the terminal does, before any connection is made.
    if (password->isEmpty()) {
        err(QStringLiteral("Пароль администратора %1 не введён: команда не выполнена.\n").arg(AdminLogin));
        return false;
    }
    return true;
}

// The administrator's session of a command; null (with the reason on standard error) when
// the sign-in failed.
std::unique_ptr<TSQLRestClient> adminSession(const Session& session, const QString& password)
{
    // The password is used for this sign-in only; the caller gets ownership of the client and must
    // test it for null before use.
    ServiceSession admin = WaitFor(OpenAdminSession(session, password));
    if (!admin.client)
        err(QStringLiteral("Вход под учётной записью %1 на сервере %2 не удался: %3.\n")
                .arg(AdminLogin, serverText(session), FailureText(admin.response)));
    // The client is a member of a local object, so it has to be moved out explicitly; after a
    // failed sign-in this hands back the null pointer.
    return std::move(admin.client);
}

int runImport(Session& session, const QString& dataOption, bool yes, const QString& password)
{
    QList<ImportReport> reports;
    QString folder;
    // Handed to ImportDataFolder as its way to ask about new administrators; returning false means
    // that the person at the console did not agree.
    const AdminConfirmation confirmAdmins = [yes](const QStringList& logins) {
        const QString warning = QStringLiteral("Импорт добавит администраторов регистра: %1.")
                                    .arg(logins.join(QStringLiteral(", ")));
        // With --yes the logins are still printed, so the output shows which administrators were
        // agreed to without a question.
        if (yes) {
            out(warning + QStringLiteral(" (подтверждено параметром --yes)\n"));
            return true;
        }
        return confirmed(warning);
    };
    if (!connectForMaintenance(session))
        return NotDone;
    const std::unique_ptr<TSQLRestClient> admin = adminSession(session, password);
    if (!admin)
        return NotDone;
    folder = dataFolder(session, dataOption);
    out(QStringLiteral("Импорт из %1 на сервер %2\n").arg(QDir::toNativeSeparators(folder), serverText(session)));
    reports = WaitFor(ImportDataFolder(*admin, folder, confirmAdmins));
    // Closed whatever the reports say, and before they are printed. The client has to outlive both
    // waits, which the local unique_ptr ensures.
    WaitFor(admin->SessionClose());
    for (const ImportReport& r : reports)
        out(FormatImportReport(r));
    // One status for the whole run, worked out from the reports of all files; the extra message
    // follows only when that status is NotDone.
    const int code = ImportExitCode(reports);
    if (code == NotDone)
        err(QStringLiteral("Импорт не завершён: не все файлы импортированы.\n"));
    return code;
}

int runPublishVersion(Session& session, bool force, const QString& password)
{
    if (!connectForMaintenance(session))
        return NotDone;
    const std::unique_ptr<TSQLRestClient> admin = adminSession(session, password);
    if (!admin)
        return NotDone;
    const PublishResult published = WaitFor(PublishVersion(*admin, ClientVersion, force));
    WaitFor(admin->SessionClose());
    // A refusal is tested before ok() because it has its own explanation, naming both versions and
    // the --force switch; other failures are described from the server's response.
    if (published.refused) {
        err(QStringLiteral("Версия %1 не опубликована: на сервере %2 опубликована более новая версия %3, и рабочие "
                           "места старше неё не были бы предупреждены. Чтобы всё же понизить её: --force.\n")
                .arg(published.published, serverText(session), published.stored));
        return NotDone;
    }
    if (!published.ok()) {
        err(QStringLiteral("Версия не опубликована: %1.\n").arg(FailureText(published.result.response)));
        return NotDone;
    }
    // The part in brackets naming the previous version is dropped when the server had none stored.
    out(QStringLiteral("Версия %1 опубликована на сервере %2%3.\n")
            .arg(published.published, serverText(session),
                 published.stored.isEmpty() ? QString() : QStringLiteral(" (была %1)").arg(published.stored)));
    return Done;
}

int runSeedDoctors(Session& session, const QString& dataOption, const QString& password)
{
    if (!connectForMaintenance(session))
        return NotDone;
    const QString path = QDir(dataFolder(session, dataOption)).filePath(DoctorsFileName);
    // SeedDoctors receives the password and not a client, so no administrator session is opened or
    // closed here. Its single report goes through the same status rule as an import, as a list of
    // one.
    const ImportReport report = WaitFor(SeedDoctors(session, path, password));
    out(FormatImportReport(report));
    return ImportExitCode({report});
}

int runConvert(Session& session, bool yes, const QString& password)
{
    // The question comes before the connection, so declining leaves the server uncontacted.
    // Declining gives status 1, which lets a script tell it from a finished conversion.
    if (!yes && !confirmed(ConvertDoctorPositionsWarning)) {
        out(QStringLiteral("Отменено: ничего не изменено.\n"));
        return NotDone;
    }
    if (!connectForMaintenance(session))
        return NotDone;
    const ConversionReport report = WaitFor(ConvertDoctorPositions(session, DispensaryMOId, password));
    // done() is false for an earlier conversion as well as for an error, so a repeated run prints
    // its report to standard error and ends with 1. If it is done but refusedRecords holds
    // entries, the status is 2.
    return finish(FormatConversionReport(report), report.done(), !report.refusedRecords.isEmpty());
}

int runCorrections(Session& session, const QString& dataOption, const QString& password)
{
    if (!connectForMaintenance(session))
        return NotDone;
    const QString path = QDir(dataFolder(session, dataOption)).filePath(CorrectionsFileName);
    const CorrectionsReport report = WaitFor(ApplyDataCorrections(session, path, password));
    // For example, nine corrections applied and one refused, with no error set, end with 2; an
    // error that kept all of them from running ends with 1.
    return finish(FormatCorrectionsReport(report), report.done(), !report.refused.isEmpty());
}

} // namespace

// Works on the raw arguments, skipping the program name. Any argument starting with "--" counts,
// known or not, so a mistyped command is still recognised as command-line use and RunCommandLine
// can report it; of the short forms only -h counts.
bool IsCommandLineMode(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (QByteArray(argv[i]).startsWith("--") || QByteArray(argv[i]) == "-h")
            return true;
    return false;
}

QString CommandLineHelp()
{
    // The option names, file names and status numbers are written out by hand here, so a change to
    // Modes or Exit has to be repeated in this text.
    return QStringLiteral(
        "Кетрилон: команды администратора, без окна программы.\n"
        "\n"
        "  ketrilon --import [--data ПАПКА] [--yes]\n"
        "      Импорт пользователей и справочников из файлов папки data программы (или ПАПКИ)\n"
        "      по порядку: logins.csv, MO.csv, MKB10.csv, ls.csv, doz.csv, podtv.csv, naprav.csv.\n"
        "      По каждому файлу печатает, сколько строк прочитано, добавлено, обновлено,\n"
        "      оставлено без изменений и отклонено, с номером и причиной каждой отклонённой\n"
        "      строки (заголовок файла - строка 1). Учётная запись, которая уже есть с теми же\n"
        "      данными, - без изменений. Если файл добавляет администраторов, называет их и\n"
        "      спрашивает подтверждение; --yes - не спрашивать.\n"
        "  ketrilon --publish-version [--force]\n"
        "      Публикует на сервере версию этой программы (параметр version); рабочие места\n"
        "      более старых версий получат предупреждение. Более новую опубликованную версию\n"
        "      не понижает; --force - понизить всё же.\n"
        "  ketrilon --seed-doctors [--data ПАПКА]\n"
        "      Добавляет в справочник врачей тех врачей файла vrach.csv, которых в нём нет.\n"
        "  ketrilon --convert-doctor-positions [--yes]\n"
        "      Переводит ссылки на врачей в записях регистра из номеров в списке врачей МО\n"
        "      в идентификаторы врачей, под учётной записью Admin. Выполняется один раз:\n"
        "      повторный запуск отклоняется. Спрашивает подтверждение; --yes - не спрашивать.\n"
        "  ketrilon --apply-data-corrections [--data ПАПКА]\n"
        "      Выполняет по порядку исправления данных из файла corrections.csv.\n"
        "  ketrilon --help\n"
        "      Эта справка.\n"
        "\n"
        "Каждая команда выполняется под учётной записью администратора Admin и спрашивает её\n"
        "пароль (ввод не отображается); из канала - первая строка ввода.\n"
        "  --admin-password-file ФАЙЛ\n"
        "      Взять пароль из первой строки ФАЙЛА (для сценариев; доступ к файлу - только\n"
        "      администратору). Пароль нигде не сохраняется.\n"
        "\n"
        "Адрес сервера берётся из config.xml в текущей папке; пароль служебной учётной записи\n"
        "АДМИН - из настроек (KETRILON_SERVICE_PASSWORD или ketrilon.ini; см. README).\n"
        "\n"
        "Код завершения: 0 - выполнено; 1 - не выполнено (сервер не отвечает, вход не удался,\n"
        "файл не импортирован, команда отклонена, неверные параметры); 2 - выполнено, но часть\n"
        "строк отклонена.\n");
}

// Expects the program name as the first argument, which the parser skips. The checks run from
// cheapest to most intrusive: syntax, help, choice of command, folder, password, and only then the
// log and the server.
int RunCommandLine(const QStringList& arguments)
{
    os::PrepareConsole();
    const Modes modes;
    QCommandLineParser parser;
    parser.addOptions(modes.all());
    // parse() reports a failure to the caller, whereas process() would print its own message and
    // end the program, bypassing the texts and the status used here.
    if (!parser.parse(arguments)) {
        const QStringList unknown = parser.unknownOptionNames();
        err((unknown.isEmpty() ? QStringLiteral("Неверные параметры: ") + parser.errorText()
                               : QStringLiteral("Неизвестный параметр: ") + unknown.join(QStringLiteral(", "))) +
            QStringLiteral("\nСправка: ketrilon --help\n"));
        return NotDone;
    }
    // Handled before the choice of a command, so --help together with a command prints the help
    // and runs nothing.
    if (parser.isSet(modes.help)) {
        out(CommandLineHelp());
        return Done;
    }
    QList<QCommandLineOption> chosen;
    for (const QCommandLineOption& o : modes.commands())
        if (parser.isSet(o))
            chosen << o;
    // No command, two commands such as --import --publish-version, or a stray word without dashes
    // all end here with 1. Repeating the same command counts once, as isSet only tells whether it
    // is present.
    if (chosen.size() != 1 || !parser.positionalArguments().isEmpty()) {
        err(QStringLiteral("Укажите одну команду.\nСправка: ketrilon --help\n"));
        return NotDone;
    }
    QString data;
    if (parser.isSet(modes.data)) {
        // Made absolute against the current folder. The check below also turns down a path that
        // names a file, and does so before the password is asked for.
        data = QFileInfo(parser.value(modes.data)).absoluteFilePath();
        if (!QFileInfo(data).isDir()) {
            err(QStringLiteral("Папка %1 не найдена.\n").arg(QDir::toNativeSeparators(data)));
            return NotDone;
        }
    }

    QString password;
    if (!readAdminPassword(parser, modes.passwordFile, &password))
        return NotDone;

    SupportLog::Open(QDir::current().filePath(QStringLiteral("ketrilon.log")));
    const QString command = chosen.first().names().first();
    // Only the command's name is logged, not its arguments or the password.
    SupportLog::Write(QStringLiteral("command line: --%1").arg(command));
    Session session;
    // Stays NotDone if no branch below matches, so a command missing from the chain cannot end as
    // a success.
    int code = NotDone;
    if (command == modes.import.names().first())
        code = runImport(session, data, parser.isSet(modes.yes), password);
    else if (command == modes.publish.names().first())
        code = runPublishVersion(session, parser.isSet(modes.force), password);
    else if (command == modes.seedDoctors.names().first())
        code = runSeedDoctors(session, data, password);
    else if (command == modes.convert.names().first())
        code = runConvert(session, parser.isSet(modes.yes), password);
    else if (command == modes.corrections.names().first())
        code = runCorrections(session, data, password);
    SupportLog::Write(QStringLiteral("command line: --%1 ended with %2").arg(command).arg(code));
    return code;
}

} // namespace ketrilon
