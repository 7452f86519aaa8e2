/*
 * Builds the title bar's widgets in code and links them to one window at a time. Init undoes the
 * previous window's links, sets the frame's button hints, settles which title wins and wires the
 * buttons. After that, the window's title changes flow into the label through OnTitleChanged. Its
 * state changes flow through the event filter into the maximise button's check mark and
 * SigWindowState.
 */
#include "framework/TitleBar.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "framework/WidgetHelper.h"

namespace gui {

// Owns nothing itself: every widget and layout is parented to the bar, so Qt deletes them with it.
struct TitleBar::Form
{
    QWidget* bg = nullptr;
    QHBoxLayout* mainLayout = nullptr;
    QHBoxLayout* leftLayout = nullptr;
    QHBoxLayout* centerLayout = nullptr;
    QHBoxLayout* rightLayout = nullptr;
    QLabel* logo = nullptr;
    QLabel* title = nullptr;
    QPushButton* minimize = nullptr;
    QPushButton* maximize = nullptr;
    QPushButton* close = nullptr;

    void Setup(TitleBar* bar)
    {
        auto* root = new QVBoxLayout(bar);
        root->setObjectName(QStringLiteral("verticalLayout"));
        root->setSpacing(0);
        root->setContentsMargins(0, 0, 0, 0);

        bg = new QWidget(bar);
        bg->setObjectName(QStringLiteral("bg"));
        root->addWidget(bg);

        mainLayout = new QHBoxLayout(bg);
        mainLayout->setObjectName(QStringLiteral("horizontalLayout_4"));
        mainLayout->setSpacing(16);
        mainLayout->setContentsMargins(16, 0, 16, 0);

        leftLayout = new QHBoxLayout();
        leftLayout->setObjectName(QStringLiteral("leftLayout"));
        leftLayout->setSpacing(16);
        logo = new QLabel(bg);
        logo->setObjectName(QStringLiteral("logo"));
        title = new QLabel(bg);
        title->setObjectName(QStringLiteral("title"));
        leftLayout->addWidget(logo);
        leftLayout->addWidget(title);
        mainLayout->addLayout(leftLayout);

        // One expanding spacer on each side keeps centerLayout in the middle, with the left and
        // right groups pushed to the edges.
        mainLayout->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
        centerLayout = new QHBoxLayout();
        centerLayout->setObjectName(QStringLiteral("centerLayout"));
        mainLayout->addLayout(centerLayout);
        mainLayout->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));

        rightLayout = new QHBoxLayout();
        rightLayout->setObjectName(QStringLiteral("rightLayout"));
        rightLayout->setSpacing(16);
        minimize = MakeButton(QStringLiteral("minimize"), QStringLiteral("最小化"));
        maximize = MakeButton(QStringLiteral("maximize"), QString());
        // Checkable, so its clicked(bool) carries the state OnShowMaximize acts on.
        maximize->setCheckable(true);
        close = MakeButton(QStringLiteral("close"), QStringLiteral("关闭"));
        rightLayout->addWidget(minimize);
        rightLayout->addWidget(maximize);
        rightLayout->addWidget(close);
        mainLayout->addLayout(rightLayout);
    }

    QPushButton* MakeButton(const QString& name, const QString& toolTip)
    {
        auto* button = new QPushButton(bg);
        button->setObjectName(name);
        button->setFixedSize(24, 24);
        button->setToolTip(toolTip);
        // An icon says nothing to a screen reader.
        button->setAccessibleName(toolTip);
        return button;
    }
};

TitleBar::TitleBar(QWidget* parent) : QWidget(parent), m_form(std::make_unique<Form>())
{
    setObjectName(QStringLiteral("TitleBar"));
    m_form->Setup(this);
    setStyleSheet(QStringLiteral("QWidget#mainWidget{\n    background: #ffffff;\n    "
                                 "border-radius:8px;\n}"));
}

TitleBar::~TitleBar() = default;

void TitleBar::Init(QWidget* window, BtnTypes types, bool)
{
    // Undoes everything the previous Init attached to the old window. The minimise connection
    // targets the window rather than the bar, so it needs its own disconnect.
    if (m_window) {
        disconnect(m_window, &QWidget::windowTitleChanged, this, &TitleBar::OnTitleChanged);
        disconnect(m_form->minimize, &QPushButton::clicked, m_window, nullptr);
        m_window->removeEventFilter(this);
    }
    // Dropping the bar's earlier clicked handlers keeps a repeated Init from stacking a second
    // close or maximise reaction.
    for (QPushButton* button : {m_form->minimize, m_form->maximize, m_form->close}) {
        button->hide();
        // Only the bar's own: Qt's inner connections (the style's, for one) and others' stay.
        disconnect(button, &QPushButton::clicked, this, nullptr);
    }

    m_window = window;
    // A null window leaves the bar detached, with its buttons hidden and unwired.
    if (!window) {
        return;
    }
    window->installEventFilter(this);
    window->setWindowFlag(Qt::WindowMinimizeButtonHint, types.testFlag(Minimize));
    window->setWindowFlag(Qt::WindowMaximizeButtonHint, types.testFlag(Maximize));
    window->setWindowFlag(Qt::WindowCloseButtonHint, types.testFlag(Close));

    // A visible, non-empty label wins and is pushed to the window. Otherwise the label takes the
    // window's title: an empty label with a window named "Main" ends up showing "Main".
    const QString title = GetTitle();
    if (!title.isEmpty()) {
        window->setWindowTitle(title);
    } else {
        SetTitle(window->windowTitle());
    }
    // Connected only after the title is settled, so the setWindowTitle above does not reach
    // OnTitleChanged.
    connect(window, &QWidget::windowTitleChanged, this, &TitleBar::OnTitleChanged);

    if (types.testFlag(Minimize)) {
        connect(m_form->minimize, &QPushButton::clicked, window, &QWidget::showMinimized);
    }
    if (types.testFlag(Close)) {
        // ClickedClose is emitted before the window closes, so listeners run while it is still
        // open. The QPointer check skips a window that has since been deleted.
        connect(m_form->close, &QPushButton::clicked, this, [this] {
            emit ClickedClose();
            if (m_window) {
                m_window->close();
            }
        });
    }
    UpdateWidget(types.testFlag(Maximize));
}

