// The widget helpers the windows rely on: buttons, re-polishing, avatars, the centred menu,
// the eliding label, the shadow's room, layouts, DPI answers and the small text helpers.

#include <QApplication>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include "framework/ApplicationHelper.h"
#include "framework/DpiHelper.h"
#include "framework/ElidedLabel.h"
#include "framework/Menu.h"
#include "framework/WidgetHelper.h"

class TestWidgetHelper : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void createPushButton_data();
    void createPushButton();
    void checkedTextFollowsToggle_data();
    void checkedTextFollowsToggle();
    void updateWidgetStyleAppliesAtOnce();
    void avatar_data();
    void avatar();
    void centredMenu();
    void elidedLabel_data();
    void elidedLabel();
    void stretchKeepsRoomForShadow();
    void layoutWidgets();
    void screenDpi_data();
    void screenDpi();
    void fileSize_data();
    void fileSize();
    void uuid_data();
    void uuid();
    void autoWarp_data();
    void autoWarp();
    void qssFileAndRootParent();
    void uiWaitRunsOnUiThread();
};

void TestWidgetHelper::initTestCase()
{
    Q_INIT_RESOURCE(resources);
}

void TestWidgetHelper::createPushButton_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("textAsToolTip");
    QTest::newRow("-1 x -1 shows text") << QSize(-1, -1) << false;
    QTest::newRow("0 x 0 shows text") << QSize(0, 0) << false;
    QTest::newRow("20 x 0 shows text") << QSize(20, 0) << false;
    QTest::newRow("20 x 20 is an icon button") << QSize(20, 20) << true;
}

void TestWidgetHelper::createPushButton()
{
    QFETCH(QSize, size);
    QFETCH(bool, textAsToolTip);
    QWidget parent;
    QPushButton* button = gui::ButtonHelper::CreatePushButton(
        &parent, QStringLiteral("setting"), QStringLiteral("设置"), QString(), size);
    QCOMPARE(button->parentWidget(), &parent);
    QCOMPARE(button->objectName(), QStringLiteral("setting"));
    QCOMPARE(button->text(), textAsToolTip ? QString() : QStringLiteral("设置"));
    QCOMPARE(button->toolTip(), textAsToolTip ? QStringLiteral("设置") : QString());
    if (textAsToolTip) {
        QCOMPARE(button->minimumSize(), size);
        QCOMPARE(button->maximumSize(), size);
    }
    QVERIFY(!button->autoDefault());
    QVERIFY(!button->isDefault());
    QCOMPARE(button->focusPolicy(), Qt::NoFocus);
    QCOMPARE(button->cursor().shape(), Qt::PointingHandCursor);
    QVERIFY(!button->isCheckable());
}

void TestWidgetHelper::checkedTextFollowsToggle_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("text button") << QSize();
    QTest::newRow("icon button, tooltip") << QSize(24, 24);
}

void TestWidgetHelper::checkedTextFollowsToggle()
{
    QFETCH(QSize, size);
    QWidget parent;
    QPushButton* button =
        gui::ButtonHelper::CreatePushButton(&parent, QStringLiteral("maximize"),
                                            QStringLiteral("最大化"), QStringLiteral("还原"), size);
    const auto shown = [button, size] {
        return gui::ButtonHelper::IsFixedSize(size) ? button->toolTip() : button->text();
    };
    QVERIFY(button->isCheckable());
    QCOMPARE(shown(), QStringLiteral("最大化"));
    button->toggle();
    QCOMPARE(shown(), QStringLiteral("还原"));
    button->toggle();
    QCOMPARE(shown(), QStringLiteral("最大化"));
}

void TestWidgetHelper::updateWidgetStyleAppliesAtOnce()
{
    QWidget window;
    window.setStyleSheet(QStringLiteral("QPushButton{background:#00FF00;border:none;}"
                                        "QPushButton[style=\"title\"]{background:#FF0000;}"));
    auto* button = new QPushButton(&window);
    button->resize(40, 40);
    window.resize(60, 60);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const auto centre = [button] { return button->grab().toImage().pixelColor(20, 20); };
    QCOMPARE(centre(), QColor(0, 255, 0));
    gui::WidgetHelper::UpdateWidgetStyle(button, "style", QStringLiteral("title"));
    QCOMPARE(button->property("style").toString(), QStringLiteral("title"));
    QCOMPARE(centre(), QColor(255, 0, 0));
}

