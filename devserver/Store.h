#pragma once

#include <mutex>

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace devserver {

// What the server keeps on disk in its data folder: reports.jsonl (reports and screenshot
// uploads), page.jsonl (what the sample page received) and the screenshots under screens/.
// Every line is one compact JSON object. Thread-safe.
class Store final
{
public:
    // Creates the folder and screens/ inside it, both the owner's alone (0700); every file in
    // them is too (0600).
    bool Open(const QString& dataDir, QString* error);

    QString DataDir() const { return m_dir; }
    QString FilePath(const QString& name) const;

    bool AppendReport(const QJsonObject& record, QString* error);
    bool AppendPage(const QJsonObject& record, QString* error);

    // Writes the picture under screens/ and returns its file name there, which holds 64 random
    // bits, or empty.
    QString SaveScreen(const QByteArray& jpeg, qint64 userId, QString* error);
    // The full path of a stored screenshot, or empty for a name that is not one.
    QString ScreenPath(const QString& name) const;

    // The latest entries, newest first (kept in memory since the start).
    QJsonArray RecentReports(int count) const;
    QJsonArray RecentPage(int count) const;

private:
    // Opens `file` and makes it the owner's alone.
    static bool OpenPrivate(QFile* file, QIODevice::OpenMode mode);
    bool Append(const QString& name, const QJsonObject& record, QList<QJsonObject>* recent,
                QString* error);

    QString m_dir;
    mutable std::mutex m_mutex;
    QList<QJsonObject> m_reports;
    QList<QJsonObject> m_page;
    int m_screenCount = 0;
};

} // namespace devserver
