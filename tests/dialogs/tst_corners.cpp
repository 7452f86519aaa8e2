// Rounded translucent windows on a display without a compositing manager (Xvfb): what the X
// server shows at their corners is the window behind, not black; with a compositor they keep
// no shape of their own.

#include <functional>
#include <memory>

#include <QApplication>
#include <QScreen>
#include <QTest>

#include <xcb/xcb.h>

#include "dialogs/MsgBoxDialog.h"
#include "dialogs/NotifyDialog.h"
#include "framework/Menu.h"
#include "framework/ShapeMask.h"
#include "platform/os/Backend.h"

namespace {

// Opens the window over `parent` where it takes one.
using WindowFactory = std::function<QWidget*(QWidget* parent)>;

const QColor kBackground(0, 200, 0);

// Owns the selection a compositing manager owns while it runs, as long as it lives.
class PretendCompositor
{
public:
    PretendCompositor() : m_connection(xcb_connect(nullptr, &m_screen))
    {
        if (xcb_connection_has_error(m_connection)) {
            return;
        }
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        m_window = xcb_generate_id(m_connection);
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(m_screen);
        xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
            m_connection,
            xcb_intern_atom(m_connection, 0, static_cast<uint16_t>(name.size()), name.constData()),
            nullptr);
        if (atom) {
            xcb_set_selection_owner(m_connection, m_window, atom->atom, XCB_CURRENT_TIME);
            std::free(atom);
        }
        // Owned before anyone asks.
        std::free(
            xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    }
    ~PretendCompositor() { xcb_disconnect(m_connection); }

private:
    int m_screen = 0;
    xcb_connection_t* m_connection;
    xcb_window_t m_window = 0;
};

// What the screen shows at `point` (global coordinates).
QColor ScreenPixel(const QPoint& point)
{
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, point.x(), point.y(), 1, 1)
        .toImage()
        .pixelColor(0, 0);
}

} // namespace

Q_DECLARE_METATYPE(WindowFactory)

class TestCorners : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cornersShowWhatIsBehind_data();
    void cornersShowWhatIsBehind();
    void shapeKeepsOnlyWhollyOpaquePixels_data();
    void shapeKeepsOnlyWhollyOpaquePixels();

private:
    std::unique_ptr<QWidget> m_background;
};

void TestCorners::initTestCase()
{
    os::UseBackend(os::LinuxBackend());
    m_background = std::make_unique<QWidget>(nullptr, Qt::FramelessWindowHint);
    // Only the window itself: a notice opened over it inherits its style sheet.
    m_background->setObjectName(QStringLiteral("background"));
    m_background->setStyleSheet(
        QStringLiteral("QWidget#background{background:%1;}").arg(kBackground.name()));
    m_background->setGeometry(QGuiApplication::primaryScreen()->geometry());
    m_background->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_background.get()));
    QTRY_COMPARE(ScreenPixel(QPoint(100, 100)), kBackground);
}

void TestCorners::cornersShowWhatIsBehind_data()
{
    QTest::addColumn<WindowFactory>("open");
    QTest::addColumn<bool>("compositor");
    QTest::addColumn<QSize>("grow"); // added to the size once shown

    const WindowFactory notice = [](QWidget*) { return new NotifyDialog(); };
    const WindowFactory message = [](QWidget*) {
        return new MsgBoxDialog(nullptr, QStringLiteral("内容"));
    };
    const WindowFactory menu = [](QWidget*) {
        auto* popup = new gui::Menu(false, false, nullptr);
        popup->setStyleSheet(
            QStringLiteral("QMenu{background:#FFFFFF;border-radius:8px;padding:8px 0px;}"));
        popup->addAction(QStringLiteral("退出登录"));
        return popup;
    };
    QTest::newRow("notice") << notice << false << QSize();
    QTest::newRow("notice of the window behind")
        << WindowFactory([](QWidget* parent) { return new NotifyDialog(parent); }) << false
        << QSize();
    QTest::newRow("message box") << message << false << QSize();
    QTest::newRow("message box, grown once shown") << message << false << QSize(80, 40);
    QTest::newRow("menu") << menu << false << QSize();
    QTest::newRow("notice, with a compositor") << notice << true << QSize();
}

