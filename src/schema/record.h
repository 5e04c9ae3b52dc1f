#pragma once
// The base of the register's record classes and the field table that describes each class:
// one table per class drives the JSON the client sends and reads, the select lists of its
// queries, the order in which an import assigns CSV values and the server's table definitions.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <memory>
#include <vector>

namespace ketrilon {

class TSQLTable;

using TID = qint64;
using TTimeLog = qint64;
using TCreateTime = qint64;
using TModTime = qint64;
// A date-time field: a wall-clock QDateTime with the UTC spec; invalid means no date.
using TDateTime = QDateTime;

enum TUserRole { urNone = 0, urMO = 1, urAdmin = 2, urAuditor = 3, urProvizor = 4 };

enum class FieldType {
    Text,       // string / RawUTF8: TEXT
    Integer,    // 32-bit integer
    Int64,      // 64-bit integer
    DateTime,   // ISO 8601 TEXT, "" for none
    CreateTime, // time-log integer, set on add
    ModTime,    // time-log integer, set on add and update
    RecordRef,  // the ID of a row of another table
    Role,       // TUserRole ordinal
    Blob,       // raw bytes; never in add/update/read JSON
    Many        // a many-to-many pivot: no column
};

class TSQLRecord;

struct FieldInfo
{
    QString name;
    FieldType type;
    std::function<QVariant(const TSQLRecord&)> get;
    std::function<void(TSQLRecord&, const QVariant&)> set;

    bool isSimple() const { return type != FieldType::Blob && type != FieldType::Many; }
    bool hasColumn() const { return type != FieldType::Many; }
};

struct TSQLRecordInfo
{
    QString tableName;
    std::vector<FieldInfo> fields; // declared order
    std::function<std::unique_ptr<TSQLRecord>()> create;

    int FieldIndex(const QString& name) const; // ignoring case; -1 when absent
    const FieldInfo* Field(const QString& name) const;
    // The simple fields (no blob, no pivot) in declared order.
    std::vector<const FieldInfo*> SimpleFields() const;
    // "ID,Created,Modified,SS,..." : ID then every simple field, no blanks.
    QString SelectList() const;
};

class TSQLRecord
{
public:
    virtual ~TSQLRecord() = default;
    virtual const TSQLRecordInfo& RecordInfo() const = 0;

    TID ID = 0;

    QVariant GetFieldValue(const QString& name) const;
    bool SetFieldValue(const QString& name, const QVariant& value);
    // Every field back to its default (empty text, 0, no date), ID to 0.
    void ClearFields();

    // JSON bodies, members and value forms as the framework writes them.
    QByteArray GetJSONValuesForAdd() const;                 // every simple field but ID
    QByteArray GetJSONValuesForUpdate() const;              // all but ID and creation times
    QByteArray GetJSONValuesForUpdate(const QStringList& fields) const; // named + ModTime
    QByteArray GetJSONArrayForBatch() const;                // the values of SIMPLE

    // Sets every creation and/or modification time field to `now`.
    void SetTimes(TTimeLog now, bool creation, bool modification);

    // Fills from row `row` of a result table: ID and every field whose column is present.
    void FillFrom(const TSQLTable& table, int row);
};

// Appends the JSON form of one field value.
void AppendFieldJson(QByteArray& out, const FieldInfo& field, const QVariant& value);

namespace fields {

QVariant ToVariant(const QString& v);
QVariant ToVariant(int v);
QVariant ToVariant(qint64 v);
QVariant ToVariant(const QDateTime& v);
QVariant ToVariant(const QByteArray& v);
QVariant ToVariant(TUserRole v);
void FromVariant(const QVariant& v, QString& out);
void FromVariant(const QVariant& v, int& out);
void FromVariant(const QVariant& v, qint64& out);
void FromVariant(const QVariant& v, QDateTime& out);
void FromVariant(const QVariant& v, QByteArray& out);
void FromVariant(const QVariant& v, TUserRole& out);

// A field-table entry bound to a data member of class C (C is the class that declares it).
template <class C, class T>
FieldInfo Field(const char* name, FieldType type, T C::*member)
{
    FieldInfo f;
    f.name = QString::fromLatin1(name);
    f.type = type;
    f.get = [member](const TSQLRecord& r) { return ToVariant(static_cast<const C&>(r).*member); };
    f.set = [member](TSQLRecord& r, const QVariant& v) {
        FromVariant(v, static_cast<C&>(r).*member);
    };
    return f;
}

// A pivot property: no column, no value.
FieldInfo Many(const char* name);

} // namespace fields

} // namespace ketrilon
