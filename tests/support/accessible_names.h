// Finds the controls of a window that a screen reader would announce without a name.
#pragma once

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QTabBar>
#include <QTextEdit>
#include <QWidget>
#include <string>
#include <vector>

namespace bsync::test {

// The object names of the controls below top (top included) whose accessible name is empty.
// Containers (panels, frames, layouts' widgets) are not controls and are not asked.
inline std::vector<std::string> ControlsWithoutAccessibleName(QWidget* top) {
  std::vector<std::string> missing;
  QList<QWidget*> widgets = top->findChildren<QWidget*>();
  widgets.prepend(top);
  for (QWidget* w : widgets) {
    const bool control =
        qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) ||
        qobject_cast<QLabel*>(w) || qobject_cast<QComboBox*>(w) ||
        qobject_cast<QAbstractItemView*>(w) || qobject_cast<QProgressBar*>(w) ||
        qobject_cast<QAbstractSlider*>(w) || qobject_cast<QAbstractSpinBox*>(w) ||
        qobject_cast<QTextEdit*>(w) || qobject_cast<QTabBar*>(w);
    // Parts that Qt builds inside another control (a combo box's line edit, a scroll bar) are
    // announced through their owner.
    bool insideCombo = false;
    for (QWidget* p = w->parentWidget(); p && !insideCombo; p = p->parentWidget())
      insideCombo = qobject_cast<QComboBox*>(p) != nullptr;
    const bool part = w->objectName().startsWith("qt_") || insideCombo ||
                      qobject_cast<QAbstractSlider*>(w);
    if (!control || part) continue;
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(w);
    if (!face || face->text(QAccessible::Name).trimmed().isEmpty())
      missing.push_back(w->objectName().isEmpty() ? w->metaObject()->className()
                                                  : w->objectName().toStdString());
  }
  return missing;
}

}  // namespace bsync::test