void TitleBar::UpdateWidget(bool maximizable, bool)
{
    // Init has dropped the bar's earlier clicked handlers before calling this, so each Init adds
    // at most one.
    if (maximizable) {
        connect(m_form->maximize, &QPushButton::clicked, this, &TitleBar::OnShowMaximize);
    }
    ButtonHelper::InitButtonChecked(m_form->maximize, QStringLiteral("最大化"),
                                    QStringLiteral("还原"), true);
}

void TitleBar::SetTitle(const QString& title)
{
    m_form->title->setText(title);
    // Skipping an equal title avoids a redundant set. When the window is changed, OnTitleChanged
    // finds a non-empty label and leaves it as it is.
    if (m_window && m_window->windowTitle() != title) {
        m_window->setWindowTitle(title);
    }
}

QString TitleBar::GetTitle() const
{
    // A hidden label counts as no title, so Init then copies the window's title into it, and
    // OnTitleChanged keeps overwriting it.
    return m_form->title->isHidden() ? QString() : m_form->title->text();
}

void TitleBar::SetTitleable(bool show)
{
    m_form->title->setVisible(show);
}

void TitleBar::SetLogoable(bool show, const QString& image, const QSize& size)
{
    m_form->logo->setVisible(show);
    // Hiding leaves the previous image and size in place for a later show.
    if (show) {
        m_form->logo->setStyleSheet(QStringLiteral("QLabel{image:url(%1);}").arg(image));
        m_form->logo->setFixedSize(size);
    }
}

void TitleBar::SetButtonSize(const QSize& size)
{
    // findChildren searches recursively, so buttons the caller put into the four layouts are
    // resized too. Buttons added later keep their own size.
    const QList<QPushButton*> buttons = findChildren<QPushButton*>();
    for (QPushButton* button : buttons) {
        button->setFixedSize(size);
    }
}

QPushButton* TitleBar::GetButton(BtnType type) const
{
    switch (type) {
    case Minimize:
        return m_form->minimize;
    case Maximize:
        return m_form->maximize;
    case Close:
        return m_form->close;
    }
    // Reached for a combined value such as Minimize | Close (5), which matches no case.
    return nullptr;
}

QHBoxLayout* TitleBar::GetMainLayout() const
{
    return m_form->mainLayout;
}

QHBoxLayout* TitleBar::GetLeftLayout() const
{
    return m_form->leftLayout;
}

QHBoxLayout* TitleBar::GetCenterLayout() const
{
    return m_form->centerLayout;
}

QHBoxLayout* TitleBar::GetRightLayout() const
{
    return m_form->rightLayout;
}

void TitleBar::OnShowMaximize(bool maximize)
{
    if (!m_window) {
        return;
    }
    // Called with the button's checked state: checked maximises, unchecked restores the normal
    // size.
    if (maximize) {
        m_window->showMaximized();
    } else {
        m_window->showNormal();
    }
}

void TitleBar::OnTitleChanged(const QString& title)
{
    // A title the bar set itself stays; the window only fills an empty label.
    if (GetTitle().isEmpty()) {
        m_form->title->setText(title);
    }
}

bool TitleBar::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_window && event->type() == QEvent::WindowStateChange) {
        const Qt::WindowStates state = m_window->windowState();
        // Keeps the check mark in step also when the platform frame or code changes the state, as
        // long as the button is shown or the window allows maximising.
        if (!m_form->maximize->isHidden() ||
            m_window->windowFlags().testFlag(Qt::WindowMaximizeButtonHint)) {
            m_form->maximize->setChecked(state.testFlag(Qt::WindowMaximized));
        }
        emit SigWindowState(state.testFlag(Qt::WindowMinimized),
                            state.testFlag(Qt::WindowMaximized),
                            state.testFlag(Qt::WindowFullScreen));
    }
    // The event is passed on, never swallowed, so the window still handles its own state change.
    return QWidget::eventFilter(watched, event);
}

} // namespace gui
