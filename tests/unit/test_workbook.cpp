// The .xls workbook layer against templates written by other programs (python3-xlwt and
// LibreOffice): cells and formats written, everything else kept, the result read back by
// independent readers (python3-xlrd, and LibreOffice where installed), large sheets, formulas
// with stored results, palette colours, and files that are not workbooks.
#include "platform/xls/biff_reader.h"
#include "platform/xls/compound_file.h"
#include "platform/xls/workbook.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include "xls_reader.h"

using namespace ketrilon;

namespace {

// Opens .xls fixtures, edits them through XlsWorkbook and XlsSheet, saves them and checks the
// result from several sides. Cell contents and formats are compared through the JSON dump of a
// separate reader, stream positions through checkPositions, and some values by opening the file
// again with the same layer. Sheet calls count rows and columns from 1 while the dump counts from
// 0, and cellOf translates between them. Damaged inputs are made from a good fixture by changing
// bytes of its workbook stream. The tests share one temporary folder and write under different
// file names there.
QString fixturePath(const QString& name) { return QStringLiteral(KETRILON_FIXTURES "/") + name; }

// Returns an empty array when the fixture cannot be opened; the caller gets no other sign.
QByteArray fixtureBytes(const QString& name)
{
    QFile f(fixturePath(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The independent reader's view of a file (tests/support/xls_dump.py).
QJsonObject dump(const QString& path)
{
    return XlsDump(path);
}

// The index counts from 0. Beyond the last sheet the result is an empty object.
QJsonObject sheetOf(const QJsonObject& d, int index) { return d["sheets"].toArray().at(index).toObject(); }
// The dump keys cells as "row,column" from 0, so row 3, column 2 is "2,1". A cell the file does
// not hold gives an empty object, whose number reads as 0; test isEmpty() where the difference
// matters.
QJsonObject cellOf(const QJsonObject& sheet, int row, int column) // 1-based
{
    return sheet["cells"].toObject()[QStringLiteral("%1,%2").arg(row - 1).arg(column - 1)].toObject();
}

// The type codes that xlrd reports. XlBlank is a cell that exists with a format but no value,
// unlike a cell missing from the dump.
enum XlrdType { XlText = 1, XlNumber = 2, XlError = 5, XlBlank = 6 };

// A text that needs more than one CONTINUE record when it is stored.
QString longText(int n)
{
    QString t;
    while (t.size() < n)
        t += QString::fromUtf8("Пациент направлен в онкологический диспансер; ");
    // Cuts to exactly n characters after whole phrases were added. Cyrillic takes two bytes a
    // character in the file, so 9000 characters need 18,000 bytes.
    return t.left(n);
}

// Numbers in the file are little-endian. The bounds are not checked here, so the caller must know
// that the bytes exist.
quint16 at16(const QByteArray& b, qint64 at) { return qFromLittleEndian<quint16>(b.constData() + at); }
quint32 at32(const QByteArray& b, qint64 at) { return qFromLittleEndian<quint32>(b.constData() + at); }

// What Excel finds through positions stored in the stream, which python3-xlrd never reads:
// every sheet's BOF where BOUNDSHEET says, INDEX pointing at DBCELL records, DBCELL at the
// rows and the first cell of each row, EXTSST at the strings' starts. Empty when all agree.
QString checkPositions(const QByteArray& file)
{
    xls::CompoundFile cf;
    if (!cf.read(file, nullptr))
        return "no compound file";
    const QByteArray wb = cf.stream("Workbook");
    std::vector<xls::BiffRecord> records;
    if (!xls::ReadBiffRecords(wb, records, nullptr))
        return "records run past the stream";
    // Maps the start of a record to its type. A stored position is right when it hits such a start
    // exactly; one that lands inside a record is not in the map.
    std::map<qint64, quint16> typeAt;
    for (const xls::BiffRecord& r : records)
        typeAt[r.offset] = r.type;
    xls::BiffReader reader;
    QString error;
    // The strings read here are needed further down, to compare the EXTSST entries with the real
    // texts.
    if (!reader.read(wb, &error))
        return error;
    // The count test comes first because operator[] would add an entry for an unknown position.
    auto isType = [&](qint64 at, quint16 type) { return typeAt.count(at) && typeAt[at] == type; };
    for (const xls::BiffRecord& r : records) {
        // A BOUNDSHEET record begins with the position of its sheet's BOF, counted from the start
        // of the stream.
        if (r.type == 0x0085 && !isType(at32(r.data, 0), 0x0809))
            return "a BOUNDSHEET misses its BOF";
        if (r.type == 0x020B) {
            // The position of DEFCOLWIDTH sits at byte 12 of INDEX; 0 means that none is given.
            if (at32(r.data, 12) && !isType(at32(r.data, 12), 0x0055))
                return "INDEX misses DEFCOLWIDTH";
            // From byte 16 on, INDEX lists one four-byte DBCELL position per row block. The
            // message turns k into an entry number from 0: k = 16 gives 16 / 4 - 4 = 0.
            for (int k = 16; k + 4 <= r.data.size(); k += 4) {
                const qint64 db = at32(r.data, k);
                if (!isType(db, 0x00D7))
                    return QStringLiteral("INDEX entry %1 misses its DBCELL").arg(k / 4 - 4);
                // Skips the four-byte record header and takes as many bytes as the length field at
                // db + 2 says.
                const QByteArray d = wb.mid(int(db) + 4, at16(wb, db + 2));
                // DBCELL stores a distance back to the first ROW of its block, so it is
                // subtracted.
                const qint64 firstRow = db - at32(d, 0);
                if (!isType(firstRow, 0x0208))
                    return "DBCELL misses its first ROW";
                // A ROW record takes 20 bytes, 4 of header and 16 of data. The first cell offset
                // counts from the end of the block's first ROW, not from its start.
                qint64 cell = firstRow + 20;
                qint64 rowAt = firstRow;
                for (int j = 4; j + 2 <= d.size(); j += 2, rowAt += 20) {
                    // Offsets add up, each counting from the previous row's first cell. With the
                    // first ROW at 1000 and offsets 40 and 60, the cells are at 1020 + 40 = 1060
                    // and 1060 + 60 = 1120.
                    cell += at16(d, j);
                    if (!isType(rowAt, 0x0208))
                        return "a row block has fewer ROW records than DBCELL entries";
                    // The ROW data holds the row number, the first column and the column after the
                    // last. Both columns at 0 mean a row without cells, and then there is no cell
                    // to compare.
                    const bool hasCells = at16(wb, rowAt + 4 + 4) != 0 || at16(wb, rowAt + 4 + 2) != 0;
                    // A cell record also starts its data with the row number, so equal numbers
                    // show that the offset led to a cell of this row.
                    if (hasCells && (typeAt.count(cell) == 0 || at16(wb, cell + 4) != at16(wb, rowAt + 4)))
                        return QStringLiteral("DBCELL misses the first cell of row %1").arg(at16(wb, rowAt + 4));
                }
            }
        }
        // EXTSST gives the number of strings per bucket, then eight bytes per bucket: the position
        // in the stream and the offset inside the record that holds the string.
        if (r.type == 0x00FF) {
            const int perBucket = at16(r.data, 0);
            for (int k = 2, bucket = 0; k + 8 <= r.data.size(); k += 8, ++bucket) {
                const qint64 ib = at32(r.data, k);
                // Position minus offset must be the start of a record, either SST itself or a
                // CONTINUE that carries on its strings.
                const qint64 recordStart = ib - at16(r.data, k + 4);
                if (!isType(recordStart, 0x00FC) && !isType(recordStart, 0x003C))
                    return "EXTSST misses a record";
                // A stored string starts with its character count, which is compared with the
                // first string of the bucket. With 8 strings per bucket, bucket 3 starts at string
                // 24.
                if (at16(wb, ib) != reader.sharedStrings().value(bucket * perBucket).size())
                    return QStringLiteral("EXTSST bucket %1 misses its string").arg(bucket);
            }
        }
    }
    return QString();
}

} // namespace

class TestWorkbook : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void roundTripKeepsTheTemplate_data();
    void roundTripKeepsTheTemplate();
    void largeSheet();
    void finishedRowsSaveAsWhole_data();
    void finishedRowsSaveAsWhole();
    void finishedRowsAreClosed();
    void formulas();
    void paletteColours();
    void libreOfficeReadsWhatWeWrite();
    void savingReplacesAndFailsCleanly();
    void malformed_data();
    void malformed();
    void shippedTemplates();
    void otherSheetsKeepTheirPositions();

private:
    // Holds the files that the tests save and is deleted with the test object, so no output stays
    // behind.
    QTemporaryDir dir_;
};

void TestWorkbook::initTestCase()
{
    QVERIFY(dir_.isValid());
    // Skipping in initTestCase skips the whole class, so the tests after it can count on a working
    // dump.
    if (!haveXlrd())
        QSKIP("python3-xlrd is not installed (scripts/install-deps installs it): the independent reader is missing");
}

void TestWorkbook::roundTripKeepsTheTemplate_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::newRow("written by xlwt") << QStringLiteral("xlwt_template.xls");
    QTest::newRow("written by LibreOffice") << QStringLiteral("libreoffice_template.xls");
}

// Expected values are taken from the template as opened, not from fixed row numbers, so both
// fixtures go through the same steps.
void TestWorkbook::roundTripKeepsTheTemplate()
{
    QFETCH(QString, fixture);
    xls::XlsWorkbook book;
    QVERIFY2(book.open(fixturePath(fixture)), qPrintable(book.errorString()));
    xls::XlsSheet* sheet = book.firstWorksheet();
    QVERIFY(sheet);
    const xls::XlsRange before = sheet->usedRange();
    QCOMPARE(before.firstRow, 1);
    QCOMPARE(before.firstColumn, 1);
    QCOMPARE(before.lastColumn, 4);

    // three data rows below the template's rows, then a totals row as the summary writes it
    const int first = before.lastRow + 1;
    // A Cyrillic text, an ASCII one and one long enough to wrap over many lines.
    const QStringList names = {QString::fromUtf8("ГБУЗ «ЦЕНТРАЛЬНАЯ РАЙОННАЯ БОЛЬНИЦА»"), QStringLiteral("Latin only"),
                               longText(300)};
    for (int k = 0; k < 3; ++k) {
        sheet->setInteger(first + k, 1, k + 1);
        sheet->setText(first + k, 2, names[k]);
        sheet->setWrapText(first + k, 2, true);
        sheet->setInteger(first + k, 3, 10 * (k + 1));
        sheet->setInteger(first + k, 4, -(k + 1));
    }
    const int total = first + 3;
    // Adds column 3 of the last template row and of the row before it, unless that is the header
    // in row 1. The new rows add 10 + 20 + 30 = 60, which the later checks put on top.
    const double templateSumC = sheet->value(first - 1, 3).number + (first - 2 >= 2 ? sheet->value(first - 2, 3).number : 0);
    for (int c = 3; c <= 4; ++c) {
        // Column 3 becomes the letter C. With the totals in row 6 the text is =SUM(C2:C5), from
        // below the header to just above the totals row itself.
        const QString ref = QStringLiteral("=SUM(%1%2:%1%3)").arg(QChar('A' + c - 1)).arg(2).arg(total - 1);
        QVERIFY(sheet->setValue(total, c, ref));
        sheet->setFormulaHidden(total, c, true);
    }
    sheet->setValue(total, 1, QString::fromUtf8("Итого"));
    // Fill and bold go onto cells that may already hide their formula. A format call must change
    // its own property and keep the others, which is checked in the saved file.
    for (int c = 1; c <= 4; ++c) {
        sheet->setFillColor(total, c, 0xFFFFE1);
        sheet->setBold(total, c, true);
    }
    sheet->setColumnHidden(2, true);
    sheet->setText(total + 5, 9, QString()); // an empty value makes no cell
    sheet->setText(2, 1, QString());         // and blanks a template cell, keeping its format
    // The empty text written five rows further down must not have stretched the used range.
    QCOMPARE(sheet->usedRange().lastRow, total);
    QCOMPARE(sheet->usedRange().lastColumn, 4);

    const QString out = dir_.filePath(fixture + ".saved.xls");
    QVERIFY2(book.saveAs(out), qPrintable(book.errorString()));

    const QJsonObject original = dump(fixturePath(fixture));
    const QJsonObject saved = dump(out);
    QVERIFY(!saved.isEmpty());
    // xlrd warns about files it can read but finds odd, so an empty text is part of the
    // requirement.
    QCOMPARE(saved["warnings"].toString(), QString());
    const QJsonObject s0 = sheetOf(saved, 0), o0 = sheetOf(original, 0);

    // the new cells, with their formats
    for (int k = 0; k < 3; ++k) {
        QCOMPARE(cellOf(s0, first + k, 1)["value"].toDouble(), double(k + 1));
        QCOMPARE(cellOf(s0, first + k, 2)["value"].toString(), names[k]);
        QVERIFY(cellOf(s0, first + k, 2)["wrap"].toBool());
        // Wrapping was set on column 2 alone. If cells shared a format that was changed in place,
        // the neighbour would wrap too.
        QVERIFY(!cellOf(s0, first + k, 3)["wrap"].toBool());
        QCOMPARE(cellOf(s0, first + k, 4)["value"].toDouble(), double(-(k + 1)));
    }
    QCOMPARE(cellOf(s0, total, 1)["value"].toString(), QString::fromUtf8("Итого"));
    QCOMPARE(cellOf(s0, total, 3)["type"].toInt(), int(XlNumber));
    // xlrd does not calculate formulas, so this is the result stored beside the formula when the
    // workbook was saved.
    QCOMPARE(cellOf(s0, total, 3)["value"].toDouble(), templateSumC + 60);
    QCOMPARE(cellOf(s0, total, 4)["value"].toDouble(), sheet->value(total, 4).number);
    for (int c = 1; c <= 4; ++c) {
        const QJsonObject cell = cellOf(s0, total, c);
        QVERIFY(cell["bold"].toBool());
        QCOMPARE(cell["fill"].toString(), QStringLiteral("FFFFE1"));
        QCOMPARE(cell["formula_hidden"].toBool(), c >= 3);
    }
    // Column 2 has index 1 in the dump.
    QCOMPARE(s0["hidden"].toArray(), QJsonArray({1}));
    // a new row is as high as its wrapped text needs; one with a short text keeps the height
    const QJsonObject heights0 = s0["heights"].toObject();
    // The heights are keyed by row from 0, so the key first means sheet row first + 1, the one
    // with "Latin only", and first + 1 means the row with the long text.
    const int shortRow = heights0[QString::number(first)].toInt(); // "Latin only"
    QVERIFY(shortRow > 0);
    QVERIFY2(heights0[QString::number(first + 1)].toInt() >= 4 * shortRow, "the 300-character text needs many lines");

    // everything else as it was
    const QJsonObject oc = o0["cells"].toObject(), sc = s0["cells"].toObject();
    // Goes through the template's cells and not the saved ones, since the saved sheet has more of
    // them. The key "1,0" is row 2, column 1, which keeps its format and loses its value.
    for (auto it = oc.begin(); it != oc.end(); ++it) {
        QJsonObject expected = it.value().toObject();
        if (it.key() == "1,0") { // blanked above
            expected["type"] = int(XlBlank);
            expected["value"] = QString();
        }
        QCOMPARE(sc[it.key()].toObject(), expected);
    }
    QCOMPARE(s0["merged"], o0["merged"]);
    QJsonObject widths = o0["widths"].toObject();
    QJsonObject savedWidths = s0["widths"].toObject();
    // Just the widths named in the template are compared; the saved file may list further columns.
    for (auto it = widths.begin(); it != widths.end(); ++it)
        QCOMPARE(savedWidths[it.key()], it.value());
    const QJsonObject heights = o0["heights"].toObject(), savedHeights = s0["heights"].toObject();
    for (auto it = heights.begin(); it != heights.end(); ++it)
        QCOMPARE(savedHeights[it.key()], it.value());
    QCOMPARE(saved["sheets"].toArray().size(), original["sheets"].toArray().size());
    // Sheets after the first were not touched and must match in full.
    for (int s = 1; s < original["sheets"].toArray().size(); ++s)
        QCOMPARE(sheetOf(saved, s), sheetOf(original, s));

    QFile savedFile(out);
    QVERIFY(savedFile.open(QIODevice::ReadOnly));
    QCOMPARE(checkPositions(savedFile.readAll()), QString());

    // and our own reading of the saved file agrees
    xls::XlsWorkbook again;
    QVERIFY2(again.open(out), qPrintable(again.errorString()));
    xls::XlsSheet* s = again.firstWorksheet();
    QCOMPARE(s->value(first + 2, 2).text, names[2]);
    // Reading the file back must find a formula with its stored result, not a plain number.
    QCOMPARE(s->value(total, 3).kind, xls::XlsValue::Formula);
    QCOMPARE(s->value(total, 3).number, templateSumC + 60);
    QVERIFY(s->bold(total, 1) && s->formulaHidden(total, 3) && s->wrapText(first, 2) && s->columnHidden(2));
    QCOMPARE(s->fillColor(total, 2).value_or(0), 0xFFFFE1u);
    QCOMPARE(again.sheetNames(), book.sheetNames());
}

void TestWorkbook::largeSheet()
{
    // more than 8,224 bytes of strings, texts split over CONTINUE records in both encodings,
    // and rows far beyond one row block
    xls::XlsWorkbook book;
    QVERIFY2(book.open(fixturePath("xlwt_large.xls")), qPrintable(book.errorString()));
    xls::XlsSheet* sheet = book.firstWorksheet();
    QCOMPARE(sheet->usedRange().lastRow, 3000);
    const int rows = 5000;
    // Odd rows are Cyrillic and need two bytes a character, even rows are ASCII and can be stored
    // with one, so both encodings mix in the string table.
    auto textOf = [](int row) {
        return row % 2 ? QString::fromUtf8("ИВАНОВА-%1 МАРИЯ ПЕТРОВНА").arg(row) : QStringLiteral("Smith %1").arg(row);
    };
    // Every third row gets a new text up to row 3000, where the template ends. After that, rows
    // are filled completely, so replaced, kept and added rows stand in one sheet.
    for (int r = 1; r <= rows; ++r) {
        if (r % 3 == 0)
            sheet->setText(r, 2, textOf(r)); // every third row of the template replaced
        if (r > 3000) {
            sheet->setInteger(r, 1, r);
            sheet->setText(r, 2, textOf(r));
            sheet->setNumber(r, 4, r * 1.5);
        }
    }
    // 18,000 bytes here and 12,000 characters in the next row: each exceeds what a record can
    // hold, so one string has to run on over CONTINUE records.
    sheet->setText(rows + 1, 2, longText(9000));
    sheet->setText(rows + 2, 2, QString(12000, QLatin1Char('x')));
    const QString out = dir_.filePath("large.xls");
    QVERIFY2(book.saveAs(out), qPrintable(book.errorString()));

    const QJsonObject d = dump(out);
    QCOMPARE(d["warnings"].toString(), QString());
    const QJsonObject s = sheetOf(d, 0);
    QCOMPARE(s["rows"].toInt(), rows + 2);
    // Columns 1 and 4 follow the same rule in template rows and new rows, so one comparison serves
    // both; just the text in column 2 depends on where the row came from.
    for (int r = 1; r <= rows; ++r) {
        const QString expected = (r % 3 == 0 || r > 3000) ? textOf(r) : QString::fromUtf8("ПАЦИЕНТ НОМЕР %1 ИЗ РЕГИСТРА").arg(r);
        QCOMPARE(cellOf(s, r, 2)["value"].toString(), expected);
        QCOMPARE(cellOf(s, r, 1)["value"].toDouble(), double(r));
        QCOMPARE(cellOf(s, r, 4)["value"].toDouble(), r * 1.5);
    }
    // The checker is first tried on the untouched fixture, which shows that it accepts a file from
    // another writer and does not merely agree with this one.
    QCOMPARE(checkPositions(fixtureBytes("xlwt_large.xls")), QString());
    QFile saved(out);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(checkPositions(saved.readAll()), QString());
    QCOMPARE(cellOf(s, rows + 1, 2)["value"].toString(), longText(9000));
    QCOMPARE(cellOf(s, rows + 2, 2)["value"].toString(), QString(12000, QLatin1Char('x')));

    xls::XlsWorkbook again;
    QVERIFY2(again.open(out), qPrintable(again.errorString()));
    QCOMPARE(again.firstWorksheet()->value(rows + 1, 2).text, longText(9000));
    // An odd row beyond the template, so a Cyrillic text that came from this test.
    QCOMPARE(again.firstWorksheet()->value(4321, 2).text, textOf(4321));
}

void TestWorkbook::finishedRowsSaveAsWhole_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<int>("step"); // rows written between two finishes
    QTest::newRow("template rows, pages of 1000") << "xlwt_large.xls" << 1000;
    QTest::newRow("template rows, uneven pages") << "xlwt_large.xls" << 77;
    QTest::newRow("every row") << "xlwt_large.xls" << 1;
    // This fixture has a sheet after the first one, whose position must move by the right amount
    // when the rows before it were finished early.
    QTest::newRow("other sheets after it") << "xlwt_template.xls" << 500;
    QTest::newRow("LibreOffice's template") << "libreoffice_template.xls" << 64;
}

