// The widget helpers: buttons, re-polishing, avatars, the centred menu, the eliding label,
// the shadow's room, layouts, overlay masks, the binding, hover, wheel and combo-box helpers,
// DPI answers and the small text helpers.

#include <QApplication>
#include <QAbstractItemView>
#include <QComboBox>
#include <QCursor>
#include <QDialog>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QWheelEvent>
#include <QtTest/qtestspontaneevent.h>

#include "framework/ApplicationHelper.h"
#include "framework/DpiHelper.h"
#include "framework/ElidedLabel.h"
#include "framework/Menu.h"
#include "framework/WidgetHelper.h"

// QTest runs each private slot as a test function in declaration order, with initTestCase first; a
// slot named X_data fills a table of rows, and X is then run once per row, reading its columns
// with QFETCH.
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
    void widgetWithLayout_data();
    void widgetWithLayout();
    void overlayMask_data();
    void overlayMask();
    void maskWithoutHost();
    void bindMove_data();
    void bindMove();
    void bindWidget_data();
    void bindWidget();
    void placeAtSide_data();
    void placeAtSide();
    void ignoreWheel_data();
    void ignoreWheel();
    void comboBoxPopup_data();
    void comboBoxPopup();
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
    // Registers the compiled resource bundle so that the ':/' avatar, shadow image and stylesheet
    // paths used by later tests can be opened.
    Q_INIT_RESOURCE(resources);
}

void TestWidgetHelper::createPushButton_data()
{
    // Two columns: the size passed to the helper, and whether that size should turn the button
    // into an icon button whose text becomes the tooltip.
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("textAsToolTip");
    // Only a size with both sides positive counts as fixed: -1 x -1, 0 x 0 and 20 x 0 all keep the
    // text on the face, and only 20 x 20 moves it to the tooltip.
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
    // An empty checked text is passed, so the button is expected to stay non-checkable.
    QPushButton* button = gui::ButtonHelper::CreatePushButton(
        &parent, QStringLiteral("setting"), QStringLiteral("设置"), QString(), size);
    QCOMPARE(button->parentWidget(), &parent);
    QCOMPARE(button->objectName(), QStringLiteral("setting"));
    QCOMPARE(button->text(), textAsToolTip ? QString() : QStringLiteral("设置"));
    QCOMPARE(button->toolTip(), textAsToolTip ? QStringLiteral("设置") : QString());
    // Only a fixed-size button has its minimum and maximum pinned; the text buttons are left free
    // to size themselves.
    if (textAsToolTip) {
        QCOMPARE(button->minimumSize(), size);
        QCOMPARE(button->maximumSize(), size);
    }
    // The buttons never become default buttons, take no keyboard focus and show a pointing hand,
    // whatever the size row.
    QVERIFY(!button->autoDefault());
    QVERIFY(!button->isDefault());
    QCOMPARE(button->focusPolicy(), Qt::NoFocus);
    QCOMPARE(button->cursor().shape(), Qt::PointingHandCursor);
    QVERIFY(!button->isCheckable());
}

void TestWidgetHelper::checkedTextFollowsToggle_data()
{
    QTest::addColumn<QSize>("size");
    // QSize() is invalid (-1 x -1), so this row keeps the text on the face; the 24 x 24 row shows
    // it as the tooltip instead.
    QTest::newRow("text button") << QSize();
    QTest::newRow("icon button, tooltip") << QSize(24, 24);
}

void TestWidgetHelper::checkedTextFollowsToggle()
{
    QFETCH(QSize, size);
    QWidget parent;
    // Passing a non-empty checked text makes the button checkable, and the shown label then swaps
    // between the two texts on each toggle.
    QPushButton* button =
        gui::ButtonHelper::CreatePushButton(&parent, QStringLiteral("maximize"),
                                            QStringLiteral("最大化"), QStringLiteral("还原"), size);
    // Reads whichever place the label lives in for this row: the tooltip for a fixed-size button,
    // the face text otherwise.
    const auto shown = [button, size] {
        return gui::ButtonHelper::IsFixedSize(size) ? button->toolTip() : button->text();
    };
    QVERIFY(button->isCheckable());
    QCOMPARE(shown(), QStringLiteral("最大化"));
    // Two toggles check that the swap also runs back, not just once.
    button->toggle();
    QCOMPARE(shown(), QStringLiteral("还原"));
    button->toggle();
    QCOMPARE(shown(), QStringLiteral("最大化"));
}

