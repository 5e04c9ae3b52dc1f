// Wire value forms: authentication vectors, time-log and ISO 8601 texts, inline parameters.
#include "platform/rest/auth.h"
#include "platform/rest/iso8601.h"
#include "platform/rest/json_text.h"
#include "platform/rest/timelog.h"
#include "schema/sql_params.h"

#include <QtTest>

using namespace ketrilon;

using namespace rest;

// Pins the exact texts and numbers that the REST and SQL helpers must produce, and reads many of
// them back. Qt Test runs the private slots in their declared order, and a slot whose name ends in
// _data fills the table for its namesake, which then runs once per row. Columns travel by name:
// QFETCH looks up the string given to addColumn, so a name and its type must agree in both places.
// The class has no fields, so no test depends on what another one left behind.
class TestWireValues : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void passwordHashAndProof_data();
    void passwordHashAndProof();
    void signatures_data();
    void signatures();
    void signUrlAppendsLast();
    void sessionIdParsing();
    void crcChaining();
    void urlEncode();
    void timeLog_data();
    void timeLog();
    void iso8601Write_data();
    void iso8601Write();
    void iso8601Read_data();
    void iso8601Read();
    void inlineParameters_data();
    void inlineParameters();
    void formatSqlArgsAndParams();
    void doubleToShort_data();
    void doubleToShort();
    void jsonString();
    void extractInline_data();
    void extractInline();
    void extractInlineRefusesUnreadable();
};

// Known vectors for the login handshake. The password alone determines the hash, while the proof
// also takes in both nonces and the login.
void TestWireValues::passwordHashAndProof_data()
{
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QByteArray>("hash");
    QTest::addColumn<QByteArray>("serverNonce");
    QTest::addColumn<QByteArray>("clientNonce");
    QTest::addColumn<QByteArray>("proof");
    QTest::newRow("example A: Admin")
        << "Admin" << "synopse"
        << QByteArray("67aeea294e1cb515236fd7829c55ec820ef888e8e221814d24d83b3dc4d825dd")
        << QByteArray("a6f01eced755d317f1a5c5e3dd33bf8d214225229f6d19e57d00617f964a7685")
        << QByteArray("884693d2000f76bbb94d971021fdbd50323327c99f744595898a6707c123add6")
        << QByteArray("90d21339ce214167c32d61373cadd62a184ac256859a339ccb845e89e2055d5d");
    // Cyrillic letters and a blank in the password pin the byte encoding that is hashed; a change
    // of encoding would leave the ASCII row above passing and break this one.
    QTest::newRow("example B: Cyrillic login")
        << QString::fromUtf8("АДМИН") << QString::fromUtf8("пароль 1")
        << QByteArray("fc7b8aeb340c578793e8b338340e9f9cf6a2610f2ea26d881df7bf16e8c2bd72")
        << QByteArray("966e3c831559915105437e6eb48651609d3bad00aed1c6565a21e38d7709ea56")
        << QByteArray("6f00f57c55da849cc8c4b69bec628515606e50aee0d45fbba7b70977aedf0bbf")
        << QByteArray("75f3843421b9aa015b3d10524759f5634cb86a9656a6a3d1af5e5faa917f9436");
    // Same login as the row above with another password, so the hash and the proof both differ.
    QTest::newRow("capture: service account")
        << QString::fromUtf8("АДМИН") << "peer-svc-2024"
        << QByteArray("68b2bf0a72cfb64c811410d5053fe1f8693badb67bedc3a721cb7a1a178cef27")
        << QByteArray("113dbe82a417c46bc24983248ceb90490b0cf29d44f2211b3d3a3450b97b7e91")
        << QByteArray("d7b367d5530428ff2dcb2e35dc996db0aff979b9062ac580d32d8cff6c5fd702")
        << QByteArray("cda485af57c7132c94b98a7333b8ab8f2136412f1f5f41e1ed85b3934b2d14ac");
}

