// A static text that reports clicks, for the countdown texts that stop their countdown.
#pragma once

#include <QLabel>

namespace bsync {

class TStaticText : public QLabel {
  Q_OBJECT
 public:
  using QLabel::QLabel;

 signals:
  void clicked();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
};

}  // namespace bsync