void TestWidgetHelper::updateWidgetStyleAppliesAtOnce()
{
    QWidget window;
    // Two rules: plain buttons are green, buttons whose dynamic "style" property equals "title"
    // are red, so the colour shows which rule is applied.
    window.setStyleSheet(QStringLiteral("QPushButton{background:#00FF00;border:none;}"
                                        "QPushButton[style=\"title\"]{background:#FF0000;}"));
    auto* button = new QPushButton(&window);
    button->resize(40, 40);
    window.resize(60, 60);
    window.show();
    // The button must be exposed so that grab() paints it with the stylesheet already applied.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Samples the pixel at (20, 20), the centre of the 40 x 40 button, where no border can
    // interfere.
    const auto centre = [button] { return button->grab().toImage().pixelColor(20, 20); };
    QCOMPARE(centre(), QColor(0, 255, 0));
    // Setting a dynamic property alone does not make Qt re-evaluate stylesheet selectors, so the
    // helper has to re-polish; the next comparison fails if the colour stays green.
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
    // The same image is used for both widget kinds; only where the rounded picture ends up
    // differs.
    const QString path = QStringLiteral(":/Pavlune/icons/main/avatar.png");
    QWidget parent;
    QWidget* widget = button ? static_cast<QWidget*>(new QPushButton(&parent))
                             : static_cast<QWidget*>(new QLabel(&parent));
    // A radius of 12 yields a 24 x 24 picture, twice the radius on each side.
    gui::AvatarHelper::SetAvatar(widget, 12, path);
    // The helper also writes a stylesheet that turns off any border-image the widget might
    // inherit.
    QVERIFY(widget->styleSheet().contains(QStringLiteral("border-image:none")));

    QImage image;
    if (button) {
        auto* push = static_cast<QPushButton*>(widget);
        QCOMPARE(push->iconSize(), QSize(24, 24));
        image = push->icon().pixmap(24, 24).toImage();
    } else {
        image = static_cast<QLabel*>(widget)->pixmap(Qt::ReturnByValue).toImage();
    }
    // Dividing by the device pixel ratio compares logical sizes, so the check holds on high-DPI
    // screens where the pixmap has more physical pixels.
    QCOMPARE(image.size() / image.devicePixelRatio(), QSize(24, 24));
    // Rounded: the corners are clear, the middle is picture.
    QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
    QCOMPARE(qAlpha(image.pixel(image.width() - 1, image.height() - 1)), 0);
    QCOMPARE(qAlpha(image.pixel(image.width() / 2, image.height() / 2)), 255);

    // Radius 0 switches to the square form: the stylesheet carries a zero border radius and a push
    // button loses its icon.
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

    // The menu is created with the button as its parent and popped up at the button's bottom-left
    // corner in global coordinates.
    gui::Menu menu(true, true, button);
    menu.addAction(QStringLiteral("退出登录并返回登录页面"));
    menu.popup(button->mapToGlobal(QPoint(0, button->height())));
    QVERIFY(QTest::qWaitForWindowExposed(&menu));

    // The button's left edge in global coordinates plus half its 80 px width gives its centre, 40
    // px in from the left.
    const int buttonCentre = button->mapToGlobal(QPoint(0, 0)).x() + button->width() / 2;
    // Centred under the button, 2 px to the right (within a pixel of halving).
    QTRY_VERIFY(qAbs(menu.geometry().center().x() - (buttonCentre + 2)) <= 1);
    // Only the horizontal position is adjusted; the top edge stays at the popup point just below
    // the button.
    QCOMPARE(menu.y(), button->mapToGlobal(QPoint(0, button->height())).y());
}

void TestWidgetHelper::elidedLabel_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("shortened");
    QTest::newRow("wide enough") << 2000 << false;
    // At 60 px the text cannot fit, while 2000 px is wide enough for it in any usual font.
    QTest::newRow("too narrow") << 60 << true;
}

void TestWidgetHelper::elidedLabel()
{
    QFETCH(int, width);
    QFETCH(bool, shortened);
    const QString text = QStringLiteral("截图成功，请找到聊天框粘贴");
    gui::ElidedLabel label;
    label.resize(width, 20);
    // Shown and exposed before setText so that the label has its real width when it first elides.
    label.show();
    QVERIFY(QTest::qWaitForWindowExposed(&label));
    label.setText(text);
    // text() still returns the full string; only GetElidedText() and the tooltip reflect the
    // shortening.
    QCOMPARE(label.text(), text);
    QCOMPARE(label.GetElidedText() != text, shortened);
    // A tooltip holding the full text is set only when the text was cut, and is cleared otherwise.
    QCOMPARE(label.toolTip(), shortened ? text : QString());

    // A later resize elides again.
    label.resize(shortened ? 2000 : 60, 20);
    QCOMPARE(label.toolTip(), shortened ? QString() : text);
}

