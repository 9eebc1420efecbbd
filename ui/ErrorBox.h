// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

class QMessageBox;
class QWidget;

namespace vx {

// The text the error box shows for an error message: a "." is appended when
// the last character is above "." in code (any non-ASCII character is).
QString ErrorBoxText(const QString& message);

// Builds the modal error box: caption "Vemtorix", error icon, one OK button,
// the text shown as plain text (never as rich text).
QMessageBox* MakeErrorBox(const QString& message, QWidget* parent);

// Shows the error box and returns when OK has been pressed. Its own loop keeps
// delivering events meanwhile.
void ShowErrorBox(const QString& message);

// Routes every error that escapes an event handler to the error box. The
// window does this once, as it is made.
void InstallErrorBox();

}  // namespace vx
