#pragma once
// What the list statements of clients have cost, by their shape, so that the statements known
// to be quick (a search by the beginning of a name) are answered at once on the connection's
// thread, while the others (a whole register list) run on the SQL threads.

#include <QByteArray>
#include <QHash>
#include <mutex>

namespace ketrilon::server {

class StatementCosts
{
public:
    // A statement's text with its inline values (":(...):") left out: the searches for two
    // different names have one shape.
    static QByteArray Shape(const QByteArray& sql);

    // How many bytes of a statement's text its inline values take.
    static qsizetype ValueBytes(const QByteArray& sql, const QByteArray& shape) { return sql.size() - shape.size(); }

    // Known to cost less than `quickMs` of processor time the last times it ran, never to have
    // run long, and with inline values no larger than those of its quick runs: the cost of a
    // function call depends on its arguments, so a shape alone proves nothing. A shape never
    // seen is not quick.
    bool IsQuick(const QByteArray& shape, qsizetype valueBytes) const;
    // Known never to have cost `lightMs` of processor time or more, with inline values no larger
    // than those of its runs: a workstation's list or search. An account over its share of the
    // SQL threads keeps the ordinary priority for these only (see FairQueue::Start).
    bool IsLight(const QByteArray& shape, qsizetype valueBytes) const;
    // One run's processor time. The cost kept is an average that gives each run a fifth of its
    // weight; a run of ten times the line or more marks the shape as slow for good, a run of
    // lightMs or more as heavy for good.
    void Record(const QByteArray& shape, qsizetype valueBytes, double ms);

    // The processor time the calling thread has used, in milliseconds.
    static double ThreadCpuMs();

    static constexpr double quickMs = 3.0;
    static constexpr double lightMs = 100.0;
    static constexpr int maxShapes = 4096;

private:
    mutable std::mutex mutex_;
    struct Cost
    {
        double ms = 0;
        qsizetype quickValueBytes = -1; // the largest inline values of a quick run
        qsizetype lightValueBytes = -1; // the largest inline values of any run, while none was heavy
        bool ranLong = false;
        bool ranHeavy = false;
    };
    QHash<QByteArray, Cost> costs_;
};

} // namespace ketrilon::server