void TestWireValues::passwordHashAndProof()
{
    QFETCH(QString, login);
    QFETCH(QString, password);
    QFETCH(QByteArray, hash);
    QFETCH(QByteArray, serverNonce);
    QFETCH(QByteArray, clientNonce);
    QFETCH(QByteArray, proof);
    // A failed QCOMPARE ends the row here. The proof below starts from the expected hash of the
    // table, so it checks the proof step by itself.
    QCOMPARE(PasswordHashHexa(password), hash);
    QCOMPARE(PasswordProof("root", serverNonce, clientNonce, login, hash), proof);
}

// A signature is 24 hex digits: session id, tick and a checksum, eight digits apiece. For
// "root/Recs" in set A, 2004076156 gives 7773c67c, tick 0x9eb gives 000009eb, and c26581c5 closes
// it. The tables hold just that last part, and the loops put the first sixteen digits before it.
void TestWireValues::signatures_data()
{
    QTest::addColumn<QByteArray>("sessionKey");
    QTest::addColumn<QByteArray>("hash");
    QTest::addColumn<quint32>("tick");
    QTest::addColumn<QByteArray>("url");
    QTest::addColumn<QByteArray>("signature");
    const QByteArray keyA = "2004076156+490EA07A897E2B131A642B478CAA1CDBB7B7AB8740E29844CFAD769AF4E04F9C";
    const QByteArray hashA = "67aeea294e1cb515236fd7829c55ec820ef888e8e221814d24d83b3dc4d825dd";
    const QList<QPair<QByteArray, QByteArray>> a = {
        {"root/Recs", "c26581c5"},   {"root/Recs/1", "2e297870"},   {"root", "7f80d0f5"},
        {"root/LS", "bd712ff3"},     {"root/RecsLS", "c3454060"},   {"root/LS/Batch", "7642e555"},
        {"root/Batch", "c68ef228"},  {"root/Recs/1/blob", "7f4a29e7"}, {"root/LS/1", "965b18fe"},
        {"root/Auth?UserName=Admin&Session=2004076156", "57d9efbe"},
    };
    // The letter keeps row names apart, since "root" and "root/Recs" occur in both sets.
    for (const auto& [url, crc] : a)
        QTest::newRow(("A " + url).constData())
            << keyA << hashA << quint32(0x9eb) << url << QByteArray("7773c67c000009eb" + crc);
    const QByteArray keyB = "1317168384+7A1C16198138319E912234593232422E3DE845BF9450C0F2B589250155C1BE14";
    // The same hash as in the Cyrillic row of the password test, so the two tables describe one
    // login.
    const QByteArray hashB = "fc7b8aeb340c578793e8b338340e9f9cf6a2610f2ea26d881df7bf16e8c2bd72";
    const QList<QPair<QByteArray, QByteArray>> b = {
        {"root/Timestamp", "17fcb06c"}, {"root/Recs", "b8dce840"}, {"root", "09bcb9bd"},
        {"root/Recs/2", "c5bae681"},    {"root/Recs/Batch", "08e3b376"},
        {"root/Auth?UserName=%D0%90%D0%94%D0%9C%D0%98%D0%9D&Session=1317168384", "f147c0fc"},
    };
    // The Auth address is signed with its user name still percent-encoded, so encoding has to come
    // before signing.
    for (const auto& [url, crc] : b)
        QTest::newRow(("B " + url).constData())
            << keyB << hashB << quint32(0xc77) << url << QByteArray("4e82650000000c77" + crc);
    // from the captures of the service account's session
    const QByteArray keyC = "838326294+B72B361BE419B58AC0C06E636415FAB66A6DCE004C838577396A434BE35484AE";
    const QByteArray hashC = "68b2bf0a72cfb64c811410d5053fe1f8693badb67bedc3a721cb7a1a178cef27";
    QTest::newRow("capture root") << keyC << hashC << quint32(0x83b) << QByteArray("root")
                                  << QByteArray("31f7d8160000083b0474b38d");
    QTest::newRow("capture POST Recs") << keyC << hashC << quint32(0x83b) << QByteArray("root/Recs")
                                       << QByteArray("31f7d8160000083b5c520917");
}

