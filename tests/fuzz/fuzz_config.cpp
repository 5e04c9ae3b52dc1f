// config.xml: whatever the bytes, reading gives the host and port, "no connection" (values
// untouched) or a failure, never a crash; what was read, written back, reads the same.
#include "client/config.h"

#include <QBuffer>
#include <cstdint>

using namespace ketrilon;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    QBuffer in(&bytes);
    in.open(QIODevice::ReadOnly);
    const QString before = QStringLiteral("unchanged");
    QString host = before, port = before;
    const ConfigRead read = ReadConfig(in, host, port);
    if (read != ConfigRead::Read) {
        if (read == ConfigRead::NoConnection && (host != before || port != before))
            __builtin_trap();
        return 0;
    }
    QByteArray written = ConfigDocument(host, port);
    QBuffer again(&written);
    again.open(QIODevice::ReadOnly);
    QString host2, port2;
    if (ReadConfig(again, host2, port2) != ConfigRead::Read || host2 != host || port2 != port)
        __builtin_trap();
    return 0;
}
