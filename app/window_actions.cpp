/*
 * Builds the window's actions and the buttons that mirror them. NewAction parents every action to
 * the owner and gives it an object name, with Stop disabled until a conversion runs.
 * SetListCommandsEnabled switches the list commands and all six sequence exports together.
 * ButtonFor makes a push button that triggers an action and follows its enabled state, so enabling
 * a command changes every control bound to it.
 */
#include "app/window_actions.h"

#include <QPushButton>

namespace reelmill {

namespace {

QAction* NewAction(QObject* owner, const char* text, const char* name) {
  auto* action = new QAction(QString::fromLatin1(text), owner);
  action->setObjectName(QString::fromLatin1(name));
  return action;
}

}  // namespace

// The members are initialised in their declaration order; the sequence actions follow the order of
// kSequenceExtensions, so the same index gives an action and its extension.
WindowActions::WindowActions(QObject* owner)
    : addFiles(NewAction(owner, "Add Files", "addFilesAction")),
      addFolder(NewAction(owner, "Add Folder", "addFolderAction")),
      remove(NewAction(owner, "Remove", "removeAction")),
      removeAll(NewAction(owner, "Remove All", "removeAllAction")),
      moveUp(NewAction(owner, "Move Up", "moveUpAction")),
      moveDown(NewAction(owner, "Move Down", "moveDownAction")),
      convert(NewAction(owner, "Convert", "convertAction")),
      convertAll(NewAction(owner, "Convert All", "convertAllAction")),
      stop(NewAction(owner, "Stop", "stopAction")),
      play(NewAction(owner, "Play", "playAction")),
      pause(NewAction(owner, "Pause", "pauseAction")),
      about(NewAction(owner, "About", "aboutAction")),
      help(NewAction(owner, "Help", "helpAction")),
      exit(NewAction(owner, "Exit", "exitAction")),
      singleImage(NewAction(owner, "Single Image", "singleImageAction")),
      sequences{NewAction(owner, "Bmp Sequence", "bmpSequenceAction"),
                NewAction(owner, "Tga Sequence", "tgaSequenceAction"),
                NewAction(owner, "Gif Sequence", "gifSequenceAction"),
                NewAction(owner, "Jpg Sequence", "jpgSequenceAction"),
                NewAction(owner, "Png Sequence", "pngSequenceAction"),
                NewAction(owner, "Tiff Sequence", "tiffSequenceAction")} {
  stop->setEnabled(false);  // until a conversion runs
}

// Add Files, Play, Pause, Single Image, Stop, About, Help and Exit are left as they are.
void WindowActions::SetListCommandsEnabled(bool enabled) {
  // Add Folder replaces the list, so it waits for the conversion too; an
  // export would start a second command beside it.
  for (QAction* action : {remove, removeAll, moveUp, moveDown, convert, convertAll, addFolder})
    action->setEnabled(enabled);
  for (QAction* action : sequences) action->setEnabled(enabled);
}

QPushButton* ButtonFor(QAction* action, const QString& caption, QWidget* parent) {
  auto* button = new QPushButton(caption, parent);
  // objectName() returns a copy, so the action keeps its own name; "convertAllAction" gives
  // "convertAllButton".
  button->setObjectName(action->objectName().replace(QLatin1String("Action"), QLatin1String("Button")));
  // The state is copied once here because enabledChanged only reports later changes.
  button->setEnabled(action->isEnabled());
  QObject::connect(button, &QPushButton::clicked, action, &QAction::trigger);
  QObject::connect(action, &QAction::enabledChanged, button, &QPushButton::setEnabled);
  return button;
}

}  // namespace reelmill
