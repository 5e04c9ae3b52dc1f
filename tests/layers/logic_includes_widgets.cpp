// Must not build: the register logic has no widgets.
#include <QWidget>

using namespace ketrilon;

