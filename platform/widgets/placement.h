#pragma once
// The windows are laid out at fixed positions, as they were designed: a widget at its place
// (at its natural size, or at the size given), and list items of a fixed height.
#include <QStyledItemDelegate>
#include <QWidget>

namespace quorvel {

// Puts `w` at (left, top): at its natural size, or with the given width and height.
template <class W> W* Place(W* w, int left, int top, int width = -1, int height = -1) {
    if (width < 0) {
        w->adjustSize();
        w->move(left, top);
    } else {
        w->setGeometry(left, top, width, height);
    }
    return w;
}

// A list's items `height` pixels high (the broker lists: 13).
class FixedRowDelegate : public QStyledItemDelegate {
public:
    FixedRowDelegate(int height, QObject* parent) : QStyledItemDelegate(parent), m_height(height) {}
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize s = QStyledItemDelegate::sizeHint(option, index);
        s.setHeight(m_height);
        return s;
    }

private:
    int m_height;
};

} // namespace quorvel