// Follows the client's order: the id is read from the session key, the private key is made from
// the session key and the password hash, and both go into the signature together with the tick and
// the address.
void TestWireValues::signatures()
{
    QFETCH(QByteArray, sessionKey);
    QFETCH(QByteArray, hash);
    QFETCH(quint32, tick);
    QFETCH(QByteArray, url);
    QFETCH(QByteArray, signature);
    const quint32 id = SessionIdFromKey(sessionKey);
    const quint32 key = SessionPrivateKey(sessionKey, hash);
    QCOMPARE(SignatureValue(id, key, tick, url), signature);
}

// The numbers 1, 2 and 3 are session id, private key and tick. The id and the tick are visible in
// the result; the key shows up just through the checksum.
void TestWireValues::signUrlAppendsLast()
{
    // With no query in the address the parameter is joined by "?".
    QVERIFY(SignUrl("root/Recs", 1, 2, 3).startsWith("root/Recs?session_signature=00000001"));
    // An existing query is continued with "&". The prefix stops after the tick because the last
    // eight digits are the checksum, which the signature table covers.
    QVERIFY(SignUrl("root/Auth?UserName=A&Session=1", 1, 2, 3)
                .startsWith("root/Auth?UserName=A&Session=1&session_signature=0000000100000003"));
    // example A private key
    QCOMPARE(SessionPrivateKey("2004076156+490EA07A897E2B131A642B478CAA1CDBB7B7AB8740E29844CFAD769AF4E04F9C",
                               "67aeea294e1cb515236fd7829c55ec820ef888e8e221814d24d83b3dc4d825dd"),
             0xccbd6947u);
}

void TestWireValues::sessionIdParsing()
{
    // The id is the decimal number before the "+"; the rest of the key does not enter it.
    QCOMPARE(SessionIdFromKey("2004076156+ABC"), 2004076156u);
    // Hex8 writes eight lower-case digits, the form the id has at the start of a signature.
    QCOMPARE(Hex8(2004076156u), QByteArray("7773c67c"));
    // No digits before the "+" gives 0, the value that stands for no session.
    QCOMPARE(SessionIdFromKey("+ABC"), 0u);
    // Cutting this number down to 32 bits would give 1215752191, which looks like a real session
    // id, so the parser has to notice the overflow and return 0.
    QCOMPARE(SessionIdFromKey("99999999999+A"), 0u); // beyond 32 bits: no session
}

void TestWireValues::crcChaining()
{
    // The standard CRC-32 check value for these nine digits. The caller starts from 0 and inverts
    // nothing itself.
    QCOMPARE(Crc32(0, "123456789"), 0xCBF43926u);
    // Passing the first result as the start value continues the sum, so a text may be fed in
    // pieces and give the same CRC as in one go.
    QCOMPARE(Crc32(Crc32(0, "1234"), "56789"), 0xCBF43926u);
}

void TestWireValues::urlEncode()
{
    // Letters outside ASCII are encoded per UTF-8 byte with upper-case hex digits, so one Cyrillic
    // letter takes two escapes.
    QCOMPARE(UrlEncode(QString::fromUtf8("АДМИН")), QByteArray("%D0%90%D0%94%D0%9C%D0%98%D0%9D"));
    // A blank turns into "+", and therefore a real "+" must turn into %2B, or decoding could not
    // tell the two apart.
    QCOMPARE(UrlEncode("a b_c-d.e/f+g"), QByteArray("a+b_c-d.e%2Ff%2Bg"));
    // Decoding has to join the bytes D0 90 before reading them as UTF-8; taken one by one they
    // would give two wrong characters.
    QCOMPARE(UrlDecode("a+b%2Fc%D0%90"), QString::fromUtf8("a b/cА"));
}