void TestWidgetHelper::stretchKeepsRoomForShadow()
{
    QWidget widget;
    auto* layout = new QHBoxLayout(&widget);
    // The 100 x 80 size is the content area; the shadow border is added around it.
    widget.resize(100, 80);
    gui::StretchHelper helper;
    helper.SetStretch(QStringLiteral(":/Pavlune/icons/control/shadow.png"), 24, 24, 24, 24);
    helper.Attach(&widget);
    // 24 px on each side grows 100 x 80 to 148 x 128 and sets the same margins on the layout so
    // children stay clear of the shadow.
    QCOMPARE(widget.size(), QSize(148, 128));
    QCOMPARE(layout->contentsMargins(), QMargins(24, 24, 24, 24));
    QVERIFY(widget.testAttribute(Qt::WA_TranslucentBackground));

    // Changing the border replaces the old one rather than adding to it: 100 + 2 x 10 = 120 wide
    // and 80 + 2 x 10 = 100 high.
    helper.SetStretchBorder(10, 10, 10, 10);
    QCOMPARE(widget.size(), QSize(120, 100));
    QCOMPARE(layout->contentsMargins(), QMargins(10, 10, 10, 10));

    // Painted: the shadow's edge is drawn, the middle stays clear for the content.
    const QImage image = widget.grab().toImage();
    // x = 9 lies inside the 10 px left border, where the shadow image is drawn; the centre is left
    // fully transparent for the content.
    QVERIFY(qAlpha(image.pixel(9, image.height() / 2)) > 0);
    QCOMPARE(qAlpha(image.pixel(image.width() / 2, image.height() / 2)), 0);
}

void TestWidgetHelper::layoutWidgets()
{
    QWidget parent;
    // true picks a horizontal layout; the parent gets the layout, with spacing 6 and the given
    // margins.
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
    // b sits in the nested layout, so GetWidgets descends into child layouts and returns widgets
    // in layout order.
    QCOMPARE(gui::LayoutHelper::GetWidgets(layout), (QList<QWidget*>{a, b, c}));
    QVERIFY(gui::LayoutHelper::IsExist(layout, b));

    // Remove only takes b out of the layout: it stays a child of parent and is not deleted, and a
    // second Remove reports false because b is no longer found.
    QVERIFY(gui::LayoutHelper::Remove(layout, b));
    QVERIFY(!gui::LayoutHelper::IsExist(layout, b));
    QCOMPARE(b->parent(), &parent);
    QVERIFY(!gui::LayoutHelper::Remove(layout, b));

    // A QPointer becomes null when its object is destroyed, which shows that Clear deletes the
    // widgets and does not just detach them.
    QPointer<QLabel> gone = a;
    gui::LayoutHelper::Clear(layout);
    QCOMPARE(layout->count(), 0);
    QVERIFY(gone.isNull());
}

void TestWidgetHelper::widgetWithLayout_data()
{
    QTest::addColumn<bool>("horizontal");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");

    // A width or height of 0 means that dimension is not fixed; a non-zero value pins minimum and
    // maximum to it.
    QTest::newRow("horizontal, free size") << true << 0 << 0;
    QTest::newRow("vertical, fixed width") << false << 120 << 0;
    QTest::newRow("horizontal, fixed height") << true << 0 << 30;
}

