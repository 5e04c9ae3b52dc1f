#pragma once
// The compound file (OLE2 structured storage) that holds an .xls workbook: reading every
// stream and storage of a file written by any program, replacing or adding streams, and
// writing a valid file back (version 3, 512-byte sectors, streams below 4096 bytes in the
// mini stream). Malformed input gives an error, never a crash.

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <QStringList>
#include <vector>

namespace xls {

class CompoundFile
{
public:
    struct Entry
    {
        QString name;
        int type = 2;        // 1 storage, 2 stream, 5 root
        int parent = -1;     // index of the storage holding it
        QByteArray data;     // streams only
        QByteArray clsid;    // 16 bytes
        quint32 stateBits = 0;
        QByteArray times;    // 16 bytes: creation and modification
    };

    bool read(const QByteArray& file, QString* error);
    bool read(QIODevice& device, QString* error);
    QByteArray write() const;
    bool write(QIODevice& device, QString* error) const;

    // Top-level streams by name (case-insensitive, as the format compares names).
    bool hasStream(const QString& name) const;
    QByteArray stream(const QString& name) const;
    void setStream(const QString& name, const QByteArray& data);
    QStringList streamNames() const;

    const std::vector<Entry>& entries() const { return entries_; }

private:
    int find(const QString& name, int parent) const;
    QByteArray miniStream(std::vector<quint32>& miniFat, std::vector<quint32>& start) const;
    void directoryTree(std::vector<quint32>& left, std::vector<quint32>& right, std::vector<quint32>& child) const;
    QByteArray directory(const std::vector<quint32>& start, quint32 miniStart, quint32 miniSize) const;
    std::vector<Entry> entries_; // entries_[0] is the root
};

} // namespace xls
