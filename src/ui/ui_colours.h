#pragma once
// Colours written as the system's integer colour values ($00BBGGRR).

#include <QColor>

namespace ketrilon {

inline QColor FromTColor(int bgr)
{
    return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF);
}

// The system's named colours, as its integer values, with what each paints.
constexpr int ColourWindowFace = 15790320;    // #F0F0F0: window, title bar on the list, filters
constexpr int ColourButtonBar = 16448250;     // #FAFAFA: the list's button bar, group boxes, frames
constexpr int ColourMenu = 16119285;          // #F5F5F5: the menu panel, the busy sign
constexpr int ColourCloseOnList = 1381887;    // red "Закрыть" while the list is shown
constexpr int ColourCloseOnPage = 33023;      // orange "Отмена" on a page
constexpr int ColourTitleOnPage = 14811135;   // pale yellow title bar on a page
constexpr int ColourSaveShown = 65408;        // green "Сохранить" / "Войти"
constexpr int ColourSaveHidden = 12632256;    // grey "Сохранить" sliding away
constexpr int ColourEntry = 16777215;         // white: an entry that may be edited
constexpr int ColourEntryReadOnly = 10789024; // grey: an entry of a read-only page

constexpr int ColourSearchPanel = 8421504;    // clGray: the search panel and the sort pop-up
constexpr int ColourSearchIdle = 12632256;    // clSilver: the search text while the edit has no focus

} // namespace ketrilon
