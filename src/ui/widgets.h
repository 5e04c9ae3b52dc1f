#pragma once
// Small behaviours shared by the windows.

class QLineEdit;

// Every typed letter becomes upper case (Cyrillic included), the cursor kept in place.
void ForceUpperCase(QLineEdit* edit);