void TestCorners::cornersShowWhatIsBehind()
{
    QFETCH(WindowFactory, open);
    QFETCH(bool, compositor);
    QFETCH(QSize, grow);
    std::unique_ptr<PretendCompositor> manager;
    if (compositor) {
        manager = std::make_unique<PretendCompositor>();
    }
    std::unique_ptr<QWidget> window(open(m_background.get()));
    window->move(200, 200);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QTest::qWait(200);
    if (!grow.isEmpty()) {
        window->resize(window->size() + grow);
        QTest::qWait(200);
    }

    const QRect frame = window->geometry();
    const QPoint inside = frame.center();
    if (compositor) {
        QVERIFY(window->mask().isEmpty());
        return;
    }
    QTRY_VERIFY(ScreenPixel(inside) != kBackground);
    for (const QPoint& corner :
         {frame.bottomLeft() + QPoint(1, -1), frame.bottomRight() + QPoint(-1, -1)}) {
        QTRY_COMPARE(ScreenPixel(corner), kBackground);
    }
    QVERIFY(!window->mask().isEmpty());
}

void TestCorners::shapeKeepsOnlyWhollyOpaquePixels_data()
{
    QTest::addColumn<QImage>("image");
    QTest::addColumn<QRegion>("shape");

    const auto drawn = [](int side, qreal ratio, QImage::Format format) {
        QImage image(side, side, format);
        image.fill(Qt::white);
        image.setDevicePixelRatio(ratio);
        return image;
    };
    const QRect all(0, 0, 10, 10);
    QTest::newRow("opaque") << drawn(10, 1, QImage::Format_ARGB32) << QRegion(all);
    QTest::newRow("no alpha channel, scaled")
        << drawn(15, 1.5, QImage::Format_RGB32) << QRegion(all);

    // An edge drawn over half opaque would still show as a dark line.
    QImage edge = drawn(10, 1, QImage::Format_ARGB32);
    for (int y = 0; y < 10; ++y) {
        edge.setPixelColor(9, y, QColor(255, 255, 255, 200));
    }
    QTest::newRow("edge partly opaque") << edge << QRegion(0, 0, 9, 10);

    // At 1.25 the last of 10 pixels ends inside the 13th device column, drawn partly.
    QImage scaled = drawn(13, 1.25, QImage::Format_ARGB32);
    for (int y = 0; y < 13; ++y) {
        scaled.setPixelColor(12, y, QColor(255, 255, 255, 150));
    }
    QTest::newRow("last device column partly covered at 1.25") << scaled << QRegion(0, 0, 9, 10);

    // At 25/24 (Xvfb's 100 dpi) pixel 119 ends exactly where device column 125 begins,
    // which is drawn partly: only pixel 120 touches it.
    QImage exact = drawn(135, 25.0 / 24, QImage::Format_ARGB32);
    for (int y = 0; y < 135; ++y) {
        exact.setPixelColor(125, y, QColor(255, 255, 255, 200));
    }
    QTest::newRow("pixel edge on a device pixel's edge at 25/24")
        << exact << QRegion(0, 0, 120, 130).united(QRegion(121, 0, 9, 130));

    QImage corner = drawn(20, 2, QImage::Format_ARGB32_Premultiplied);
    corner.setPixelColor(1, 1, Qt::transparent);
    QTest::newRow("one device pixel of a corner at 2")
        << corner << QRegion(all).subtracted(QRegion(0, 0, 1, 1));
}

void TestCorners::shapeKeepsOnlyWhollyOpaquePixels()
{
    QFETCH(QImage, image);
    QFETCH(QRegion, shape);
    const QRegion found = gui::ShapeMask::OpaqueRegion(image);
    // The same pixels, however the bands are cut.
    const QRect differ = found.xored(shape).boundingRect();
    QVERIFY2(differ.isEmpty(), qPrintable(QStringLiteral("differ within %1x%2+%3+%4")
                                              .arg(differ.width())
                                              .arg(differ.height())
                                              .arg(differ.x())
                                              .arg(differ.y())));
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    Q_INIT_RESOURCE(resources);
    TestCorners test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_corners.moc"