void TestWidgetHelper::avatar_data()
{
    QTest::addColumn<bool>("button");
    QTest::newRow("label") << false;
    QTest::newRow("push button") << true;
}

void TestWidgetHelper::avatar()
{
    QFETCH(bool, button);
    const QString path = QStringLiteral(":/Pavlune/icons/main/avatar.png");
    QWidget parent;
    QWidget* widget = button ? static_cast<QWidget*>(new QPushButton(&parent))
                             : static_cast<QWidget*>(new QLabel(&parent));
    gui::AvatarHelper::SetAvatar(widget, 12, path);
    QVERIFY(widget->styleSheet().contains(QStringLiteral("border-image:none")));

    QImage image;
    if (button) {
        auto* push = static_cast<QPushButton*>(widget);
        QCOMPARE(push->iconSize(), QSize(24, 24));
        image = push->icon().pixmap(24, 24).toImage();
    } else {
        image = static_cast<QLabel*>(widget)->pixmap(Qt::ReturnByValue).toImage();
    }
    QCOMPARE(image.size() / image.devicePixelRatio(), QSize(24, 24));
    // Rounded: the corners are clear, the middle is picture.
    QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
    QCOMPARE(qAlpha(image.pixel(image.width() - 1, image.height() - 1)), 0);
    QCOMPARE(qAlpha(image.pixel(image.width() / 2, image.height() / 2)), 255);

    gui::AvatarHelper::SetAvatar(widget, 0, path);
    QVERIFY(widget->styleSheet().contains(QStringLiteral("border-radius: 0px")));
    if (button) {
        QVERIFY(static_cast<QPushButton*>(widget)->icon().isNull());
    }
}

void TestWidgetHelper::centredMenu()
{
    QWidget window;
    window.setGeometry(100, 100, 400, 300);
    auto* button = new QPushButton(QStringLiteral("user"), &window);
    button->setGeometry(150, 20, 80, 24);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    gui::Menu menu(true, true, button);
    menu.addAction(QStringLiteral("退出登录并返回登录页面"));
    menu.popup(button->mapToGlobal(QPoint(0, button->height())));
    QVERIFY(QTest::qWaitForWindowExposed(&menu));

    const int buttonCentre = button->mapToGlobal(QPoint(0, 0)).x() + button->width() / 2;
    // Centred under the button, 2 px to the right (within a pixel of halving).
    QTRY_VERIFY(qAbs(menu.geometry().center().x() - (buttonCentre + 2)) <= 1);
    QCOMPARE(menu.y(), button->mapToGlobal(QPoint(0, button->height())).y());
}

void TestWidgetHelper::elidedLabel_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("shortened");
    QTest::newRow("wide enough") << 2000 << false;
    QTest::newRow("too narrow") << 60 << true;
}

void TestWidgetHelper::elidedLabel()
{
    QFETCH(int, width);
    QFETCH(bool, shortened);
    const QString text = QStringLiteral("截图成功，请找到聊天框粘贴");
    gui::ElidedLabel label;
    label.resize(width, 20);
    label.show();
    QVERIFY(QTest::qWaitForWindowExposed(&label));
    label.setText(text);
    QCOMPARE(label.text(), text);
    QCOMPARE(label.GetElidedText() != text, shortened);
    QCOMPARE(label.toolTip(), shortened ? text : QString());

    // A later resize elides again.
    label.resize(shortened ? 2000 : 60, 20);
    QCOMPARE(label.toolTip(), shortened ? QString() : text);
}

