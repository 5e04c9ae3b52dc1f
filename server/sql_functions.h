#pragma once
// SQL functions of our own on the server's connections.

struct sqlite3;

namespace ketrilon::server {

// Replaces printf() and format() by versions that refuse ("string or blob too big") a width
// or precision past the connection's length limit before formatting. SQLite's own stops
// growing its text at the limit but still counts a field's characters out one by one, so
// printf('%.*c', 2000000000, 'x') would take most of a minute inside one call, where the
// statement time limit cannot stop it. The formatting itself is SQLite's.
void BoundFormatting(sqlite3* db);

} // namespace ketrilon::server