void TestWorkbook::finishedRowsSaveAsWhole()
{
    // a sheet whose rows are finished as they are written saves the very bytes of one kept
    // whole: the same cells, row heights, DBCELLs, INDEX, shared strings and sheet offsets
    QFETCH(QString, fixture);
    QFETCH(int, step);
    xls::XlsWorkbook whole, streamed;
    QVERIFY2(whole.open(fixturePath(fixture)), qPrintable(whole.errorString()));
    QVERIFY2(streamed.open(fixturePath(fixture)), qPrintable(streamed.errorString()));
    const int rows = 4100;
    // Both books get the same calls in the same order; finishRowsBefore is the one difference, so
    // differing bytes can come from nothing else.
    for (xls::XlsWorkbook* book : {&whole, &streamed}) {
        xls::XlsSheet* sheet = book->firstWorksheet();
        for (int r = 2; r <= rows; ++r) {
            sheet->setInteger(r, 1, r);
            // Names repeat after 300 rows, so finished rows must go on sharing strings with later
            // ones. Each seventh row has a wrapped text of 40 to 129 characters, whose row height
            // must come out the same both ways.
            sheet->setText(r, 2, r % 7 ? QString::fromUtf8("ПЕТРОВ-%1 ИВАН").arg(r % 300) : longText(40 + r % 90));
            sheet->setWrapText(r, 2, r % 7 == 0);
            sheet->setNumber(r, 4, r * 0.37);
            sheet->setText(r, 5, r % 5 ? QStringLiteral("x") : QString());
            // Counts from row 2, the first one written: with a step of 1000 the calls come after
            // rows 1001, 2001 and so on. The argument is the first row that stays open.
            if (book == &streamed && (r - 1) % step == 0)
                sheet->finishRowsBefore(r + 1);
        }
        if (book == &streamed)
            sheet->finishRowsBefore(rows + 1); // as after an export's last page
        // Hiding a column after the rows are finished must still work, as it belongs to the sheet
        // and not to its rows.
        sheet->setColumnHidden(3, true);
    }
    // Rows are finished in whole blocks of 32, so 4100 rows give 4100 / 32 * 32 = 4096, and the
    // last four wait for the save.
    QCOMPARE(streamed.firstWorksheet()->finishedRows(), rows / 32 * 32);
    // Finished rows still count in the used range, although their cells can no longer be read.
    QCOMPARE(streamed.firstWorksheet()->usedRange().lastRow, rows);
    QCOMPARE(streamed.firstWorksheet()->usedRange().firstRow, whole.firstWorksheet()->usedRange().firstRow);
    const QByteArray expected = whole.toBytes();
    const QByteArray got = streamed.toBytes();
    // Comes before the byte comparison because its message names the record that is wrong.
    QCOMPARE(checkPositions(got), QString());
    QVERIFY(got == expected);
    // Saving must leave the finished rows in place, or a second save would lose them.
    QVERIFY(streamed.toBytes() == expected); // saving again gives the same
}

