// Performance settings: what the dialog shows for the stored values, what confirming
// writes, and when it asks for a restart (accepted) or not.

#include <QButtonGroup>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "app/SettingDialog.h"
#include "framework/ConfigFile.h"
#include "tests/common/TestApp.h"

namespace {

// Section and keys of the global configuration that the dialog reads and writes.
const QString kApp = QStringLiteral("App");
const QString kRate = QStringLiteral("VideoRate");
const QString kGpu = QStringLiteral("HardwareAcceleration");

template <typename T> T* Child(QWidget* dialog, const QString& name)
{
    return dialog->findChild<T*>(name);
}

} // namespace

// Drives SettingDialog against the application's global ConfigFile, pointed at a temporary
// global.ini. Each case starts with the App section removed, so only the row's values or the
// registered defaults apply.
class TestSettingDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void form();
    void opens_data();
    void opens();
    void confirm_data();
    void confirm();
    void cancelWritesNothing();

private:
    gui::ConfigFile* Config() const
    {
        // The static_cast relies on qApp being a gui::Application, which main provides through
        // TestApp.
        return static_cast<gui::Application*>(qApp)->GetGlobalConfig();
    }
    // What another reader of the file sees.
    QVariant Stored(const QString& key) const
    {
        // A fresh ConfigFile on the same file name with an invalid default, so a key that was
        // never written reads as an invalid QVariant and not as the registered default.
        return gui::ConfigFile(Config()->GetFileName()).Get(kApp, key, QVariant());
    }
    void Store(const QVariant& rate, const QVariant& gpu)
    {
        // An invalid QVariant leaves its key unwritten, so a row can test the defaults.
        if (rate.isValid()) {
            Config()->Set(kApp, kRate, rate);
        }
        if (gpu.isValid()) {
            Config()->Set(kApp, kGpu, gpu);
        }
    }

    QTemporaryDir m_dir;
};

void TestSettingDialog::initTestCase()
{
    QVERIFY(m_dir.isValid());
    Q_INIT_RESOURCE(resources);
    // Set before any dialog is built, so no case writes to the user's real configuration.
    Config()->SetFileName(m_dir.filePath(QStringLiteral("global.ini")));
    // As the product registers them at start-up.
    Config()->SetDefault(kApp, kGpu, false);
    Config()->SetDefault(kApp, kRate, 30);
}

void TestSettingDialog::init()
{
    // Removing the section makes every case start from the defaults, 30 and false.
    Config()->Remove(kApp);
}

void TestSettingDialog::form()
{
    SettingDialog dialog;
    QCOMPARE(dialog.objectName(), QStringLiteral("SettingDialog"));
    QCOMPARE(Child<QLabel>(&dialog, "title")->text(), QStringLiteral("性能设置"));
    QCOMPARE(Child<QLabel>(&dialog, "label")->text(),
             QStringLiteral("更改设置后，点击确认需要重新启动软件才能应用新\n的设置。"
                            "这将有助于提升画面流畅度，减少卡顿"));
    QCOMPARE(Child<QCheckBox>(&dialog, "gpu")->property("style").toString(),
             QStringLiteral("switch"));
    QCOMPARE(Child<QPushButton>(&dialog, "ok")->text(), QStringLiteral("确认设置"));
    QCOMPARE(Child<QPushButton>(&dialog, "cancel")->text(), QStringLiteral("取消"));

    auto* group = Child<QButtonGroup>(&dialog, "buttonGroup");
    QVERIFY(group);
    // An exclusive group lets only one rate be checked at a time, so checkedButton names exactly
    // one button.
    QVERIFY(group->exclusive());
    const QStringList texts{"15", "20", "25", "30"};
    for (int i = 0; i < 4; ++i) {
        auto* button = Child<QPushButton>(&dialog, QStringLiteral("rate%1").arg(i + 1));
        QCOMPARE(button->text(), texts.at(i));
        QCOMPARE(button->group(), group);
        QVERIFY(button->isCheckable());
    }
}

void TestSettingDialog::opens_data()
{
    QTest::addColumn<QVariant>("rate");
    QTest::addColumn<QVariant>("gpu");
    QTest::addColumn<QString>("selected");

    // With nothing stored the default 30 applies, which is rate4.
    QTest::newRow("nothing stored") << QVariant() << QVariant() << "rate4";
    QTest::newRow("15") << QVariant(15) << QVariant(false) << "rate1";
    QTest::newRow("20 with the GPU on") << QVariant(20) << QVariant(true) << "rate2";
    QTest::newRow("25") << QVariant(25) << QVariant() << "rate3";
    QTest::newRow("30") << QVariant(30) << QVariant() << "rate4";
    // A stored rate that no button offers also selects rate4.
    QTest::newRow("24, which no button offers") << QVariant(24) << QVariant() << "rate4";
}

