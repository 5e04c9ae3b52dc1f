/*
 * Declares the field table of each record class: table name, ordered fields bound to data members,
 * and a factory. Each Info() builds its table on the first call and then returns the same object,
 * so references to it and pointers to its fields stay valid while the program runs. The order of
 * the entries matters, because select lists, batch arrays and JSON bodies follow it. An entry's
 * FieldType governs the JSON form and how a column is read, while the type of the bound member
 * governs storage, so the two must be changed together.
 */
#include "schema/records.h"

namespace ketrilon {

using fields::Field;
using FT = FieldType;

namespace {

// The table and the factory must belong to the same class C: the getters and setters cast the
// record with an unchecked static_cast, so using an entry on a record of another class is
// undefined behaviour.
template <class C>
TSQLRecordInfo makeInfo(const char* table, std::vector<FieldInfo> list)
{
    TSQLRecordInfo info;
    info.tableName = QString::fromLatin1(table);
    info.fields = std::move(list);
    // Gives a default-constructed record owned by the caller, which lets code holding only the
    // info object create the matching class.
    info.create = [] { return std::unique_ptr<TSQLRecord>(new C); };
    return info;
}

// The fields every patient record inherits, in declared order.
template <class C>
std::vector<FieldInfo> personFields()
{
    using B = TSQLRecordWithModTime;
    using P = TSQLPerson;
    // The member pointers name the base classes, and Field casts the record to the class in the
    // pointer's type, so these entries work for any class derived from both. Created and Modified
    // come first, hence a select list beginning "ID,Created,Modified,SS" and a batch array whose
    // first two values are the times.
    return {
        Field("Created", FT::CreateTime, &B::Created),
        Field("Modified", FT::ModTime, &B::Modified),
        Field("SS", FT::Text, &P::SS),
        Field("Polis", FT::Text, &P::Polis),
        Field("Fam", FT::Text, &P::Fam),
        Field("Im", FT::Text, &P::Im),
        Field("Ot", FT::Text, &P::Ot),
        Field("Sex", FT::Text, &P::Sex),
        Field("Dr", FT::DateTime, &P::Dr),
        Field("Region", FT::Text, &P::Region),
        Field("Locality", FT::Text, &P::Locality),
        Field("Street", FT::Text, &P::Street),
        Field("House", FT::Text, &P::House),
        Field("Flat", FT::Text, &P::Flat),
    };
}

} // namespace

const TSQLRecordInfo& TSQLAuthGroup::Info()
{
    using C = TSQLAuthGroup;
    // A function-local static is initialised once, even if several threads make the first call
    // together, and does not depend on the order in which other files' globals are set up. The
    // other Info() functions rely on the same rule.
    static const TSQLRecordInfo info = makeInfo<C>(
        "AuthGroup", {
                         Field("Ident", FT::Text, &C::Ident),
                         Field("SessionTimeout", FT::Integer, &C::SessionTimeout),
                         Field("AccessRights", FT::Text, &C::AccessRights),
                     });
    return info;
}

const TSQLRecordInfo& TSQLUser::Info()
{
    using C = TSQLUser;
    // Data is a blob, so it has a column but is left out of the select list and of every JSON
    // body; FillFrom sets it only when the result has that column. GroupRights and MO are
    // RecordRef and are written as 64-bit numbers, Role as its ordinal.
    static const TSQLRecordInfo info = makeInfo<C>(
        "User", {
                    Field("LogonName", FT::Text, &C::LogonName),
                    Field("DisplayName", FT::Text, &C::DisplayName),
                    Field("PasswordHashHexa", FT::Text, &C::PasswordHashHexa),
                    Field("GroupRights", FT::RecordRef, &C::GroupRights),
                    Field("Data", FT::Blob, &C::Data),
                    Field("MO", FT::RecordRef, &C::MO),
                    Field("Role", FT::Role, &C::Role),
                    Field("MOReadOnly", FT::Integer, &C::MOReadOnly),
                    Field("DateB", FT::DateTime, &C::DateB),
                    Field("DateE", FT::DateTime, &C::DateE),
                });
    return info;
}

const TSQLRecordInfo& TSQLMO::Info()
{
    using C = TSQLMO;
    // No field here has a creation or modification time type, so SetTimes changes nothing on this
    // record, and an update with an empty name list gives "{}". Of the tables in this file only
    // Recs has such fields.
    static const TSQLRecordInfo info =
        makeInfo<C>("MO", {
                              Field("Name", FT::Text, &C::Name),
                              Field("FullName", FT::Text, &C::FullName),
                              Field("Address", FT::Text, &C::Address),
                              Field("Region", FT::Text, &C::Region),
                              Field("Login", FT::Text, &C::Login),
                              Field("TFOMSCode", FT::Text, &C::TFOMSCode),
                              Field("DateB", FT::DateTime, &C::DateB),
                              Field("DateE", FT::DateTime, &C::DateE),
                          });
    return info;
}

const TSQLRecordInfo& TSQLOptions::Info()
{
    using C = TSQLOptions;
    // Value is text for every option, so a number or date kept here has to be converted by the
    // code that reads it. MO is an Integer field and is written through toInt, unlike the 64-bit
    // RecordRef of the same name in User.
    static const TSQLRecordInfo info = makeInfo<C>("Options", {
                                                                  Field("MO", FT::Integer, &C::MO),
                                                                  Field("Name", FT::Text, &C::Name),
                                                                  Field("Value", FT::Text, &C::Value),
                                                              });
    return info;
}

const TSQLRecordInfo& TSQLRecs::Info()
{
    using C = TSQLRecs;
    // Built in a lambda because two lists have to be joined before the static const object is
    // initialised; like the other tables it is made only once.
    static const TSQLRecordInfo info = [] {
        std::vector<FieldInfo> list = personFields<C>();
        // These follow the 14 inherited entries, so MO has index 14 in `fields`. The pivot NVLS
        // takes index 37 but has no column, so DateLSLastNazn is at index 38 in `fields` and at 37
        // among the simple fields. Code that pairs values with fields by position must therefore
        // use SimpleFields, not `fields`.
        const std::vector<FieldInfo> own = {
            Field("MO", FT::Integer, &C::MO),
            Field("DateMO", FT::DateTime, &C::DateMO),
            Field("VrachMO", FT::Integer, &C::VrachMO),
            Field("DSPred", FT::Integer, &C::DSPred),
            Field("Podtv", FT::Integer, &C::Podtv),
            Field("ObslRG", FT::DateTime, &C::ObslRG),
            Field("ObslUzi", FT::DateTime, &C::ObslUzi),
            Field("ObslFGDS", FT::DateTime, &C::ObslFGDS),
            Field("ObslKalon", FT::DateTime, &C::ObslKalon),
            Field("ObslFLG", FT::DateTime, &C::ObslFLG),
            Field("CommentMO", FT::Text, &C::CommentMO),
            Field("DateKOD", FT::DateTime, &C::DateKOD),
            Field("VrachKOD", FT::Integer, &C::VrachKOD),
            Field("DSOkon", FT::Integer, &C::DSOkon),
            Field("Naprav", FT::Integer, &C::Naprav),
            Field("Stad", FT::Text, &C::Stad),
            Field("CommentKOD", FT::Text, &C::CommentKOD),
            Field("MOCreator", FT::Integer, &C::MOCreator),
            Field("DateKODOkon", FT::DateTime, &C::DateKODOkon),
            Field("LechHar", FT::Integer, &C::LechHar),
            Field("LechMesto", FT::Integer, &C::LechMesto),
            Field("LechMetod", FT::Integer, &C::LechMetod),
            Field("Rekomend", FT::Text, &C::Rekomend),
            fields::Many("NVLS"),
            Field("DateLSLastNazn", FT::DateTime, &C::DateLSLastNazn),
            Field("DateLSLastVipis", FT::DateTime, &C::DateLSLastVipis),
            Field("Status", FT::Integer, &C::Status),
        };
        // The inherited fields stay in front. Appending after them keeps the declared order that
        // select lists and batch arrays follow.
        list.insert(list.end(), own.begin(), own.end());
        return makeInfo<C>("Recs", std::move(list));
    }();
    return info;
}

const TSQLRecordInfo& TSQLDiagnose::Info()
{
    using C = TSQLDiagnose;
    static const TSQLRecordInfo info = makeInfo<C>("Diagnose", {
                                                                   Field("Code", FT::Text, &C::Code),
                                                                   Field("Desc", FT::Text, &C::Desc),
                                                               });
    return info;
}

const TSQLRecordInfo& TSQLVrach::Info()
{
    using C = TSQLVrach;
    // Fam, Im and Ot are bound to this class's own entries and not taken from personFields, so a
    // change to the patient fields does not reach this table.
    static const TSQLRecordInfo info = makeInfo<C>("Vrach", {
                                                                Field("MO", FT::Integer, &C::MO),
                                                                Field("Fam", FT::Text, &C::Fam),
                                                                Field("Im", FT::Text, &C::Im),
                                                                Field("Ot", FT::Text, &C::Ot),
                                                                Field("Spec", FT::Text, &C::Spec),
                                                            });
    return info;
}

const TSQLRecordInfo& TSQLPodtv::Info()
{
    using C = TSQLPodtv;
    // With a single simple field the select list is "ID,Name" and a batch array holds just one
    // value.
    static const TSQLRecordInfo info = makeInfo<C>("Podtv", {Field("Name", FT::Text, &C::Name)});
    return info;
}

const TSQLRecordInfo& TSQLNaprav::Info()
{
    using C = TSQLNaprav;
    static const TSQLRecordInfo info = makeInfo<C>("Naprav", {Field("Name", FT::Text, &C::Name)});
    return info;
}

const TSQLRecordInfo& TSQLLS::Info()
{
    using C = TSQLLS;
    // DateB and DateE are DateTime fields: they go out as ISO 8601 text and are parsed back from
    // it, and an invalid QDateTime stands for no date.
    static const TSQLRecordInfo info = makeInfo<C>("LS", {
                                                             Field("Name", FT::Text, &C::Name),
                                                             Field("Form", FT::Text, &C::Form),
                                                             Field("DateB", FT::DateTime, &C::DateB),
                                                             Field("DateE", FT::DateTime, &C::DateE),
                                                         });
    return info;
}

const TSQLRecordInfo& TSQLLSDoz::Info()
{
    using C = TSQLLSDoz;
    // Form is plain text both here and in LS, not a row ID, so these fields can relate the two
    // tables only by equal text.
    static const TSQLRecordInfo info = makeInfo<C>("LSDoz", {
                                                                Field("Form", FT::Text, &C::Form),
                                                                Field("Doz", FT::Text, &C::Doz),
                                                            });
    return info;
}

const TSQLRecordInfo& TSQLRecsLS::Info()
{
    using C = TSQLRecsLS;
    // Source and Dest hold the IDs of rows in other tables and go out as 64-bit numbers, while the
    // remaining fields describe the link itself. The table has no modification time, so a partial
    // update sends just the fields that are named.
    static const TSQLRecordInfo info =
        makeInfo<C>("RecsLS", {
                                  Field("Source", FT::RecordRef, &C::Source),
                                  Field("Dest", FT::RecordRef, &C::Dest),
                                  Field("DateNazn", FT::DateTime, &C::DateNazn),
                                  Field("DateOkon", FT::DateTime, &C::DateOkon),
                                  Field("Count", FT::Integer, &C::Count),
                                  Field("Doz", FT::Text, &C::Doz),
                                  Field("DateVipis", FT::DateTime, &C::DateVipis),
                                  Field("Comment", FT::Text, &C::Comment),
                              });
    return info;
}

} // namespace ketrilon