void TestWidgetHelper::widgetWithLayout()
{
    QFETCH(bool, horizontal);
    QFETCH(int, width);
    QFETCH(int, height);

    QWidget parent;
    const QMargins margins(1, 2, 3, 4);
    // Both builders take the same arguments and differ only in the direction of the box layout
    // they install.
    QWidget* widget = horizontal
                          ? gui::WidgetHelper::CreateWidgetHLayout(&parent, QStringLiteral("row"),
                                                                   7, margins, width, height)
                          : gui::WidgetHelper::CreateWidgetVLayout(&parent, QStringLiteral("row"),
                                                                   7, margins, width, height);
    QCOMPARE(widget->parent(), &parent);
    QCOMPARE(widget->objectName(), QStringLiteral("row"));
    auto* layout = qobject_cast<QBoxLayout*>(widget->layout());
    QVERIFY(layout);
    QCOMPARE(layout->direction(), horizontal ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    QCOMPARE(layout->spacing(), 7);
    QCOMPARE(layout->contentsMargins(), margins);
    // Fixing a dimension is detected as its minimum equalling its maximum.
    QCOMPARE(widget->minimumWidth() == widget->maximumWidth(), width != 0);
    QCOMPARE(widget->minimumHeight() == widget->maximumHeight(), height != 0);
}

void TestWidgetHelper::overlayMask_data()
{
    QTest::addColumn<bool>("forRoot");
    QTest::addColumn<int>("radius");
    QTest::addColumn<int>("corner");

    QTest::newRow("over the nearest dialog") << false << 8 << 8;
    QTest::newRow("over the root window") << true << 8 << 8;
    // A negative radius is clamped to 0 in both the mask's and its inner widget's stylesheets.
    QTest::newRow("radius -1 counts as 0") << false << -1 << 0;
}

void TestWidgetHelper::overlayMask()
{
    QFETCH(bool, forRoot);
    QFETCH(int, radius);
    QFETCH(int, corner);

    // A main window with a dialog, and the owners deep inside the dialog.
    QMainWindow root;
    // The dialog lies inside the main window, and the owners sit two levels below the dialog, so
    // the host has to be found by walking up.
    root.setGeometry(100, 100, 500, 400);
    auto* dialog = new QDialog(&root);
    dialog->setGeometry(150, 150, 300, 200);
    auto* panel = new QWidget(dialog);
    auto* first = new QLabel(panel);
    auto* second = new QLabel(panel);
    root.show();
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    // Without forRoot the nearest dialog above the owner hosts the mask; with it, the top window
    // does.
    QWidget* host = forRoot ? static_cast<QWidget*>(&root) : dialog;

    const QString colour = QStringLiteral("rgba(0, 0, 0, 0.4)");
    QPointer<QDialog> mask = forRoot
                                 ? gui::WidgetHelper::CreateMaskForRoot(first, colour, radius)
                                 : gui::WidgetHelper::CreateMaskForParent(first, colour, radius);
    QVERIFY(mask);
    QCOMPARE(mask->objectName(), QStringLiteral("main_mask_widget"));
    QCOMPARE(mask->parentWidget(), host);
    // The mask is a QDialog but is placed as a child widget covering the host, not as a separate
    // window.
    QVERIFY(!mask->isWindow());
    QVERIFY(mask->isVisible());
    QCOMPARE(mask->geometry(), host->rect());
    QCOMPARE(mask->styleSheet(),
             QStringLiteral("QDialog{background:transparent;border-radius:%1px;}").arg(corner));
    // The tint lives on an inner child widget, while the mask itself stays transparent with
    // matching rounded corners.
    auto* inner = mask->findChild<QWidget*>();
    QVERIFY(inner);
    QCOMPARE(inner->styleSheet(),
             QStringLiteral("QWidget{background:%1;border-radius:%2px;}").arg(colour).arg(corner));

    // It follows the host's size and stays above widgets added later.
    host->resize(host->width() + 40, host->height() + 30);
    // The host is grown by 40 x 30 and the mask must follow; QTRY_ waits for the resize event to
    // be handled.
    QTRY_COMPARE(mask->geometry(), host->rect());
    auto* late = new QPushButton(QStringLiteral("late"), host);
    late->setGeometry(10, 10, 80, 30);
    late->show();
    // childAt(20, 20) falls on the area of the button created after the mask, so finding the mask
    // there shows it was raised back on top.
    QTRY_VERIFY(mask->isAncestorOf(host->childAt(20, 20)));

    // One mask per host; it closes when the last owner goes.
    QCOMPARE(forRoot ? gui::WidgetHelper::CreateMaskForRoot(second, colour, radius)
                     : gui::WidgetHelper::CreateMaskForParent(second, colour, radius),
             mask.data());
    QCOMPARE(mask->property("mask_widgets").toList().size(), 2);
    delete first;
    QCOMPARE(mask->property("mask_widgets").toList().size(), 1);
    // After one owner goes, waiting a moment proves the mask was not closed while another owner
    // remains.
    QTest::qWait(50);
    QVERIFY(mask && mask->isVisible());
    // Deleting the last owner starts the mask's closing, but it is still alive at this point.
    delete second;
    // A mask asked for at once is a new one, not the one on its way out.
    auto* third = new QLabel(panel);
    QPointer<QDialog> next = forRoot
                                 ? gui::WidgetHelper::CreateMaskForRoot(third, colour, radius)
                                 : gui::WidgetHelper::CreateMaskForParent(third, colour, radius);
    // The mask on its way out must not be reused; a new one is built for the new owner, and the
    // old pointer goes null once it is destroyed.
    QVERIFY(next && next != mask);
    QTRY_VERIFY(mask.isNull());
    QVERIFY(next && next->isVisible());
}

void TestWidgetHelper::maskWithoutHost()
{
    QWidget lonely;
    auto* child = new QWidget(&lonely);
    // ignoreMessage must come before the call: QTest then expects that exact warning and fails if
    // it never appears.
    QTest::ignoreMessage(QtWarningMsg, "no dialog or main window above the widget to mask");
    // child has a plain QWidget above it and no dialog or main window, so no mask is made and null
    // is returned.
    QVERIFY(!gui::WidgetHelper::CreateMaskForParent(child, QStringLiteral("black"), 0));
    QTest::ignoreMessage(QtWarningMsg, "no window above the widget to mask");
    // lonely is itself a top-level window with nothing above it, so the root variant also refuses.
    QVERIFY(!gui::WidgetHelper::CreateMaskForRoot(&lonely, QStringLiteral("black"), 0));
}

void TestWidgetHelper::bindMove_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QPoint>("expected");

    // The anchor window covers (250, 180) to (649, 479); the bound one is 100 x 50; offset
    // (5, 6).
    QTest::newRow("top left") << int(gui::BindMoveHelper::TopLeft) << QPoint(255, 186);
    // Right-aligned: 649 - 100 + 1 = 550, plus 5 is 555.
    QTest::newRow("top right") << int(gui::BindMoveHelper::TopRight) << QPoint(555, 186);
    // Bottom-aligned: 479 - 50 + 1 = 430, plus 6 is 436.
    QTest::newRow("bottom left") << int(gui::BindMoveHelper::BottomLeft) << QPoint(255, 436);
    QTest::newRow("bottom right") << int(gui::BindMoveHelper::BottomRight) << QPoint(555, 436);
    // Centred: 250 + (400 - 100) / 2 = 400 and 180 + (300 - 50) / 2 = 305, each then shifted by
    // the offset.
    QTest::newRow("centre") << int(gui::BindMoveHelper::Centre) << QPoint(405, 311);
    // Beside puts it just past the anchor's right edge: 250 + 400 + 5 = 655, top aligned at 186.
    QTest::newRow("beside") << int(gui::BindMoveHelper::Beside) << QPoint(655, 186);
}

