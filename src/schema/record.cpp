/*
 * Reads, writes and serialises records through the field table that RecordInfo() returns, so no
 * code here knows a concrete record class. Values travel as QVariant: a field's getter and setter
 * convert between the variant and the data member, while its FieldType picks the JSON form and the
 * way a table column is read. ID is not in the field table and is handled apart wherever it
 * matters. A pivot field has neither getter nor setter, so callers must test for them or filter by
 * type first.
 */
#include "schema/record.h"

#include "platform/rest/iso8601.h"
#include "platform/rest/json_text.h"
#include "schema/sql_table.h"

namespace ketrilon {

int TSQLRecordInfo::FieldIndex(const QString& name) const
{
    for (size_t i = 0; i < fields.size(); ++i)
        if (fields[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}

// The pointer leads into the `fields` vector, so it lasts only as long as this info object and
// while that vector is not changed.
const FieldInfo* TSQLRecordInfo::Field(const QString& name) const
{
    const int i = FieldIndex(name);
    return i < 0 ? nullptr : &fields[size_t(i)];
}

std::vector<const FieldInfo*> TSQLRecordInfo::SimpleFields() const
{
    std::vector<const FieldInfo*> out;
    for (const FieldInfo& f : fields)
        if (f.isSimple())
            out.push_back(&f);
    return out;
}

QString TSQLRecordInfo::SelectList() const
{
    QString out = QStringLiteral("ID");
    for (const FieldInfo* f : SimpleFields())
        out += QLatin1Char(',') + f->name;
    return out;
}

QVariant TSQLRecord::GetFieldValue(const QString& name) const
{
    // ID and its alias RowID are answered before the lookup, because the field table does not list
    // them. An unknown name or a pivot gives an invalid QVariant.
    if (name.compare(QLatin1String("ID"), Qt::CaseInsensitive) == 0 ||
        name.compare(QLatin1String("RowID"), Qt::CaseInsensitive) == 0)
        return ID;
    const FieldInfo* f = RecordInfo().Field(name);
    return f && f->get ? f->get(*this) : QVariant();
}

bool TSQLRecord::SetFieldValue(const QString& name, const QVariant& value)
{
    if (name.compare(QLatin1String("ID"), Qt::CaseInsensitive) == 0 ||
        name.compare(QLatin1String("RowID"), Qt::CaseInsensitive) == 0) {
        ID = value.toLongLong();
        return true;
    }
    // False means an unknown name or a field without a setter. A value that does not convert still
    // counts as set: text in an integer field stores 0 and returns true.
    const FieldInfo* f = RecordInfo().Field(name);
    if (!f || !f->set)
        return false;
    f->set(*this, value);
    return true;
}

void TSQLRecord::ClearFields()
{
    ID = 0;
    // An invalid QVariant converts to each member type's empty value: 0, empty text or bytes, an
    // invalid date. Blobs are cleared too, as they have a setter.
    for (const FieldInfo& f : RecordInfo().fields)
        if (f.set)
            f.set(*this, QVariant());
}

void AppendFieldJson(QByteArray& out, const FieldInfo& field, const QVariant& value)
{
    // There is no default branch: a new FieldType without a case here would append nothing and
    // leave a member name without a value in the object.
    switch (field.type) {
    case FieldType::Text:
        rest::AppendJsonString(out, value.toString());
        break;
    case FieldType::DateTime:
        rest::AppendJsonString(out, rest::DateTimeToIso8601(value.toDateTime()));
        break;
    case FieldType::Integer:
    case FieldType::Role:
        out += QByteArray::number(value.toInt());
        break;
    case FieldType::Int64:
    case FieldType::CreateTime:
    case FieldType::ModTime:
    case FieldType::RecordRef:
        out += QByteArray::number(value.toLongLong());
        break;
    case FieldType::Blob: {
        const QByteArray bytes = value.toByteArray();
        if (bytes.isEmpty())
            out += "null";
        else
            rest::AppendJsonString(out, QByteArray("\xEF\xBF\xB0") + bytes.toBase64());
        break;
    }
    case FieldType::Many:
        out += "null";
        break;
    }
}

namespace {

// Shared by the add and update bodies; `take` narrows the simple fields further. The comma depends
// on `first` and not on the index, because leading fields may be skipped. If nothing is taken the
// result is "{}".
QByteArray objectOf(const TSQLRecord& r, const std::function<bool(const FieldInfo&)>& take)
{
    QByteArray out("{");
    bool first = true;
    for (const FieldInfo& f : r.RecordInfo().fields) {
        if (!f.isSimple() || !take(f))
            continue;
        if (!first)
            out += ',';
        first = false;
        rest::AppendJsonString(out, f.name);
        out += ':';
        AppendFieldJson(out, f, f.get(r));
    }
    out += '}';
    return out;
}

} // namespace

QByteArray TSQLRecord::GetJSONValuesForAdd() const
{
    return objectOf(*this, [](const FieldInfo&) { return true; });
}

QByteArray TSQLRecord::GetJSONValuesForUpdate() const
{
    return objectOf(*this, [](const FieldInfo& f) { return f.type != FieldType::CreateTime; });
}

// Names that match no simple field are ignored, so blobs cannot be sent this way. ModTime goes out
// with the value the record already holds; call SetTimes first if it should be new.
QByteArray TSQLRecord::GetJSONValuesForUpdate(const QStringList& names) const
{
    return objectOf(*this, [&names](const FieldInfo& f) {
        return f.type == FieldType::ModTime || names.contains(f.name, Qt::CaseInsensitive);
    });
}

// The values carry no names, so position alone identifies them: the order is that of SelectList
// without its leading ID.
QByteArray TSQLRecord::GetJSONArrayForBatch() const
{
    QByteArray out("[");
    bool first = true;
    for (const FieldInfo& f : RecordInfo().fields) {
        if (!f.isSimple())
            continue;
        if (!first)
            out += ',';
        first = false;
        AppendFieldJson(out, f, f.get(*this));
    }
    out += ']';
    return out;
}

void TSQLRecord::SetTimes(TTimeLog now, bool creation, bool modification)
{
    for (const FieldInfo& f : RecordInfo().fields) {
        if ((creation && f.type == FieldType::CreateTime) ||
            (modification && f.type == FieldType::ModTime))
            f.set(*this, now);
    }
}

// Columns are matched by name, so their order is free and unknown ones are skipped. A field whose
// column is absent keeps its old value; clear a reused record first.
void TSQLRecord::FillFrom(const TSQLTable& table, int row)
{
    const TSQLRecordInfo& info = RecordInfo();
    for (int c = 0; c < table.FieldCount(); ++c) {
        const QString column = table.FieldName(c);
        if (column.compare(QLatin1String("ID"), Qt::CaseInsensitive) == 0 ||
            column.compare(QLatin1String("RowID"), Qt::CaseInsensitive) == 0) {
            ID = table.GetAsInt64(row, c);
            continue;
        }
        const FieldInfo* f = info.Field(column);
        if (!f || !f->set)
            continue;
        switch (f->type) {
        case FieldType::Text:
            f->set(*this, table.Get(row, c));
            break;
        case FieldType::DateTime:
            f->set(*this, rest::Iso8601ToDateTime(table.Get(row, c)));
            break;
        case FieldType::Blob:
            f->set(*this, table.GetBlob(row, c));
            break;
        case FieldType::Many:
            break;
        default:
            f->set(*this, table.GetAsInt64(row, c));
        }
    }
}

namespace fields {

QVariant ToVariant(const QString& v) { return v; }
QVariant ToVariant(int v) { return v; }
QVariant ToVariant(qint64 v) { return v; }
QVariant ToVariant(const QDateTime& v) { return v; }
QVariant ToVariant(const QByteArray& v) { return v; }
QVariant ToVariant(TUserRole v) { return int(v); }
void FromVariant(const QVariant& v, QString& out) { out = v.toString(); }
void FromVariant(const QVariant& v, int& out) { out = v.toInt(); }
void FromVariant(const QVariant& v, qint64& out) { out = v.toLongLong(); }
void FromVariant(const QVariant& v, QDateTime& out)
{
    // Text is parsed as ISO 8601 here and not by Qt's own string conversion, so date strings may
    // be passed to SetFieldValue.
    if (v.userType() == QMetaType::QString)
        out = rest::Iso8601ToDateTime(v.toString());
    else
        out = v.toDateTime();
}
void FromVariant(const QVariant& v, QByteArray& out) { out = v.toByteArray(); }
// Needs its own overload, since an int& cannot bind to an enum member.
void FromVariant(const QVariant& v, TUserRole& out) { out = TUserRole(v.toInt()); }

FieldInfo Many(const char* name)
{
    FieldInfo f;
    f.name = QString::fromLatin1(name);
    f.type = FieldType::Many;
    return f;
}

} // namespace fields

} // namespace ketrilon
