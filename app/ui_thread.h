#pragma once
// The one way work done on the workers reaches the window: a call queued to
// the UI thread, run there only while `receiver` still exists.

#include <QMetaObject>
#include <QObject>
#include <functional>
#include <utility>

namespace reelmill {

inline void PostToUi(QObject* receiver, std::function<void()> call) {
  QMetaObject::invokeMethod(receiver, std::move(call), Qt::QueuedConnection);
}

}  // namespace reelmill
