/*
 * Keeps an ordered list of table descriptions and finds them by name with a linear search. A
 * table's index is its place in the list, so reordering the list in CreateModel() changes the
 * indexes. The model stores bare pointers to the static Info() objects and never deletes them.
 */
#include "schema/sql_model.h"

namespace ketrilon {

TSQLModel::TSQLModel(std::vector<const TSQLRecordInfo*> tables, QByteArray root)
    : tables_(std::move(tables)), root_(std::move(root))
{
}

int TSQLModel::TableIndex(const QString& name) const
{
    for (size_t i = 0; i < tables_.size(); ++i)
        if (tables_[i]->tableName.compare(name, Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}

// Gives null for an unknown name, so check before use.
const TSQLRecordInfo* TSQLModel::Table(const QString& name) const
{
    const int i = TableIndex(name);
    return i < 0 ? nullptr : tables_[size_t(i)];
}

std::unique_ptr<TSQLModel> CreateModel()
{
    return std::make_unique<TSQLModel>(
        std::vector<const TSQLRecordInfo*>{
            &TSQLAuthGroup::Info(), &TSQLUser::Info(), &TSQLMO::Info(), &TSQLOptions::Info(),
            &TSQLRecs::Info(), &TSQLDiagnose::Info(), &TSQLVrach::Info(), &TSQLPodtv::Info(),
            &TSQLNaprav::Info(), &TSQLLS::Info(), &TSQLLSDoz::Info(), &TSQLRecsLS::Info()},
        QByteArrayLiteral("root"));
}

} // namespace ketrilon
