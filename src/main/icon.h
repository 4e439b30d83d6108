#pragma once
// The program's icon: the same drawing that the desktop entry shows.

#include <QIcon>

namespace gw::app {

// The icon drawn at the sizes that window managers and task bars ask for. It is drawn by
// the program itself, so no image plugin has to be found at run time. Needs a QGuiApplication.
QIcon programIcon();

}  // namespace gw::app