void TestWorkbook::finishedRowsAreClosed()
{
    xls::XlsWorkbook book;
    QVERIFY2(book.open(fixturePath("xlwt_large.xls")), qPrintable(book.errorString()));
    xls::XlsSheet* sheet = book.firstWorksheet();
    sheet->setText(100, 2, QStringLiteral("kept"));
    sheet->finishRowsBefore(101);
    // Rows 1 to 100 were offered, and 100 / 32 * 32 = 96 were finished. Row 100 is still open,
    // with the text just written.
    QCOMPARE(sheet->finishedRows(), 96);
    sheet->setText(10, 2, QStringLiteral("late")); // ignored: the row is written
    // A finished row reads as empty through the sheet, even though the file will hold its cells.
    QCOMPARE(sheet->value(10, 2).kind, xls::XlsValue::Empty);
    // The range starts in finished rows whose values are gone, so no result could be computed and
    // the formula is refused.
    QVERIFY(!sheet->setFormula(200, 1, QStringLiteral("=SUM(A1:A150)")));
    QVERIFY(!sheet->setValue(20, 1, QStringLiteral("1")));
    // Row 97 is the first open one, so this range can still be read in full.
    QVERIFY(sheet->setFormula(200, 1, QStringLiteral("=SUM(A97:A150)")));
    // Without the formula this would finish 189 / 32 * 32 = 160 rows, and the cells A97 to A150
    // would be gone before the result is worked out.
    sheet->finishRowsBefore(190); // not while a formula needs the cells
    QCOMPARE(sheet->finishedRows(), 96);
    const QString out = dir_.filePath("finished.xls");
    QVERIFY2(book.saveAs(out), qPrintable(book.errorString()));
    const QJsonObject s = sheetOf(dump(out), 0);
    // Row 10 was written as the template had it, so the late text must not appear.
    QCOMPARE(cellOf(s, 10, 2)["value"].toString(), QString::fromUtf8("ПАЦИЕНТ НОМЕР 10 ИЗ РЕГИСТРА"));
    QCOMPARE(cellOf(s, 100, 2)["value"].toString(), QStringLiteral("kept"));
}

