#pragma once
// The import batch of the captures: three histology confirmations added and one renamed. The
// batch's body is checked by the records' tests and its exchange by the transport's.

#include "client/rest_client.h"
#include "schema/records.h"

namespace ketrilon {

// Puts the batch's four commands into `batch`; the renamed record, for a batch of its own.
inline TSQLPodtv FillSampleImportBatch(TSQLRestBatch& batch)
{
    for (const char* name : {"импорт 1", "импорт 2", "импорт 3"}) {
        TSQLPodtv p;
        p.Name = QString::fromUtf8(name);
        batch.Add(p);
    }
    TSQLPodtv renamed;
    renamed.ID = 1;
    renamed.Name = QString::fromUtf8("гистологически (уточнено)");
    batch.Update(renamed);
    return renamed;
}

} // namespace ketrilon