void TestWidgetHelper::stretchKeepsRoomForShadow()
{
    QWidget widget;
    auto* layout = new QHBoxLayout(&widget);
    widget.resize(100, 80);
    gui::StretchHelper helper;
    helper.SetStretch(QStringLiteral(":/Pavlune/icons/control/shadow.png"), 24, 24, 24, 24);
    helper.Attach(&widget);
    QCOMPARE(widget.size(), QSize(148, 128));
    QCOMPARE(layout->contentsMargins(), QMargins(24, 24, 24, 24));
    QVERIFY(widget.testAttribute(Qt::WA_TranslucentBackground));

    helper.SetStretchBorder(10, 10, 10, 10);
    QCOMPARE(widget.size(), QSize(120, 100));
    QCOMPARE(layout->contentsMargins(), QMargins(10, 10, 10, 10));

    // Painted: the shadow's edge is drawn, the middle stays clear for the content.
    const QImage image = widget.grab().toImage();
    QVERIFY(qAlpha(image.pixel(9, image.height() / 2)) > 0);
    QCOMPARE(qAlpha(image.pixel(image.width() / 2, image.height() / 2)), 0);
}

void TestWidgetHelper::layoutWidgets()
{
    QWidget parent;
    QBoxLayout* layout = gui::LayoutHelper::Create(true, &parent, 6, QMargins(2, 0, 2, 0));
    QCOMPARE(layout->direction(), QBoxLayout::LeftToRight);
    QCOMPARE(layout->spacing(), 6);
    QCOMPARE(layout->contentsMargins(), QMargins(2, 0, 2, 0));

    auto* a = new QLabel(&parent);
    auto* b = new QLabel(&parent);
    auto* c = new QLabel(&parent);
    QVBoxLayout* inner = gui::LayoutHelper::CreateV();
    layout->addWidget(a);
    layout->addLayout(inner);
    inner->addWidget(b);
    layout->addWidget(c);
    QCOMPARE(gui::LayoutHelper::GetWidgets(layout), (QList<QWidget*>{a, b, c}));
    QVERIFY(gui::LayoutHelper::IsExist(layout, b));

    QVERIFY(gui::LayoutHelper::Remove(layout, b));
    QVERIFY(!gui::LayoutHelper::IsExist(layout, b));
    QCOMPARE(b->parent(), &parent);
    QVERIFY(!gui::LayoutHelper::Remove(layout, b));

    QPointer<QLabel> gone = a;
    gui::LayoutHelper::Clear(layout);
    QCOMPARE(layout->count(), 0);
    QVERIFY(gone.isNull());
}

void TestWidgetHelper::screenDpi_data()
{
    QTest::addColumn<bool>("fixed");
    QTest::addColumn<bool>("nullScreen");
    QTest::newRow("screen's own ratio") << false << false;
    QTest::newRow("no screen is 1.0") << false << true;
    QTest::newRow("fixed scale for a screen") << true << false;
    QTest::newRow("fixed scale for no screen") << true << true;
}

void TestWidgetHelper::screenDpi()
{
    QFETCH(bool, fixed);
    QFETCH(bool, nullScreen);
    gui::s_useAppWindowScale = fixed;
    gui::s_appWindowScale = 1.75;
    QScreen* screen = nullScreen ? nullptr : QGuiApplication::primaryScreen();
    const double expected = fixed ? 1.75 : (screen ? screen->devicePixelRatio() : 1.0);
    QCOMPARE(gui::ApplicationHelper::GetScreenDpi(screen), expected);
    QWidget widget;
    QCOMPARE(gui::ApplicationHelper::GetScreenDpiForWindow(nullScreen ? nullptr : &widget),
             expected);
    if (fixed) {
        QVERIFY(!gui::DpiHelper().IsDpiDifferent());
    }
    gui::s_useAppWindowScale = false;
}

void TestWidgetHelper::fileSize_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<int>("precision");
    QTest::addColumn<QString>("expected");
    QTest::newRow("zero") << qint64(0) << 2 << "0.00 B";
    QTest::newRow("below a KB") << qint64(1023) << 2 << "1023.00 B";
    QTest::newRow("one and a half KB") << qint64(1536) << 2 << "1.50 KB";
    QTest::newRow("MB") << qint64(5 * 1024 * 1024) << 2 << "5.00 MB";
    QTest::newRow("GB, one decimal") << qint64(3) * 1024 * 1024 * 1024 << 1 << "3.0 GB";
    QTest::newRow("EB") << qint64(2) * 1024 * 1024 * 1024 * 1024 * 1024 * 1024 << 2 << "2.00 EB";
}