// The number packs the fields by bits: seconds and minutes take 6 bits each, hours and days 5
// each, months 4, and the year sits above them. Day and month count from 0. The first row is (2015
// << 26) + (11 << 22) + (0 << 17) + (8 << 12) + (43 << 6) + 45 = 135270533869.
void TestWireValues::timeLog_data()
{
    QTest::addColumn<qint64>("value");
    QTest::addColumn<QDateTime>("dt");
    QTest::addColumn<int>("year");
    QTest::newRow("2015-12-01 08:43:45") << qint64(135270533869) << MakeDateTime(2015, 12, 1, 8, 43, 45) << 2015;
    QTest::newRow("2020-03-04 05:06:07") << qint64(135568707975) << MakeDateTime(2020, 3, 4, 5, 6, 7) << 2020;
    QTest::newRow("capture timestamp") << qint64(136010576750) << MakeDateTime(2026, 12, 15, 11, 13, 46) << 2026;
    // Month, day, hour, minute and second at their highest, so a field that spilled into its
    // neighbour would show in the year.
    QTest::newRow("end of year") << TimeLogFromFields(2018, 12, 31, 23, 59, 59) << MakeDateTime(2018, 12, 31, 23, 59, 59) << 2018;
    // Zero and the invalid QDateTime stand for each other in both directions, and the year is then
    // 0.
    QTest::newRow("zero is no time") << qint64(0) << QDateTime() << 0;
}

void TestWireValues::timeLog()
{
    QFETCH(qint64, value);
    QFETCH(QDateTime, dt);
    QFETCH(int, year);
    // Checked both ways, so the packing must lose nothing down to the second.
    QCOMPARE(TimeLogToDateTime(value), dt);
    QCOMPARE(TimeLogFromDateTime(dt), value);
    QCOMPARE(TimeLogYear(value), year);
}

void TestWireValues::iso8601Write_data()
{
    QTest::addColumn<QDateTime>("dt");
    QTest::addColumn<QString>("text");
    QTest::newRow("date") << MakeDateTime(2018, 1, 24) << "2018-01-24";
    QTest::newRow("date and time") << MakeDateTime(2018, 1, 24, 8, 43, 45) << "2018-01-24T08:43:45";
    // Cut off, not rounded: 45.999 seconds stay 45.
    QTest::newRow("milliseconds dropped")
        << QDateTime(QDate(2018, 1, 24), QTime(8, 43, 45, 999), Qt::UTC) << "2018-01-24T08:43:45";
    // ZeroDay() marks a value without a date, so the text holds just the time after a "T".
    QTest::newRow("time only") << MakeDateTime(ZeroDay(), QTime(7, 8, 9)) << "T07:08:09";
    QTest::newRow("none") << QDateTime() << "";
}

void TestWireValues::iso8601Write()
{
    QFETCH(QDateTime, dt);
    QFETCH(QString, text);
    QCOMPARE(DateTimeToIso8601(dt), text);
}

void TestWireValues::iso8601Read_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDateTime>("dt");
    QTest::newRow("date") << "2018-01-24" << MakeDateTime(2018, 1, 24);
    // The compact form has no separators, so it must be recognised by its eight digits.
    QTest::newRow("compact date") << "20180124" << MakeDateTime(2018, 1, 24);
    QTest::newRow("with T") << "2018-01-24T08:43:45" << MakeDateTime(2018, 1, 24, 8, 43, 45);
    QTest::newRow("with blank") << "2018-01-24 08:43:45" << MakeDateTime(2018, 1, 24, 8, 43, 45);
    QTest::newRow("no seconds") << "2018-01-24T08:43" << MakeDateTime(2018, 1, 24, 8, 43, 0);
    QTest::newRow("milliseconds") << "2018-01-24T08:43:45.123" << MakeDateTime(2018, 1, 24, 8, 43, 45);
    QTest::newRow("zone Z") << "2018-01-24T08:43:45Z" << MakeDateTime(2018, 1, 24, 8, 43, 45);
    // The offset is dropped without shifting the clock: 08:43:45+03:00 stays 08:43:45 and does not
    // become 05:43:45.
    QTest::newRow("zone offset") << "2018-01-24T08:43:45+03:00" << MakeDateTime(2018, 1, 24, 8, 43, 45);
    QTest::newRow("time only") << "T07:08:09" << MakeDateTime(ZeroDay(), QTime(7, 8, 9));
    QTest::newRow("empty") << "" << QDateTime();
    // Day-first dates are refused, not guessed at.
    QTest::newRow("garbage") << "24.01.2018" << QDateTime();
    // A day the month lacks gives no date; it does not roll over into March.
    QTest::newRow("impossible day") << "2018-02-30" << QDateTime();
}

