/*
 * Implements the value label: the setters store the new text or alignment and only schedule a
 * repaint, the size hint measures the text in the widget's font, and painting draws it through the
 * style inside the contents rectangle.
 */
#include "platform/widgets/valuelabel.h"

#include <QFontMetrics>
#include <QPainter>
#include <QStyle>

namespace quorvel {

TValueLabel::TValueLabel(const QString& text, QWidget* parent) : QWidget(parent), m_text(text) {}

void TValueLabel::setText(const QString& text) {
    // An unchanged text returns before update(), so quoting the same value again schedules no
    // repaint.
    if (text == m_text) return;
    m_text = text;
    update();
}

void TValueLabel::setAlignment(Qt::Alignment a) {
    m_alignment = a;
    update();
}

QSize TValueLabel::sizeHint() const {
    const QFontMetrics fm(font());
    return QSize(fm.horizontalAdvance(m_text), fm.height());
}

void TValueLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    style()->drawItemText(&p, contentsRect(), static_cast<int>(m_alignment), palette(), isEnabled(), m_text,
                          foregroundRole());
}

} // namespace quorvel
