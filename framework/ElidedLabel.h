#pragma once

#include <QLabel>

namespace gui {

// A one-line label that shortens its text with "…" to fit its width and then shows the
// full text as its tooltip.
class ElidedLabel : public QLabel
{
    Q_OBJECT

public:
    explicit ElidedLabel(QWidget* parent = nullptr);

    // Hides QLabel::setText: call it through this class.
    void setText(const QString& text);

    // Qt::ElideNone paints as a plain label.
    void SetElideMode(Qt::TextElideMode mode);
    Qt::TextElideMode GetElideMode() const { return m_mode; }
    QString GetElidedText() const { return m_elided; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void UpdateElided();

    Qt::TextElideMode m_mode = Qt::ElideRight;
    QString m_elided;
};

} // namespace gui
