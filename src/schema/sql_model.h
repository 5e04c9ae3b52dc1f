#pragma once
// The model: the twelve tables in model order under the root "root".

#include "schema/records.h"

#include <QByteArray>
#include <vector>

namespace ketrilon {

class TSQLModel
{
public:
    TSQLModel(std::vector<const TSQLRecordInfo*> tables, QByteArray root);

    const QByteArray& Root() const { return root_; }
    const std::vector<const TSQLRecordInfo*>& Tables() const { return tables_; }
    // Index of a table by name ignoring case; -1 when it is not in the model.
    int TableIndex(const QString& name) const;
    const TSQLRecordInfo* Table(const QString& name) const;

private:
    std::vector<const TSQLRecordInfo*> tables_;
    QByteArray root_;
};

// The register's model: AuthGroup, User, MO, Options, Recs, Diagnose, Vrach, Podtv, Naprav,
// LS, LSDoz, RecsLS.
std::unique_ptr<TSQLModel> CreateModel();

} // namespace ketrilon
