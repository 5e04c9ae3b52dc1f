// libFuzzer targets for the workbook layer: whatever bytes come in, opening gives a workbook or
// an error, never a crash, and a workbook that opened and was changed saves into a file that
// opens again. FUZZ_STREAM mutates the workbook stream inside a valid compound file, which
// reaches the record parsers far more often than mutating whole files.
#include "platform/xls/compound_file.h"
#include "platform/xls/workbook.h"

#include <QByteArray>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
#ifdef FUZZ_STREAM
    xls::CompoundFile cf;
    cf.setStream(QStringLiteral("Workbook"), bytes);
    bytes = cf.write();
#endif
    xls::XlsWorkbook book;
    if (!book.load(bytes))
        return 0;
    xls::XlsSheet* s = book.firstWorksheet();
    for (int r = 1; r < 40; ++r)
        s->setText(r, 2, QStringLiteral("значение %1").arg(r));
    s->setWrapText(2, 2, true);
    s->setBold(2, 2, true);
    s->setFillColor(3, 3, 0x123456);
    s->setFormula(4, 4, QStringLiteral("=SUM(A1:D3)"));
    s->setColumnHidden(2, true);
    xls::XlsWorkbook again;
    if (!again.load(book.toBytes()))
        __builtin_trap();
    (void)again.firstWorksheet()->value(2, 2);
    return 0;
}