void TestWireValues::iso8601Read()
{
    QFETCH(QString, text);
    QFETCH(QDateTime, dt);
    QCOMPARE(Iso8601ToDateTime(text), dt);
}

void TestWireValues::inlineParameters_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("text") << QVariant("Smith") << ":('Smith'):";
    // The quote is doubled as in an SQL literal, since a single one would end the text early.
    QTest::newRow("quote doubled") << QVariant("O'Neil") << ":('O''Neil'):";
    // An empty text that is not null stays a text value of length zero.
    QTest::newRow("empty text") << QVariant(QString("")) << ":(''):";
    QTest::newRow("cyrillic") << QVariant(QString::fromUtf8("Иванова")) << QString::fromUtf8(":('Иванова'):");
    QTest::newRow("integer") << QVariant(15) << ":(15):";
    // 2 to the power of 40 does not fit 32 bits, so a narrowing conversion would show here.
    QTest::newRow("int64") << QVariant(qint64(1) << 40) << ":(1099511627776):";
    QTest::newRow("true") << QVariant(true) << ":(1):";
    QTest::newRow("false") << QVariant(false) << ":(0):";
    QTest::newRow("float") << QVariant(2.25) << ":(2.25):";
    // Dates carry a three-byte marker in front that tells them from plain texts. The literal is
    // split after \xB1 because the digits of the year are hex digits too and would be read as part
    // of the escape.
    QTest::newRow("date") << QVariant(QDate(1970, 1, 2)) << QString::fromUtf8(":('\xEF\xBF\xB1" "1970-01-02'):");
    QTest::newRow("date time") << QVariant(MakeDateTime(2026, 12, 15, 11, 16, 33))
                               << QString::fromUtf8(":('\xEF\xBF\xB1" "2026-12-15T11:16:33'):");
}

void TestWireValues::inlineParameters()
{
    QFETCH(QVariant, value);
    QFETCH(QString, text);
    QCOMPARE(InlineParameter(value), text);
}

void TestWireValues::formatSqlArgsAndParams()
{
    // Values replace the "?" marks from left to right, each in its inline form.
    QCOMPARE(FormatSql("LogonName = ? and Role = ? and Date(DateE) is Null", {QString::fromUtf8("ИВАНОВА"), 1}),
             QString::fromUtf8("LogonName = :('ИВАНОВА'): and Role = :(1): and Date(DateE) is Null"));
    // With two lists the first fills the "%" marks as plain text, here inside markers already
    // written in the statement, and the second fills the "?" marks.
    QCOMPARE(FormatSql("Source=:(%): AND Dest=:(%): AND DateVipis = ?", {3, 1}, {QString("")}),
             QString("Source=:(3): AND Dest=:(1): AND DateVipis = :(''):"));
    // more markers than values: the rest stay as written
    QCOMPARE(FormatSql("a = ? and b = ?", {1}), QString("a = :(1): and b = ?"));
}

void TestWireValues::doubleToShort_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("zero") << 0.0 << QByteArray("0");
    QTest::newRow("1.5") << 1.5 << QByteArray("1.5");
    QTest::newRow("integral") << 43832.0 << QByteArray("43832");
    // 2.4 in single precision widens to 2.4000000953674316, and 15 significant digits of that are
    // 2.40000009536743. The single-precision error is kept, not rounded away.
    QTest::newRow("2.4 single precision") << double(2.4f) << QByteArray("2.40000009536743");
    QTest::newRow("2.2") << 2.2 << QByteArray("2.2");
    QTest::newRow("negative") << -0.125 << QByteArray("-0.125");
    QTest::newRow("small plain") << 0.00001 << QByteArray("0.00001");
    QTest::newRow("huge") << 1e301 << QByteArray("1E301");
    // The exponent form has no plus sign and no padding zeros. 43832 above stays plain, while
    // 1000000000 is written in the shorter way.
    QTest::newRow("1e9") << 1e9 << QByteArray("1E9");
    QTest::newRow("tiny") << 1.5e-10 << QByteArray("1.5E-10");
}

