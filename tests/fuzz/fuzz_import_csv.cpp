// The import's reading of a reference file: whatever the bytes, decoding, splitting and the
// reading of every line as each reference table (and as the users' file) end without a crash;
// every line is either a record or refused, each once, by its own line number.
#include "admin/import_rules.h"
#include "platform/csv/semicolon_file.h"

#include <QSet>
#include <cstdint>

using namespace ketrilon;

namespace {

void check(const ParsedFile& parsed, const csv::File& file)
{
    if (parsed.records.size() + size_t(parsed.refused.size()) != size_t(file.records.size()))
        __builtin_trap();
    QSet<int> lines;
    for (const ParsedRecord& r : parsed.records)
        if (!r.record || lines.contains(r.line) || (lines.insert(r.line), false))
            __builtin_trap();
    for (const RefusedLine& r : parsed.refused)
        if (lines.contains(r.line) || (lines.insert(r.line), false))
            __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    const csv::File file = csv::ParseFile(bytes);
    int previous = 0;
    for (const csv::Line& line : file.records) {
        if (line.number <= previous)
            __builtin_trap(); // line numbers only grow
        previous = line.number;
    }
    for (const ReferenceFileSpec& spec : ReferenceFiles())
        check(ParseReferenceFile(file, *spec.table, spec.keyFields, spec.stripQuotes), file);
    check(ParseUsersFile(file), file);
    return 0;
}
