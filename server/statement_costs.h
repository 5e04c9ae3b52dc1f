#pragma once
// What the list statements of clients have cost, by their shape, so that the statements known
// to be quick (a search by the beginning of a name) are answered at once on the connection's
// thread, while the others (a whole register list) run on the SQL threads.

#include <QByteArray>
#include <QHash>
#include <mutex>

namespace server {

class StatementCosts
{
public:
    // A statement's text with its inline values (":(...):") left out: the searches for two
    // different names have one shape.
    static QByteArray Shape(const QByteArray& sql);

    // Known to cost less than `quickMs` of processor time the last times it ran; a shape never
    // seen is not.
    bool IsQuick(const QByteArray& shape) const;
    // One run's processor time. The cost kept is an average that gives each run a fifth of its
    // weight; a run of ten times the line or more replaces it.
    void Record(const QByteArray& shape, double ms);

    // The processor time the calling thread has used, in milliseconds.
    static double ThreadCpuMs();

    static constexpr double quickMs = 3.0;
    static constexpr int maxShapes = 4096;

private:
    mutable std::mutex mutex_;
    QHash<QByteArray, double> costs_;
};

} // namespace server