void TestWorkbook::formulas()
{
    xls::XlsWorkbook book;
    QVERIFY(book.open(fixturePath("xlwt_template.xls")));
    xls::XlsSheet* sheet = book.firstWorksheet();
    // C2..C5 hold "ИВАН" (the template's), 5, "text", 7.5; D2 holds the template's 30
    sheet->setInteger(3, 3, 5);
    sheet->setText(4, 3, QStringLiteral("text"));
    sheet->setNumber(5, 3, 7.5);
    // One formula with what is expected of it: whether setFormula takes it, the number it gives,
    // and whether the result is an error value, in which case the number is not compared.
    struct Case
    {
        const char* formula;
        bool accepted;
        double result;
        bool error;
    };
    // Numbers in C2:C5 are 5 and 7.5, so the sum is 12.5, the count 2 and the average 6.25; D2
    // adds 30 for 42.5. An average over no numbers is an error, while their sum is 0. The refused
    // ones have something after the call, an unknown function, row 0, a column past IV, the last
    // of 256, or no range.
    const Case cases[] = {
        {"=SUM(C2:C5)", true, 12.5, false}, // texts are left out
        {"=sum(c2:c5)", true, 12.5, false},
        {"=SUM($C$2:$C$5)", true, 12.5, false},
        {"=SUM(C5:C2)", true, 12.5, false},
        {"=SUM(C2:D5)", true, 42.5, false},
        {"=SUM(C3)", true, 5, false},
        {"=MIN(C2:C5)", true, 5, false},
        {"=MAX(C2:C5)", true, 7.5, false},
        {"=COUNT(B2:C5)", true, 2, false},
        {"=AVERAGE(C3:C5)", true, 6.25, false},
        {"=SUM(E1:E9)", true, 0, false},
        {"=AVERAGE(E1:E9)", true, 0, true},
        {"=SUM(F20:F20)", true, 12.5, false}, // F20 itself sums C2:C5, see below
        {"=SUM(C2:C5)+1", false, 0, false},
        {"=FOO(C2:C5)", false, 0, false},
        {"=SUM(C0:C5)", false, 0, false},
        {"=SUM(IW1:IW2)", false, 0, false},
        {"=SUM()", false, 0, false},
    };
    // Set before the loop, so that the case that sums F20 has to work out another formula first.
    sheet->setFormula(20, 6, QStringLiteral("=SUM(C2:C5)"));
    int row = 10;
    for (const Case& c : cases) {
        // Column 8 lies outside the ranges used in the cases, so no result flows into another
        // case.
        const bool accepted = sheet->setFormula(row, 8, QString::fromLatin1(c.formula));
        QVERIFY2(accepted == c.accepted, c.formula);
        // qFuzzyCompare does not work against 0, and some results are 0, so 1 is added on both
        // sides.
        if (accepted && !c.error)
            QVERIFY2(qFuzzyCompare(1 + sheet->value(row, 8).number, 1 + c.result), c.formula);
        if (!accepted)
            QCOMPARE(sheet->value(row, 8).kind, xls::XlsValue::Empty);
        ++row;
    }
    // a text not starting with "=" is a text, and a circular formula gives an error, not a hang
    QVERIFY(sheet->setValue(40, 1, QStringLiteral("SUM(C2:C5)")));
    // The leading "=" alone decides between formula and text.
    QCOMPARE(sheet->value(40, 1).kind, xls::XlsValue::Text);
    // The range contains the formula's own cell.
    QVERIFY(sheet->setFormula(41, 1, QStringLiteral("=SUM(A41:A42)")));

    const QString out = dir_.filePath("formulas.xls");
    QVERIFY2(book.saveAs(out), qPrintable(book.errorString()));
    const QJsonObject s = sheetOf(dump(out), 0);
    row = 10;
    for (const Case& c : cases) {
        // The row moves on for refused formulas too, because the first loop left a row for them as
        // well.
        const QJsonObject cell = cellOf(s, row++, 8);
        if (!c.accepted)
            QVERIFY2(cell.isEmpty(), c.formula);
        else if (c.error)
            QCOMPARE(cell["type"].toInt(), int(XlError));
        else
            QVERIFY2(cell["type"].toInt() == XlNumber && qFuzzyCompare(1 + cell["value"].toDouble(), 1 + c.result), c.formula);
    }
    QCOMPARE(cellOf(s, 41, 1)["type"].toInt(), int(XlError));
}

