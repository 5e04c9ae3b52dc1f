// Grid rows to records: the row's ID, read as a 64-bit integer, fetched from the server.
#include "client/app_state.h"
#include "schema/records.h"

namespace {

// The ID of a data row; 0 when the row or the id column is missing or the text is no number.
TID rowId(const TSQLTable* table, int row)
{
    if (!table)
        return 0;
    const int col = table->FieldIndexID();
    if (col < 0 || row < 1 || row > table->RowCount())
        return 0;
    bool ok = false;
    const qint64 id = table->GetUtf8(row, col).toLongLong(&ok);
    return ok ? id : 0;
}

template <class R>
std::unique_ptr<R> fetch(const TSQLTable* table, int row)
{
    const TID id = rowId(table, row);
    if (id == 0)
        return nullptr;
    auto rec = std::make_unique<R>();
    if (Client)
        Client->Retrieve(id, *rec);
    return rec;
}

} // namespace

std::unique_ptr<TSQLRecs> TSQLRecs::GetCurrent(int row)
{
    return fetch<TSQLRecs>(ListTable.get(), row);
}

std::unique_ptr<TSQLRecsLS> TSQLRecsLS::GetCurrent(bool nazn, int row)
{
    return fetch<TSQLRecsLS>(nazn ? NaznTable.get() : VipisTable.get(), row);
}
