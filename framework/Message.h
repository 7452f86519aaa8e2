#pragma once

#include "framework/FloatWidget.h"

class QLabel;
class QPropertyAnimation;
class QTimer;

namespace gui {

class ElidedLabel;

// A toast over a window: it stays for a second, fades out over `duration` seconds and then
// deletes itself.
class Message final : public FloatWidget
{
    Q_OBJECT

public:
    enum Type
    {
        TypeNone = 0, // no icon
        TypeInfo = 1,
        TypeWarn = 2,
        TypeError = 3,
        TypeSuccess = 4,
    };

    struct Info
    {
        int type = TypeNone;
        QString text;
        Qt::Alignment alignment = Qt::AlignTop | Qt::AlignHCenter;
        bool pauseOnHover = false;
        int duration = 3; // seconds of fading; 0 keeps the toast until something closes it
        int margin = 8;   // pixels from the aligned edges
    };

    Message(QWidget* parent, const Info& info);

    static Message* Show(QWidget* parent, const Info& info);
    static Message* ShowInfo(QWidget* parent, const QString& text, int duration = 3,
                             Qt::Alignment alignment = Qt::AlignTop | Qt::AlignHCenter,
                             int margin = 8);
    static Message* ShowWarn(QWidget* parent, const QString& text, int duration = 3,
                             Qt::Alignment alignment = Qt::AlignTop | Qt::AlignHCenter,
                             int margin = 8);
    static Message* ShowError(QWidget* parent, const QString& text, int duration = 3,
                              Qt::Alignment alignment = Qt::AlignTop | Qt::AlignHCenter,
                              int margin = 8);
    static Message* ShowSuccess(QWidget* parent, const QString& text, int duration = 3,
                                Qt::Alignment alignment = Qt::AlignTop | Qt::AlignHCenter,
                                int margin = 8);

    // Starts or stops the second of full opacity that leads into the fade.
    void Start();
    void Stop();

    // Aligned in the visible parent, else in the primary screen's available area.
    void UpdatePos() override;

protected:
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    Info m_info;
    QTimer* m_timer = nullptr;
    QPropertyAnimation* m_fade = nullptr;
    QLabel* m_icon = nullptr;
    ElidedLabel* m_text = nullptr;
};

} // namespace gui