void TestWorkbook::paletteColours()
{
    xls::XlsWorkbook book;
    QVERIFY(book.open(fixturePath("libreoffice_template.xls")));
    xls::XlsSheet* sheet = book.firstWorksheet();
    // Read before colours are added; the same fill is looked up again in the saved file.
    const quint32 headerFill = sheet->fillColor(2, 1).value_or(0);
    QCOMPARE(headerFill, 0xC0C0C0u);
    // a colour the palette holds, then more new colours than the palette has free slots
    sheet->setFillColor(10, 1, 0xFF0000);
    std::vector<quint32> colours;
    // The blue part grows by 3 with k, so the 70 colours all differ. A BIFF8 palette has 56
    // entries, so they cannot all be stored as asked.
    for (int k = 0; k < 70; ++k)
        colours.push_back(quint32((k * 37 % 256) << 16 | (200 - k) << 8 | (k * 3)));
    for (int k = 0; k < 70; ++k)
        sheet->setFillColor(11 + k, 1, colours[size_t(k)]);
    // fillColor returns the colour the palette really gave, so equal values count the cells that
    // got their exact wish.
    int exact = 0;
    for (int k = 0; k < 70; ++k)
        exact += sheet->fillColor(11 + k, 1) == colours[size_t(k)];
    QVERIFY(exact >= 30); // the free slots are used first
    QVERIFY(exact < 70);  // and then the nearest colours

    const QString out = dir_.filePath("palette.xls");
    QVERIFY2(book.saveAs(out), qPrintable(book.errorString()));
    const QJsonObject s = sheetOf(dump(out), 0);
    QCOMPARE(cellOf(s, 10, 1)["fill"].toString(), QStringLiteral("FF0000"));
    QCOMPARE(cellOf(s, 2, 1)["fill"].toString(), QStringLiteral("C0C0C0")); // the template's own fill kept
    // The file must show the colour that the sheet reports, exact or nearest. The value is padded
    // to six hex digits because leading zeros would otherwise be lost.
    for (int k = 0; k < 70; ++k)
        QCOMPARE(cellOf(s, 11 + k, 1)["fill"].toString(),
                 QStringLiteral("%1").arg(*sheet->fillColor(11 + k, 1), 6, 16, QLatin1Char('0')).toUpper());
}

