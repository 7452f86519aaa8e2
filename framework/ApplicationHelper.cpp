#include "framework/ApplicationHelper.h"

#include <utility>

#include <QByteArrayList>
#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include "framework/MonitorDpiChangedManager.h"
#include "util/util.h"

namespace gui {

bool s_useAppWindowScale = false;
double s_appWindowScale = 1.0;

void ApplicationHelper::InitQtDpi(const QString& scale)
{
    // Plugins from the program's own folder, never from the one it was started in (".",
    // taken as it is when added): a plugin planted in the user's current folder would run.
    const QString program = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    if (!program.isEmpty()) {
        QCoreApplication::addLibraryPath(QFileInfo(program).absolutePath());
    }
    if (!scale.isEmpty()) {
        bool ok = false;
        s_appWindowScale = scale.toDouble(&ok);
        s_useAppWindowScale = ok;
        // Screen factors just above 1 keep Qt from rounding the fixed scale per screen.
        qputenv("QT_SCREEN_SCALE_FACTORS", "1.00001;1.00001;1.00001;1.00001");
        qputenv("QT_SCALE_FACTOR", scale.toUtf8());
        QCoreApplication::setAttribute(Qt::AA_DisableHighDpiScaling);
    } else {
        util::Util::SetDpiAwareness(1);
        qputenv("QT_SCREEN_SCALE_FACTORS", "");
        qputenv("QT_SCALE_FACTOR", "");
        QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
            Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
        QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    }
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QCoreApplication::setAttribute(Qt::AA_DontCreateNativeWidgetSiblings);
}

void ApplicationHelper::InitDrawing(bool hardwareAcceleration)
{
    // Names the variables this program set, so that the process it restarts can tell them
    // from the user's.
    static const char kChosen[] = "LUMETRA_DRAWING_CHOSEN";
    static const std::pair<const char*, const char*> kSoftware[] = {
        {"QT_XCB_GL_INTEGRATION", "none"}, {"QT_QUICK_BACKEND", "software"}};
    const QByteArrayList earlier = qgetenv(kChosen).split(' ');
    for (const auto& [name, value] : kSoftware) {
        if (earlier.contains(name)) {
            qunsetenv(name);
        }
    }
    qunsetenv(kChosen);
    if (hardwareAcceleration) {
        return;
    }
    QByteArrayList chosen;
    for (const auto& [name, value] : kSoftware) {
        if (!qEnvironmentVariableIsSet(name)) {
            qputenv(name, value);
            chosen << name;
        }
    }
    if (!chosen.isEmpty()) {
        qputenv(kChosen, chosen.join(' '));
    }
}

double ApplicationHelper::GetScreenDpi(QScreen* screen)
{
    if (s_useAppWindowScale) {
        return s_appWindowScale;
    }
    return screen ? screen->devicePixelRatio() : 1.0;
}

double ApplicationHelper::GetScreenDpiForWindow(QWidget* widget)
{
    return GetScreenDpi(widget ? widget->window()->screen() : nullptr);
}

void ApplicationHelper::InsertDpiChangedFilter(QWidget* widget, const DpiChangedCallback& callback)
{
    if (!s_useAppWindowScale) {
        MonitorDpiChangedManager::Instance()->Insert(widget, callback);
    }
}

void ApplicationHelper::RemoveDpiChangedFilter(QWidget* widget)
{
    if (!s_useAppWindowScale) {
        MonitorDpiChangedManager::Instance()->Remove(widget);
    }
}

} // namespace gui
