#pragma once
// Small behaviours shared by the windows.

class QLineEdit;

// Every typed letter becomes upper case (Cyrillic included), the cursor kept in place.
void ForceUpperCase(QLineEdit* edit);
class QTextEdit;
// The same for a memo: typed letters arrive in upper case.
void ForceUpperCase(QTextEdit* memo);
