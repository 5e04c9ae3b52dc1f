/*
 * Registers the options declared in the header with the parser, then parses the application's
 * arguments, so that the accessors of StartupOptions have something to answer from.
 */
#include "startup_options.h"

#include <QCoreApplication>

namespace ketrilon::server {

void StartupOptions::Process(const QCoreApplication& app)
{
    parser.setApplicationDescription(QStringLiteral(
        "Register server for the Ketrilon client: the register's tables in one SQLite file,\n"
        "served over HTTP with the framework's REST conventions, sign-in and rights."));
    parser.addHelpOption();
    parser.addVersionOption();
    // the help lists them in this order
    for (const QCommandLineOption* o :
         {&db, &listen, &seed, &resources, &generate, &compact, &addUser, &mo, &role, &group, &displayName,
          &setPassword, &sessionTimeout, &threads, &sqlThreads, &readers, &timeLimit, &answerCap, &bodyCap,
          &connections, &sqlMemory, &statementMemory, &perAddress, &memoryBudget, &perSession, &headerTimeout, &bodyTimeout,
          &batchItems, &sessions, &share, &movedLimit, &backup, &audit, &auditTable, &auditId, &auditSince, &auditAccount})
        parser.addOption(*o);
    // Must follow every addOption, as an option not yet registered counts as unknown and ends the
    // program. --version prints the application version set on QCoreApplication before this call.
    parser.process(app);
}

} // namespace ketrilon::server