void TestWidgetHelper::bindMove()
{
    QFETCH(int, type);
    QFETCH(QPoint, expected);

    // Frameless, so pos() and geometry agree and the expected points need no frame allowance.
    QWidget anchor(nullptr, Qt::FramelessWindowHint);
    anchor.setGeometry(200, 150, 400, 300);
    QWidget bound(nullptr, Qt::Tool | Qt::FramelessWindowHint);
    bound.resize(100, 50);
    anchor.show();
    bound.show();
    QVERIFY(QTest::qWaitForWindowExposed(&anchor));
    QVERIFY(QTest::qWaitForWindowExposed(&bound));

    gui::BindMoveHelper helper;
    helper.Attach(&anchor);
    helper.Bind(&bound, static_cast<gui::BindMoveHelper::MoveType>(type), QPoint(5, 6));
    // Moving the anchor takes the bound window along.
    anchor.move(250, 180);
    QTRY_COMPARE(bound.pos(), expected);
}

void TestWidgetHelper::bindWidget_data()
{
    QTest::addColumn<int>("trigger");
    QTest::addColumn<bool>("shownByHover");
    QTest::addColumn<bool>("shownByClick");

    QTest::newRow("hover") << int(gui::BindWidgetHelper::Hover) << true << false;
    QTest::newRow("click") << int(gui::BindWidgetHelper::Click) << false << true;
}