void TestWorkbook::libreOfficeReadsWhatWeWrite()
{
    const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    // Just this test is skipped; the others do not need LibreOffice.
    if (soffice.isEmpty())
        QSKIP("LibreOffice (soffice) is not installed: the conversion check did not run");
    xls::XlsWorkbook book;
    QVERIFY(book.open(fixturePath("xlwt_template.xls")));
    xls::XlsSheet* sheet = book.firstWorksheet();
    sheet->setInteger(3, 1, 2);
    sheet->setText(3, 2, QString::fromUtf8("ПЕТРОВ"));
    sheet->setInteger(3, 4, 12);
    sheet->setText(4, 1, QString::fromUtf8("Итого"));
    sheet->setFormula(4, 4, QStringLiteral("=SUM(D2:D3)"));
    sheet->setFillColor(4, 4, 0xFFFFE1);
    sheet->setBold(4, 4, true);
    sheet->setColumnHidden(3, true);
    QTemporaryDir work;
    const QString in = work.filePath("saved.xls");
    QVERIFY(book.saveAs(in));

    QProcess p;
    p.setWorkingDirectory(work.path());
    // A profile inside the temporary folder keeps the run away from the user's settings and from
    // an instance that is already open.
    p.start(soffice, {QStringLiteral("-env:UserInstallation=file://%1/profile").arg(work.path()), "--headless",
                      "--convert-to", "csv:Text - txt - csv (StarCalc):44,34,76", "--outdir", work.path(), in});
    // Waits up to three minutes, since the first start has to build a new profile.
    QVERIFY(p.waitForFinished(180000));
    const QString errors = QString::fromUtf8(p.readAllStandardError());
    QCOMPARE(p.exitCode(), 0);
    QFile csv(work.filePath("saved.csv"));
    QVERIFY2(csv.open(QIODevice::ReadOnly), qPrintable(errors));
    const QStringList lines = QString::fromUtf8(csv.readAll()).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.value(0).trimmed(), QString::fromUtf8("№,Фамилия,Имя,Количество"));
    // Column 3 is hidden, yet its value is still in the CSV; hiding must not remove content.
    QCOMPARE(lines.value(1).trimmed(), QString::fromUtf8("1,ИВАНОВ,ИВАН,30"));
    // The empty field is the hidden column, which has no value in this row.
    QCOMPARE(lines.value(2).trimmed(), QString::fromUtf8("2,ПЕТРОВ,,12"));
    // 30 from the template plus 12 from the new row.
    QCOMPARE(lines.value(3).trimmed(), QString::fromUtf8("Итого,,,42"));
}

