#pragma once
// A label for a value that changes with every quote: it shows one line of text as a label
// does (the style's item text, in the window-text colour), but a new text only asks for a
// repaint. A label would lay its text out anew and post a request to lay out its parent for
// each text; here the text is laid out when it is painted, which the window does at most a
// few times a second.
#include <QString>
#include <QWidget>

namespace quorvel {

class TValueLabel : public QWidget {
    Q_OBJECT
public:
    explicit TValueLabel(const QString& text, QWidget* parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString& text);
    void setAlignment(Qt::Alignment a);
    Qt::Alignment alignment() const { return m_alignment; }
    // As a label's: the text's width and the font's height.
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QString m_text;
    Qt::Alignment m_alignment = Qt::AlignLeft | Qt::AlignVCenter;
};

} // namespace quorvel