void TestWidgetHelper::bindWidget()
{
    QFETCH(int, trigger);
    QFETCH(bool, shownByHover);
    QFETCH(bool, shownByClick);

    QWidget window(nullptr, Qt::FramelessWindowHint);
    window.setGeometry(100, 100, 400, 300);
    auto* anchor = new QPushButton(QStringLiteral("more"), &window);
    anchor->setGeometry(150, 20, 100, 30);
    QWidget control(nullptr, Qt::Tool | Qt::FramelessWindowHint);
    control.setFixedSize(120, 40);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Frameless window at (100, 100) plus the button at (150, 20) puts the anchor's top-left
    // corner at global (250, 120); later expected points depend on this.
    QTRY_COMPARE(anchor->mapToGlobal(QPoint(0, 0)), QPoint(250, 120));

    gui::BindWidgetHelper helper;
    helper.Attach(anchor);
    helper.SetControl(&control, static_cast<gui::BindWidgetHelper::Trigger>(trigger),
                      Qt::BottomEdge, 4);
    helper.SetHideDelay(100);
    QVERIFY(!control.isVisible());

    // (300, 135) lies inside the anchor, which spans 250-349 by 120-149, so the hover trigger sees
    // the cursor over it.
    QCursor::setPos(300, 135);
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(anchor, &enter);
    QCOMPARE(control.isVisible(), shownByHover);
    QTest::mouseClick(anchor, Qt::LeftButton);
    // In the hover row the click leaves the control shown; in the click row the click is what
    // shows it.
    QCOMPARE(control.isVisible(), shownByHover || shownByClick);
    // Below the anchor, centred, 4 pixels away.
    QCOMPARE(control.pos(), QPoint(240, 154));

    // Leaving for the control keeps it; leaving both hides it after the delay.
    QCursor::setPos(control.geometry().center());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(anchor, &leave);
    // 250 ms is well past the 100 ms hide delay; the control stays because the cursor is now over
    // it.
    QTest::qWait(250);
    QVERIFY(control.isVisible());
    QCursor::setPos(20, 20);
    QApplication::sendEvent(&control, &leave);
    // With the cursor outside both widgets, the control hides once the delay has passed.
    QTRY_VERIFY(!control.isVisible());

    // Shown for a widget that then goes: the control goes with it.
    auto* other = new QPushButton(QStringLiteral("other"), &window);
    other->setGeometry(20, 200, 100, 30);
    gui::BindWidgetHelper bound;
    bound.Attach(other);
    QWidget panel(nullptr, Qt::Tool | Qt::FramelessWindowHint);
    panel.setFixedSize(50, 50);
    // No side or gap is given here, so only visibility is checked, not position.
    bound.SetControl(&panel, gui::BindWidgetHelper::Hover);
    QApplication::sendEvent(other, &enter);
    QVERIFY(panel.isVisible());
    // Deleting the anchor widget hides the control at once, with no waiting.
    delete other;
    QVERIFY(!panel.isVisible());

    // The shortcut helper: shown at the chosen side while hovered.
    QWidget tip(nullptr, Qt::ToolTip | Qt::FramelessWindowHint);
    tip.setFixedSize(60, 20);
    gui::HoverShowHelper hover(anchor, &tip, Qt::RightEdge);
    QCursor::setPos(300, 135);
    QApplication::sendEvent(anchor, &enter);
    QVERIFY(tip.isVisible());
    // Right side: x = 250 + 100 = 350, which implies no gap by default; y = 120 + (30 - 20) / 2 =
    // 125 centres the tip vertically.
    QCOMPARE(tip.pos(), QPoint(350, 125));
    QCursor::setPos(20, 20);
    QApplication::sendEvent(anchor, &leave);
    QTRY_VERIFY(!tip.isVisible());
}

void TestWidgetHelper::placeAtSide_data()
{
    QTest::addColumn<int>("side");
    QTest::addColumn<QPoint>("expected");

    // Anchor (100, 100) 80 x 20; placed widget 40 x 10; gap 3.
    QTest::newRow("below") << int(Qt::BottomEdge) << QPoint(120, 123);
    QTest::newRow("above") << int(Qt::TopEdge) << QPoint(120, 87);
    // Left: x = 100 - 40 - 3 = 57. Right: x = 100 + 80 + 3 = 183. Both centre vertically at 100 +
    // (20 - 10) / 2 = 105.
    QTest::newRow("left") << int(Qt::LeftEdge) << QPoint(57, 105);
    QTest::newRow("right") << int(Qt::RightEdge) << QPoint(183, 105);
}

void TestWidgetHelper::placeAtSide()
{
    QFETCH(int, side);
    QFETCH(QPoint, expected);
    QCOMPARE(gui::BindWidgetHelper::PlaceAtSide(QRect(100, 100, 80, 20), QSize(40, 10),
                                                static_cast<Qt::Edge>(side), 3),
             expected);
}

void TestWidgetHelper::ignoreWheel_data()
{
    QTest::addColumn<bool>("registered");
    QTest::addColumn<bool>("focused");
    QTest::addColumn<bool>("valueChanges");
    QTest::addColumn<bool>("pageScrolls");

    // A registered box ignores the wheel unless it has focus, and the page scrolls instead; an
    // unregistered box turns as usual.
    QTest::newRow("registered, no focus: the page scrolls") << true << false << false << true;
    QTest::newRow("registered, focused: the box turns") << true << true << true << false;
    QTest::newRow("not registered: the box turns") << false << false << true << false;
}