void TestWorkbook::savingReplacesAndFailsCleanly()
{
    const QString path = dir_.filePath("отчет.xls");
    for (int round = 1; round <= 2; ++round) { // a second save of the day replaces the first
        xls::XlsWorkbook book;
        QVERIFY(book.open(fixturePath("xlwt_template.xls")));
        book.firstWorksheet()->setInteger(10, 1, round);
        QVERIFY2(book.saveAs(path), qPrintable(book.errorString()));
    }
    xls::XlsWorkbook check;
    QVERIFY(check.open(path));
    // The value of the second round shows that the first file was replaced.
    QCOMPARE(check.firstWorksheet()->value(10, 1).number, 2.0);

    xls::XlsWorkbook book;
    QVERIFY(book.open(fixturePath("xlwt_template.xls")));
    // The target folder does not exist, so the save must return false and leave a message.
    QVERIFY(!book.saveAs(dir_.filePath("no such folder/out.xls")));
    QVERIFY(!book.errorString().isEmpty());
    xls::XlsWorkbook missing;
    QVERIFY(!missing.open(dir_.filePath("absent.xls")));
    QVERIFY(missing.errorString().contains("absent.xls"));
    QVERIFY(!missing.firstWorksheet());
    // A workbook that was not opened has nothing to save; it must refuse without creating a file.
    QVERIFY(!missing.saveAs(dir_.filePath("never.xls")));
    QVERIFY(!QFile::exists(dir_.filePath("never.xls")));
}

namespace {
// The fixture with its workbook stream changed by `edit`.
QByteArray withStream(const std::function<void(QByteArray&)>& edit, const QString& name = QStringLiteral("Workbook"))
{
    xls::CompoundFile cf;
    cf.read(fixtureBytes("xlwt_template.xls"), nullptr);
    QByteArray wb = cf.stream("Workbook");
    edit(wb);
    xls::CompoundFile out;
    // The new container holds this one stream, under a name the caller may choose, so a test can
    // also leave out the name the reader looks for.
    out.setStream(name, wb);
    return out.write();
}

// The offset of the first record of `type` in a workbook stream.
int recordAt(const QByteArray& wb, quint16 type)
{
    // Steps from header to header: two bytes of type, two of length, then the data. Returns -1
    // when the type does not occur.
    for (int at = 0; at + 4 <= wb.size(); at += 4 + qFromLittleEndian<quint16>(wb.constData() + at + 2))
        if (qFromLittleEndian<quint16>(wb.constData() + at) == type)
            return at;
    return -1;
}
} // namespace

void TestWorkbook::malformed_data()
{
    QTest::addColumn<QByteArray>("bytes");
    const QByteArray good = fixtureBytes("xlwt_template.xls");
    QTest::newRow("empty file") << QByteArray();
    QTest::newRow("a text file") << QByteArray("Фамилия;Имя\n");
    QTest::newRow("wrong signature") << QByteArray("PK\x03\x04") + good.mid(4);
    QTest::newRow("truncated") << good.left(good.size() * 2 / 3);
    QByteArray loop = good;
    // Byte 76 of the file header names the first sector of the allocation table and byte 48 the
    // first sector of the directory.
    const quint32 fatSector = qFromLittleEndian<quint32>(good.constData() + 76);
    const quint32 dirSector = qFromLittleEndian<quint32>(good.constData() + 48);
    // Sector n starts at 512 + n * 512, and the table has four bytes per sector. Making the
    // directory's entry point to itself gives a chain without an end, which the reader must notice
    // and not follow forever.
    qToLittleEndian<quint32>(dirSector, loop.data() + 512 + int(fatSector) * 512 + int(dirSector) * 4);
    QTest::newRow("broken sector chain") << loop;
    // Overwrites the length field of the string table, two bytes into its header, with a length of
    // 65,520 bytes.
    QTest::newRow("record longer than the stream") << withStream([](QByteArray& wb) {
        qToLittleEndian<quint16>(0xFFF0, wb.data() + recordAt(wb, 0x00FC) + 2);
    });
    // Leaves the header and six bytes of data, so the length promises more than there is.
    QTest::newRow("stream cut inside a record") << withStream([](QByteArray& wb) { wb.truncate(recordAt(wb, 0x00FC) + 10); });
    QTest::newRow("no workbook stream") << withStream([](QByteArray&) {}, QStringLiteral("Other"));
    QTest::newRow("Excel 95 workbook") << withStream([](QByteArray&) {}, QStringLiteral("Book"));
    // Byte 4 is the start of the BOF data, where the version is stored.
    QTest::newRow("not BIFF8") << withStream([](QByteArray& wb) { qToLittleEndian<quint16>(0x0500, wb.data() + 4); });
    QTest::newRow("password protected") << withStream([](QByteArray& wb) {
        // The end of the first record, BOF: its four-byte header plus the length it states. The
        // record that marks an encrypted workbook is put right behind it.
        const int at = 4 + qFromLittleEndian<quint16>(wb.constData() + 2);
        wb.insert(at, QByteArray("\x2F\x00\x02\x00\x00\x00", 6));
    });
    QTest::newRow("shared string out of range") << withStream([](QByteArray& wb) {
        // A text cell holds row, column and format in six bytes after its header, then the index
        // into the string table, which has no entry 999 here.
        qToLittleEndian<quint32>(999, wb.data() + recordAt(wb, 0x00FD) + 4 + 6);
    });
    QTest::newRow("sheet offset outside the stream") << withStream([](QByteArray& wb) {
        qToLittleEndian<quint32>(0x7FFFFF, wb.data() + recordAt(wb, 0x0085) + 4);
    });
}

// A refused file must leave a message and no sheet, so that callers cannot work on half-read
// content.
void TestWorkbook::malformed()
{
    QFETCH(QByteArray, bytes);
    xls::XlsWorkbook book;
    QVERIFY(!book.load(bytes));
    QVERIFY(!book.errorString().isEmpty());
    QVERIFY(!book.firstWorksheet());
}

