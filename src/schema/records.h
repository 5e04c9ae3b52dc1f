/*
 * Gives the tables plain public fields on top of TSQLRecord, with no behaviour beyond handing out
 * their description. Each table class has one static TSQLRecordInfo: Info() reaches it without an
 * object, and the virtual RecordInfo() reaches it through a base reference, so generic code gets
 * the description of the real class. Numeric fields start at 0, so a new record holds no stray
 * values. Since the declared order is a contract, a field must not be moved or slipped in between
 * others without changing the other side too.
 */
#pragma once
// The register's record classes, one per server table. Field names, types and their
// declared order are the wire contract: they are the columns, the JSON members and the
// order of CSV values.

#include "schema/record.h"

// Goes first in a class body: it leaves the access level at public, which the fields after it rely
// on. Info() is only declared here, so a class that uses the macro also needs its definition in a
// source file.
#define KETRILON_RECORD(Class)                                                                 \
public:                                                                                        \
    static const TSQLRecordInfo& Info();                                                       \
    const TSQLRecordInfo& RecordInfo() const override { return Info(); }

namespace ketrilon {

class TSQLAuthGroup : public TSQLRecord
{
    KETRILON_RECORD(TSQLAuthGroup)
    QString Ident;
    int SessionTimeout = 0;
    QString AccessRights;
};

class TSQLUser : public TSQLRecord
{
    KETRILON_RECORD(TSQLUser)
    QString LogonName;
    QString DisplayName;
    QString PasswordHashHexa;
    TID GroupRights = 0;
    QByteArray Data;
    // Declared as TID here, while Options, Recs and Vrach hold their MO as int, so comparing or
    // copying between them mixes the two types.
    TID MO = 0;
    TUserRole Role = urNone;
    int MOReadOnly = 0;
    TDateTime DateB;
    TDateTime DateE;
};

class TSQLMO : public TSQLRecord
{
    KETRILON_RECORD(TSQLMO)
    QString Name;
    QString FullName;
    QString Address;
    QString Region;
    QString Login;
    QString TFOMSCode;
    TDateTime DateB;
    TDateTime DateE;
};

class TSQLOptions : public TSQLRecord
{
    KETRILON_RECORD(TSQLOptions)
    int MO = 0;
    QString Name;
    QString Value;
};

// The bases of the patient record; no tables of their own.
class TSQLRecordWithModTime : public TSQLRecord
{
public:
    TCreateTime Created = 0;
    TModTime Modified = 0;
};

// Neither this class nor its base uses the macro, so they add no Info().
class TSQLPerson : public TSQLRecordWithModTime
{
public:
    QString SS;
    QString Polis;
    QString Fam;
    QString Im;
    QString Ot;
    QString Sex;
    TDateTime Dr;
    QString Region;
    QString Locality;
    QString Street;
    QString House;
    QString Flat;
};

// Inherited fields come before its own: Created and Modified, then SS to Flat, then MO onwards. A
// field added to a base therefore shifts all those declared here.
class TSQLRecs : public TSQLPerson
{
    KETRILON_RECORD(TSQLRecs)
    int MO = 0;
    TDateTime DateMO;
    int VrachMO = 0;
    int DSPred = 0;
    int Podtv = 0;
    TDateTime ObslRG;
    TDateTime ObslUzi;
    TDateTime ObslFGDS;
    TDateTime ObslKalon;
    TDateTime ObslFLG;
    QString CommentMO;
    TDateTime DateKOD;
    int VrachKOD = 0;
    int DSOkon = 0;
    int Naprav = 0;
    QString Stad;
    QString CommentKOD;
    int MOCreator = 0;
    TDateTime DateKODOkon;
    int LechHar = 0;
    int LechMesto = 0;
    int LechMetod = 0;
    QString Rekomend;
    // NVLS: the pivot RecsLS, no column
    TDateTime DateLSLastNazn;
    TDateTime DateLSLastVipis;
    int Status = 0;
};

class TSQLDiagnose : public TSQLRecord
{
    KETRILON_RECORD(TSQLDiagnose)
    QString Code;
    QString Desc;
};

class TSQLVrach : public TSQLRecord
{
    KETRILON_RECORD(TSQLVrach)
    int MO = 0;
    QString Fam;
    QString Im;
    QString Ot;
    QString Spec;
};

class TSQLPodtv : public TSQLRecord
{
    KETRILON_RECORD(TSQLPodtv)
    QString Name;
};

class TSQLNaprav : public TSQLRecord
{
    KETRILON_RECORD(TSQLNaprav)
    QString Name;
};

class TSQLLS : public TSQLRecord
{
    KETRILON_RECORD(TSQLLS)
    QString Name;
    QString Form;
    TDateTime DateB;
    TDateTime DateE;
};

class TSQLLSDoz : public TSQLRecord
{
    KETRILON_RECORD(TSQLLSDoz)
    QString Form;
    QString Doz;
};

// A link is a row of its own, with the two TIDs and the data of that link; 0 in either TID is just
// the starting value.
class TSQLRecsLS : public TSQLRecord
{
    KETRILON_RECORD(TSQLRecsLS)
    TID Source = 0;
    TID Dest = 0;
    TDateTime DateNazn;
    TDateTime DateOkon;
    int Count = 0;
    QString Doz;
    TDateTime DateVipis;
    QString Comment;
};

#undef KETRILON_RECORD

} // namespace ketrilon