void TestWidgetHelper::ignoreWheel()
{
    QFETCH(bool, registered);
    QFETCH(bool, focused);
    QFETCH(bool, valueChanges);
    QFETCH(bool, pageScrolls);

    QScrollArea area;
    area.setGeometry(100, 100, 200, 150);
    auto* page = new QWidget();
    page->setFixedSize(180, 1000);
    auto* other = new QSpinBox(page);
    other->move(10, 60);
    auto* spin = new QSpinBox(page);
    spin->setRange(0, 100);
    spin->setValue(50);
    spin->move(10, 10);
    area.setWidget(page);
    gui::IgnoreWheelHelper helper;
    if (registered) {
        helper.Register(spin);
    }
    area.show();
    area.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&area));
    (focused ? spin : other)->setFocus();
    QTRY_VERIFY(focused ? spin->hasFocus() : other->hasFocus());

    // As the window system delivers it: Qt hands a real wheel nobody took to the parents.
    const QPoint at(20, 10);
    QWheelEvent wheel(at, spin->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    // Marking the event spontaneous makes Qt treat it like one from the window system, so an
    // ignored wheel is passed on to the parent widgets as it would be for a real one.
    QSpontaneKeyEvent::setSpontaneous(&wheel);
    QApplication::sendEvent(spin, &wheel);
    QCOMPARE(spin->value() != 50, valueChanges);
    // One notch scrolls the page once, not once per handler on the way up.
    const QScrollBar* bar = area.verticalScrollBar();
    // A single 120 notch must scroll by one step times wheelScrollLines; a larger value would mean
    // the event was handled more than once on the way up.
    QCOMPARE(bar->value(), pageScrolls ? bar->singleStep() * QApplication::wheelScrollLines() : 0);
    // The wheel never takes the focus from another widget.
    QCOMPARE(spin->hasFocus(), focused);
}

void TestWidgetHelper::comboBoxPopup_data()
{
    QTest::addColumn<bool>("upward");
    QTest::addColumn<int>("border");

    QTest::newRow("shadow, downward") << false << 8;
    QTest::newRow("shadow, upward") << true << 8;
    QTest::newRow("no shadow, upward") << true << 0;
}

