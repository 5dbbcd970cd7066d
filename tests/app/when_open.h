// Answering the modal dialogs the window opens, as a user would.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QTimer>

#include <functional>
#include <memory>

namespace vr::test {

// Answers the next modal dialog of type T once it is open, as a user would.
// A dialog the answer leaves open is cancelled, so a failing test fails
// instead of waiting for ever; after ten seconds the answer gives up.
template <class T>
void when_open(std::function<void(T*)> answer) {
  auto* poll = new QTimer;
  poll->setInterval(20);
  auto ticks = std::make_shared<int>(0);
  QObject::connect(poll, &QTimer::timeout, [poll, answer, ticks] {
    auto* d = qobject_cast<T*>(QApplication::activeModalWidget());
    if (d == nullptr || !d->isVisible()) {
      if (++*ticks == 500) poll->deleteLater();
      return;
    }
    poll->stop();
    poll->deleteLater();
    answer(d);
    if (d->isVisible()) {
      ADD_FAILURE() << "the answer left " << d->metaObject()->className() << " open";
      d->reject();
    }
  });
  poll->start();
}

}  // namespace vr::test
