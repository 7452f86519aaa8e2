// The text table behind Qt's translations: Qt's own button texts come out in Chinese, form
// texts pass through, and a second table merges into the first.

#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "framework/Translator.h"

// All cases share one process-wide Translator, installed once in initTestCase; secondFileMerges
// changes that shared table and loads the shipped file again at its end.
class TestTranslator : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void messageBoxButtons_data();
    void messageBoxButtons();
    void translate_data();
    void translate();
    void secondFileMerges();
};

void TestTranslator::initTestCase()
{
    // The resource has to be registered before SetTranslateFile reads the ":/" path below.
    Q_INIT_RESOURCE(resources);
    gui::Translator::Instance()->SetTranslateFile(QStringLiteral(":/Pavlune/locale/zh-CN.ini"));
    QVERIFY(qApp->installTranslator(gui::Translator::Instance()));
}

void TestTranslator::messageBoxButtons_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<QString>("text");
    QTest::newRow("OK") << int(QMessageBox::Ok) << QStringLiteral("确定");
    QTest::newRow("Cancel") << int(QMessageBox::Cancel) << QStringLiteral("取消");
    QTest::newRow("Close") << int(QMessageBox::Close) << QStringLiteral("关闭");
}

void TestTranslator::messageBoxButtons()
{
    QFETCH(int, button);
    QFETCH(QString, text);
    QMessageBox box;
    // Only the requested standard button exists, so button() finds it, and its text has already
    // passed through the installed translator.
    box.setStandardButtons(QMessageBox::StandardButton(button));
    QAbstractButton* shown = box.button(QMessageBox::StandardButton(button));
    QVERIFY(shown);
    QCOMPARE(shown->text(), text);
}

void TestTranslator::translate_data()
{
    QTest::addColumn<QString>("context");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("expected");
    QTest::newRow("key in any context") << "SomeForm"
                                        << "Minimize" << QStringLiteral("最小化");
    // The lookup is case-sensitive: "ok" is not a key even though "OK" is, so it comes back
    // unchanged.
    QTest::newRow("key is looked up as written") << "QPlatformTheme"
                                                 << "ok"
                                                 << "ok";
    QTest::newRow("Chinese form text passes through")
        << "NotifyDialog" << QStringLiteral("温馨提示") << QStringLiteral("温馨提示");
    QTest::newRow("unknown English passes through") << "MainWindow"
                                                    << "ProjectName"
                                                    << "ProjectName";
}

void TestTranslator::translate()
{
    QFETCH(QString, context);
    QFETCH(QString, source);
    QFETCH(QString, expected);
    QCOMPARE(QCoreApplication::translate(context.toUtf8().constData(), source.toUtf8().constData()),
             expected);
}

void TestTranslator::secondFileMerges()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("extra.ini"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The first line is a row of hashes, followed by two quoted key=value lines: one overrides a
    // shipped key and one adds a new key.
    file.write("######\nCancel=\"放弃\"\nExtraWord=\"额外\"\n");
    file.close();

    gui::Translator::Instance()->SetTranslateFile(path);
    QCOMPARE(gui::Translator::Translate(QStringLiteral("Cancel")), QStringLiteral("放弃"));
    QCOMPARE(gui::Translator::Translate(QStringLiteral("ExtraWord")), QStringLiteral("额外"));
    // A key only in the shipped file still translates, which shows the second file merges into the
    // table rather than replacing it.
    QCOMPARE(gui::Translator::Translate(QStringLiteral("OK")), QStringLiteral("确定"));

    // Put the shipped text back for any later case.
    gui::Translator::Instance()->SetTranslateFile(QStringLiteral(":/Pavlune/locale/zh-CN.ini"));
}

QTEST_MAIN(TestTranslator)
#include "tst_translator.moc"