void TestWidgetHelper::fileSize()
{
    QFETCH(qint64, bytes);
    QFETCH(int, precision);
    QFETCH(QString, expected);
    QCOMPARE(gui::Helper::GetFileSizeStr(bytes, precision), expected);
}

void TestWidgetHelper::uuid_data()
{
    QTest::addColumn<bool>("noBraces");
    QTest::addColumn<bool>("keepDashes");
    QTest::addColumn<QString>("pattern");
    const QString hex = QStringLiteral("[0-9a-f]");
    QTest::newRow("nonce form") << true << false << QStringLiteral("^%1{32}$").arg(hex);
    QTest::newRow("braces kept") << false << false << QStringLiteral("^\\{%1{32}\\}$").arg(hex);
    QTest::newRow("dashes kept") << true << true
                                 << QStringLiteral("^%1{8}-%1{4}-%1{4}-%1{4}-%1{12}$").arg(hex);
}

void TestWidgetHelper::uuid()
{
    QFETCH(bool, noBraces);
    QFETCH(bool, keepDashes);
    QFETCH(QString, pattern);
    const QString first = gui::Helper::CreateUuid(noBraces, keepDashes);
    QVERIFY2(QRegularExpression(pattern).match(first).hasMatch(), qPrintable(first));
    QVERIFY(first != gui::Helper::CreateUuid(noBraces, keepDashes));
}

void TestWidgetHelper::autoWarp_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("width");
    QTest::newRow("short text, one line") << QStringLiteral("提示") << 300;
    QTest::newRow("long Chinese text")
        << QStringLiteral("检测到虚拟机运行，请关闭虚拟机后重新打开。") << 80;
    QTest::newRow("existing breaks stay") << QStringLiteral("第一行\n第二行很长很长很长") << 60;
    QTest::newRow("narrower than a character") << QStringLiteral("abc") << 1;
}

void TestWidgetHelper::autoWarp()
{
    QFETCH(QString, text);
    QFETCH(int, width);
    const QFontMetrics metrics(QApplication::font());
    const QString warped = gui::Helper::AutoWarp(width, text, metrics);
    QCOMPARE(QString(warped).remove('\n'), QString(text).remove('\n'));
    for (const QString& line : warped.split('\n')) {
        QVERIFY(!line.isEmpty());
        QVERIFY(line.size() == 1 || metrics.horizontalAdvance(line) <= width);
    }
}

void TestWidgetHelper::qssFileAndRootParent()
{
    QCOMPARE(gui::Helper::GetQssFileByte(QStringLiteral("/nonexistent/x.qss")), QString());
    QVERIFY(gui::Helper::GetQssFileByte(QStringLiteral(":/Pavlune/theme/default.qss"))
                .contains(QStringLiteral("gui--Message")));

    QObject root;
    QObject middle(&root);
    QObject leaf(&middle);
    QCOMPARE(gui::Helper::GetRootParent(&leaf), &root);
    QCOMPARE(gui::Helper::GetRootParent(&root), &root);
    QCOMPARE(gui::Helper::GetRootParent(nullptr), nullptr);
}

void TestWidgetHelper::uiWaitRunsOnUiThread()
{
    QThread* ranOn = nullptr;
    QThread* worker = QThread::create(
        [&ranOn] { gui::Helper::UiAsynWait([&ranOn] { ranOn = QThread::currentThread(); }); });
    worker->start();
    QTRY_VERIFY(worker->isFinished());
    QCOMPARE(ranOn, qApp->thread());
    delete worker;

    // On the UI thread it runs at once rather than waiting on itself.
    bool ran = false;
    gui::Helper::UiAsynWait([&ran] { ran = true; });
    QVERIFY(ran);
}

QTEST_MAIN(TestWidgetHelper)
#include "tst_widgethelper.moc"
