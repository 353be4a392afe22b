// Test support: a named child widget of a dialog, a test failure when missing.
#pragma once

#include <gtest/gtest.h>

#include <QWidget>

namespace tarvik::test {

template <typename W>
W* child(QWidget& w, const char* name) {
  W* c = w.findChild<W*>(name);
  EXPECT_NE(c, nullptr) << name;
  return c;
}

}  // namespace tarvik::test