void TestWorkbook::otherSheetsKeepTheirPositions()
{
    // a second sheet with an INDEX, as Excel writes it: its position of DEFCOLWIDTH must follow
    // the sheet when the globals and the first sheet grow
    const QByteArray file = withStream([](QByteArray& wb) {
        int second = -1, bound = 0;
        // Walks the records and takes the BOF position from the second BOUNDSHEET. Without one,
        // second stays -1 and the check below stops the edit.
        for (int at = 0; at + 4 <= wb.size(); at += 4 + at16(wb, at + 2))
            if (at16(wb, at) == 0x0085 && ++bound == 2)
                second = int(at32(wb, at + 4));
        QVERIFY(second > 0);
        // INDEX and DEFCOLWIDTH after the sheet's BOF, INDEX naming where DEFCOLWIDTH lies
        QByteArray index("\x0B\x02\x10\x00", 4);
        // Twelve zero bytes stand before the position field at byte 12. With the position the data
        // is 16 bytes long, so this INDEX lists no row blocks.
        index += QByteArray(12, '\0');
        QByteArray position(4, '\0');
        // BOF takes 20 bytes and this INDEX another 20. For a sheet at 1000, INDEX lies at 1020
        // and DEFCOLWIDTH at 1040.
        qToLittleEndian<quint32>(quint32(second + 20 + 20), position.data());
        index += position;
        index += QByteArray("\x55\x00\x02\x00\x08\x00", 6);
        // The insertion is behind the BOF of the last sheet, so the positions in the BOUNDSHEET
        // records stay right.
        wb.insert(second + 20, index); // after the sheet's BOF
    });
    // Makes sure that the constructed input is consistent, so a later mismatch comes from saving.
    QCOMPARE(checkPositions(file), QString());
    xls::XlsWorkbook book;
    QVERIFY2(book.load(file), qPrintable(book.errorString()));
    // 2000 different texts enlarge both the string table and the first sheet, which pushes the
    // second sheet further back in the stream.
    for (int r = 1; r <= 2000; ++r)
        book.firstWorksheet()->setText(r, 5, QString::fromUtf8("СТРОКА %1").arg(r));
    const QByteArray saved = book.toBytes();
    QCOMPARE(checkPositions(saved), QString());
    xls::XlsWorkbook again;
    QVERIFY(again.load(saved));
    QCOMPARE(again.sheetNames(), QStringList({QString::fromUtf8("Лист1"), QString::fromUtf8("Второй")}));
}

void TestWorkbook::shippedTemplates()
{
    // the four templates hold what their description says, in the rows the exports expect
    QFile f(QStringLiteral(KETRILON_TEMPLATES "/templates.json"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QJsonObject templates = QJsonDocument::fromJson(f.readAll()).object()["templates"].toObject();
    const QMap<QString, int> columns = {{QString::fromUtf8("отчет"), 9},
                                        {QString::fromUtf8("список"), 33},
                                        {QString::fromUtf8("список НС и ПВ"), 20},
                                        {QString::fromUtf8("список НС и ПВ уник"), 7}};
    // Both key lists come sorted, so this compares the set of names without regard to their order
    // in the JSON file.
    QCOMPARE(templates.keys(), columns.keys());
    for (auto it = columns.begin(); it != columns.end(); ++it) {
        const QJsonObject t = templates[it.key()].toObject();
        const QJsonArray described = t["columns"].toArray();
        QCOMPARE(described.size(), it.value());
        const int headerRow = t["header_row"].toInt();
        // The report has a title in row 1, so its headers are in row 2.
        QCOMPARE(headerRow, it.key() == QString::fromUtf8("отчет") ? 2 : 1);
        // the program's data folder holds the shipped file
        QFile shipped(QStringLiteral(KETRILON_TEMPLATES "/") + it.key() + ".xls");
        QFile copied(QStringLiteral(KETRILON_APP_DATA "/") + it.key() + ".xls");
        QVERIFY(shipped.open(QIODevice::ReadOnly) && copied.open(QIODevice::ReadOnly));
        // Compared byte by byte, so an outdated copy in the data folder shows up even when its
        // cells look the same.
        QVERIFY(shipped.readAll() == copied.readAll());
        {
            xls::XlsWorkbook book;
            const QString path = shipped.fileName();
            QVERIFY2(book.open(path), qPrintable(book.errorString()));
            xls::XlsSheet* sheet = book.firstWorksheet();
            QCOMPARE(sheet->name(), t["sheet"].toString());
            const xls::XlsRange used = sheet->usedRange();
            QCOMPARE(used.firstRow, 1);
            // The used range ends at the header row, so the template holds no sample rows below
            // it.
            QCOMPARE(used.lastRow, headerRow);
            QCOMPARE(used.columnCount(), it.value());
            for (int c = 1; c <= it.value(); ++c) {
                // A described column is an array whose first element is the header text.
                QCOMPARE(sheet->value(headerRow, c).text, described[c - 1].toArray()[0].toString());
                QVERIFY(sheet->bold(headerRow, c) && sheet->wrapText(headerRow, c));
            }
            // The title is optional in the description and is checked just where one is given.
            if (t.contains("title")) {
                QCOMPARE(sheet->value(1, 1).text, t["title"].toObject()["text"].toString());
                QVERIFY(sheet->bold(1, 1));
            }
        }
    }
    // and they are what the generator makes of the description today
    QTemporaryDir out;
    QProcess p;
    // The generator writes into a temporary folder, so the shipped files are not overwritten by
    // the check.
    p.start(debianPython(), {QStringLiteral(KETRILON_TEMPLATES "/make_templates.py"), out.path()});
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitCode(), 0);
    for (const QString& name : columns.keys()) {
        QFile made(out.filePath(name + ".xls")), shipped(QStringLiteral(KETRILON_TEMPLATES "/") + name + ".xls");
        QVERIFY(made.open(QIODevice::ReadOnly) && shipped.open(QIODevice::ReadOnly));
        // Equality of bytes needs a generator that gives the same output on each run; a time stamp
        // written into the file would break this.
        QVERIFY2(made.readAll() == shipped.readAll(), qPrintable(name + ".xls differs from templates.json: run make_templates.py"));
    }
}

// Provides main() with a QCoreApplication, so no display is needed. The .moc file is included
// after it because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestWorkbook)
#include "test_workbook.moc"