void TestWidgetHelper::comboBoxPopup()
{
    QFETCH(bool, upward);
    QFETCH(int, border);

    // The shadow image and border are globals, so they are saved here and put back before the
    // window is shown.
    const QString savedImage = gui::s_shadowImage;
    const int savedBorder = gui::s_shadowBorder;
    gui::ShadowHelper::SetShadowImage(
        border > 0 ? QStringLiteral(":/Pavlune/icons/control/shadow.png") : QString(), border);

    QWidget window(nullptr, Qt::FramelessWindowHint);
    window.setGeometry(100, 300, 300, 200);
    auto* plain = new QComboBox(&window);
    auto* combo = new QComboBox(&window);
    for (QComboBox* box : {plain, combo}) {
        box->addItems({QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")});
        box->setGeometry(20, 80, 150, 28);
    }
    new gui::ComboBoxHelper(combo, upward);
    // The margins are checked after this restore, so the helper is expected to have taken the
    // shadow settings when it was built.
    gui::ShadowHelper::SetShadowImage(savedImage, savedBorder);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // Where the list goes without the helper.
    plain->showPopup();
    QWidget* plainPopup = plain->view()->window();
    QTRY_VERIFY(plainPopup->isVisible());
    // The plain combo box shares the same items and geometry, so its popup rectangle is the
    // reference for the helper's popup.
    const QRect list = plainPopup->geometry();
    plain->hidePopup();
    QTRY_VERIFY(!plainPopup->isVisible());

    combo->showPopup();
    QWidget* popup = combo->view()->window();
    QTRY_VERIFY(popup->isVisible());
    const QMargins margins(border, border, border, border);
    QCOMPARE(popup->layout()->contentsMargins(), margins);
    // Removing the shadow margins leaves the list area, which must be the same size as the plain
    // popup.
    const QRect inner = popup->geometry().marginsRemoved(margins);
    QCOMPARE(inner.size(), list.size());
    if (upward) {
        // Upward, the list's bottom edge ends one pixel above the combo box's top edge, keeping
        // the plain popup's left edge.
        QCOMPARE(inner.bottom(), combo->mapToGlobal(QPoint(0, 0)).y() - 1);
        QCOMPARE(inner.left(), list.left());
    } else {
        QCOMPARE(inner, list);
    }
    // A translucent background is only needed when a shadow is drawn, so it is off in the border-0
    // row.
    QCOMPARE(popup->testAttribute(Qt::WA_TranslucentBackground), border > 0);
    combo->hidePopup();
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
    // With the fixed-scale flag set, every answer is 1.75 whatever the screen; without it, a
    // screen's own ratio is used and a null screen gives 1.0.
    gui::s_useAppWindowScale = fixed;
    gui::s_appWindowScale = 1.75;
    QScreen* screen = nullScreen ? nullptr : QGuiApplication::primaryScreen();
    const double expected = fixed ? 1.75 : (screen ? screen->devicePixelRatio() : 1.0);
    QCOMPARE(gui::ApplicationHelper::GetScreenDpi(screen), expected);
    QWidget widget;
    // The widget is never shown, and a null widget stands for the no-screen case.
    QCOMPARE(gui::ApplicationHelper::GetScreenDpiForWindow(nullScreen ? nullptr : &widget),
             expected);
    if (fixed) {
        // With one fixed scale for all screens, the DPI helper sees no difference to react to.
        QVERIFY(!gui::DpiHelper().IsDpiDifferent());
    }
    // The flag is global, so it is cleared to avoid affecting later tests.
    gui::s_useAppWindowScale = false;
}

void TestWidgetHelper::fileSize_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<int>("precision");
    QTest::addColumn<QString>("expected");
    QTest::newRow("zero") << qint64(0) << 2 << "0.00 B";
    // Below 1024 bytes the value stays in bytes, still with the requested two decimals.
    QTest::newRow("below a KB") << qint64(1023) << 2 << "1023.00 B";
    // 1536 / 1024 = 1.5, shown as 1.50 with precision 2.
    QTest::newRow("one and a half KB") << qint64(1536) << 2 << "1.50 KB";
    QTest::newRow("MB") << qint64(5 * 1024 * 1024) << 2 << "5.00 MB";
    QTest::newRow("GB, one decimal") << qint64(3) * 1024 * 1024 * 1024 << 1 << "3.0 GB";
    // 1024 raised to the sixth power is one EB, the largest unit reached here, and still fits in
    // qint64.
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
    // Each pattern allows only lowercase hex digits, so the result is expected in lowercase.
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
    // A second call must differ, which shows a fresh UUID is generated each time.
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
    // Width 1 is narrower than any glyph, so each line may hold a single character even though it
    // exceeds the width.
    QTest::newRow("narrower than a character") << QStringLiteral("abc") << 1;
}

void TestWidgetHelper::autoWarp()
{
    QFETCH(QString, text);
    QFETCH(int, width);
    const QFontMetrics metrics(QApplication::font());
    const QString warped = gui::Helper::AutoWarp(width, text, metrics);
    // Dropping the newlines must give back the original text, so wrapping only inserts breaks and
    // never loses or changes characters.
    QCOMPARE(QString(warped).remove('\n'), QString(text).remove('\n'));
    for (const QString& line : warped.split('\n')) {
        // Neither the existing breaks nor the inserted ones may leave an empty line.
        QVERIFY(!line.isEmpty());
        QVERIFY(line.size() == 1 || metrics.horizontalAdvance(line) <= width);
    }
}

void TestWidgetHelper::qssFileAndRootParent()
{
    // A file that cannot be opened yields an empty string, not an error.
    QCOMPARE(gui::Helper::GetQssFileByte(QStringLiteral("/nonexistent/x.qss")), QString());
    QVERIFY(gui::Helper::GetQssFileByte(QStringLiteral(":/Pavlune/theme/default.qss"))
                .contains(QStringLiteral("gui--Message")));

    QObject root;
    QObject middle(&root);
    QObject leaf(&middle);
    // The walk goes up through every parent; an object without a parent is its own root, and null
    // gives null.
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
    // QTRY_VERIFY spins the event loop while it waits, which lets the main thread run the queued
    // function; without that the worker would never finish.
    QTRY_VERIFY(worker->isFinished());
    QCOMPARE(ranOn, qApp->thread());
    delete worker;

    // On the UI thread it runs at once rather than waiting on itself.
    bool ran = false;
    // Called on the UI thread itself, the function runs before UiAsynWait returns, with no event
    // loop needed.
    gui::Helper::UiAsynWait([&ran] { ran = true; });
    QVERIFY(ran);
}

QTEST_MAIN(TestWidgetHelper)
#include "tst_widgethelper.moc"
