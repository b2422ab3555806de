#pragma once
// Waiting on the event loop for windows in tests of the windows: a window may run event loops of its own
// before it shows (a page loading), so these poll rather than act at once.
#include <QApplication>
#include <QTimer>
#include <gtest/gtest.h>
#include <functional>
#include <memory>
#include <type_traits>
#include <typeinfo>

// Acts on the window once it shows and ready (when given) holds; after 10 s it acts anyway. act takes the
// window or nothing.
template <class WINDOW, class ACT>
void WhenShown(WINDOW* window, ACT act, std::function<bool()> ready = {}, int triesLeft = 500) {
  QTimer::singleShot(20, window, [window, act, ready, triesLeft] {
    if ((!window->isVisible() || (ready && !ready())) && triesLeft > 0)
      return WhenShown(window, act, ready, triesLeft - 1);
    if constexpr (std::is_invocable_v<const ACT&, WINDOW*>) act(window);
    else act();
  });
}

// Acts once on the first modal window of the type that comes up, while the caller's exec() runs; after
// 120 s without one it gives up and fails the test. A window may load a page before it shows, and the
// browser's first start on a loaded machine takes tens of seconds.
template <class WINDOW>
void OnceModal(std::function<void(WINDOW*)> act) {
  auto* timer = new QTimer;
  auto tries = std::make_shared<int>(4800);
  QObject::connect(timer, &QTimer::timeout, [timer, tries, act] {
    auto* window = dynamic_cast<WINDOW*>(QApplication::activeModalWidget());
    if ((window == nullptr || !window->isVisible()) && --*tries > 0) return;
    timer->stop();
    timer->deleteLater();
    if (window != nullptr) act(window);
    else ADD_FAILURE() << "no modal " << typeid(WINDOW).name() << " came up within 120 s";
  });
  timer->start(25);
}
