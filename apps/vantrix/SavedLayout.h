#pragma once

#include <QByteArray>

// A dock and tool bar layout as the analyser's window saves it (QMainWindow::saveState), read
// back from the user's configuration file, which may hold anything.
namespace savedlayout {

// Whether `state` has the form QMainWindow::saveState(`version`) writes for a window without
// grouped floating docks, every number within what Qt's reader takes on trust: a marker of each
// part, the dock areas 0 to 3 (Qt indexes its areas by the number read), the orientations, counts
// no larger than the bytes left (Qt loops over a count however far the bytes end before it),
// names of whole characters, sizes from -1 (none) to the largest a widget takes, nesting at most
// kMostNesting deep, and nothing left over. Only such a state is handed to Qt.
bool readable(const QByteArray& state, int version);

constexpr int kMostNesting = 32;

} // namespace savedlayout