void TestWireValues::doubleToShort()
{
    QFETCH(double, value);
    QFETCH(QByteArray, text);
    QCOMPARE(DoubleToShort(value), text);
}

void TestWireValues::jsonString()
{
    QCOMPARE(JsonString(QString::fromUtf8("кавычка ' и \"двойная\"")),
             QString::fromUtf8("\"кавычка ' и \\\"двойная\\\"\"").toUtf8());
    QCOMPARE(JsonString(QString("a\\b\nc\x01")), QByteArray("\"a\\\\b\\nc\\u0001\""));
}

// The reverse of the inline form: the markers become "?" and their values are returned in order.
// Expected values are written as a letter for the kind, a colon and the value.
void TestWireValues::extractInline_data()
{
    QTest::addColumn<QByteArray>("sql");
    QTest::addColumn<QByteArray>("bound");
    QTest::addColumn<QStringList>("values");
    QTest::newRow("integer and text")
        << QByteArray("select * from Recs where MO=:(15): and Fam=:('O''Neil'):")
        << QByteArray("select * from Recs where MO=? and Fam=?") << QStringList{"i:15", "t:O'Neil"};
    // Blanks inside a marker are skipped, and a bare null gives a Null value, not the text "null".
    QTest::newRow("blanks, null, float, sign")
        << QByteArray("select :( 1.5 ): as f, :(-2): as i, :(null): as n")
        << QByteArray("select ? as f, ? as i, ? as n") << QStringList{"f:1.5", "i:-2", "n:"};
    // The marker bytes are removed, so a date arrives as ordinary text.
    QTest::newRow("date marker removed")
        << QByteArray("select :('\xEF\xBF\xB1" "2020-01-02'): as d") << QByteArray("select ? as d")
        << QStringList{"t:2020-01-02"};
    // A marker inside a quoted SQL literal is part of that literal. The empty value beside it is
    // an empty text, which must stay distinct from Null.
    QTest::newRow("literal left alone")
        << QByteArray("select ':(1):' as s, :(''): as e") << QByteArray("select ':(1):' as s, ? as e")
        << QStringList{"t:"};
    // The scan has to follow the quotes: "):" inside them belongs to the value, and stopping there
    // would cut it to "x".
    QTest::newRow("closing text inside a value")
        << QByteArray("where a=:('x):y'):") << QByteArray("where a=?") << QStringList{"t:x):y"};
}

void TestWireValues::extractInline()
{
    QFETCH(QByteArray, sql);
    QFETCH(QByteArray, bound);
    QFETCH(QStringList, values);
    std::vector<SqlBoundValue> got;
    QCOMPARE(ExtractInlineParameters(sql, got), bound);
    QStringList texts;
    // Flattens the values into texts, so that one comparison covers kind, content, order and
    // count.
    for (const SqlBoundValue& v : got) {
        switch (v.kind) {
        case SqlBoundValue::Integer: texts << "i:" + QString::number(v.integer); break;
        case SqlBoundValue::Float: texts << "f:" + QString::number(v.number); break;
        case SqlBoundValue::Text: texts << "t:" + QString::fromUtf8(v.bytes); break;
        case SqlBoundValue::Null: texts << "n:"; break;
        case SqlBoundValue::Blob: texts << "b:" + QString::fromLatin1(v.bytes.toHex()); break;
        }
    }
    QCOMPARE(texts, values);
}

// Extraction is all or nothing. abc is no number, quoted text or null, so the statement comes back
// unchanged, and even the readable :(1): is not taken out. A half-converted statement would have
// "?" marks that do not match its values.
void TestWireValues::extractInlineRefusesUnreadable()
{
    std::vector<SqlBoundValue> got;
    const QByteArray sql = "select * from Recs where ID=:(abc): and MO=:(1):";
    QCOMPARE(ExtractInlineParameters(sql, got), sql);
    QVERIFY(got.empty());
}

QTEST_GUILESS_MAIN(TestWireValues)
#include "test_wire_values.moc"