void TestSettingDialog::opens()
{
    QFETCH(QVariant, rate);
    QFETCH(QVariant, gpu);
    QFETCH(QString, selected);

    Store(rate, gpu);
    SettingDialog dialog;
    auto* checked = Child<QButtonGroup>(&dialog, "buttonGroup")->checkedButton();
    QVERIFY(checked);
    QCOMPARE(checked->objectName(), selected);
    QCOMPARE(Child<QCheckBox>(&dialog, "gpu")->isChecked(), gpu.toBool());
}

void TestSettingDialog::confirm_data()
{
    QTest::addColumn<QVariant>("rate");
    QTest::addColumn<QVariant>("gpu");
    // restart is expected exactly when the values written differ from the values read on opening;
    // clicks are object names clicked in order.
    QTest::addColumn<QStringList>("clicks");
    QTest::addColumn<bool>("restart");
    QTest::addColumn<int>("rateAfter");
    QTest::addColumn<bool>("gpuAfter");

    QTest::newRow("no change") << QVariant(30) << QVariant(false) << QStringList() << false << 30
                               << false;
    QTest::newRow("nothing stored, no change")
        << QVariant() << QVariant() << QStringList() << false << 30 << false;
    QTest::newRow("rate 30 to 15")
        << QVariant(30) << QVariant(false) << QStringList{"rate1"} << true << 15 << false;
    // 24 is shown as 30, so OK writes 30 and counts as a change even without a click.
    QTest::newRow("stored 24 becomes 30")
        << QVariant(24) << QVariant(false) << QStringList() << true << 30 << false;
    QTest::newRow("GPU switched on")
        << QVariant(25) << QVariant(false) << QStringList{"gpu"} << true << 25 << true;
    QTest::newRow("GPU switched off")
        << QVariant(25) << QVariant(true) << QStringList{"gpu"} << true << 25 << false;
    // Clicking 25 and then 20 ends on the stored value, so no restart is asked for.
    QTest::newRow("rate changed and changed back")
        << QVariant(20) << QVariant(true) << QStringList{"rate3", "rate2"} << false << 20 << true;
}

void TestSettingDialog::confirm()
{
    QFETCH(QVariant, rate);
    QFETCH(QVariant, gpu);
    QFETCH(QStringList, clicks);
    QFETCH(bool, restart);
    QFETCH(int, rateAfter);
    QFETCH(bool, gpuAfter);

    Store(rate, gpu);
    SettingDialog dialog;
    dialog.show();
    for (const QString& name : clicks) {
        Child<QAbstractButton>(&dialog, name)->click();
    }
    Child<QPushButton>(&dialog, "ok")->click();

    QVERIFY(!dialog.isVisible());
    // Accepted asks for a restart; Rejected means nothing changed, even though OK was pressed.
    QCOMPARE(dialog.result(), restart ? int(QDialog::Accepted) : int(QDialog::Rejected));
    // Both are written, changed or not.
    QVERIFY(Stored(kRate).isValid());
    QCOMPARE(Stored(kRate).toInt(), rateAfter);
    QVERIFY(Stored(kGpu).isValid());
    QCOMPARE(Stored(kGpu).toBool(), gpuAfter);
}

// Cancel discards the clicks: the rate stays 20, and the GPU key, which was never stored, stays
// absent from the file.
void TestSettingDialog::cancelWritesNothing()
{
    Store(20, QVariant());
    SettingDialog dialog;
    dialog.show();
    Child<QPushButton>(&dialog, "rate1")->click();
    Child<QCheckBox>(&dialog, "gpu")->click();
    Child<QPushButton>(&dialog, "cancel")->click();

    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QCOMPARE(Stored(kRate).toInt(), 20);
    QVERIFY(!Stored(kGpu).isValid());
}

int main(int argc, char** argv)
{
    // main is written by hand so that a TestApp exists before the tests run, because Config()
    // reads the global configuration through qApp.
    TestApp app(argc, argv);
    TestSettingDialog test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_settingdialog.moc"
