/*
 * Keeps the server's data folder: report and page records appended as JSON lines, screenshots as
 * JPEG files in a subfolder, and up to kRecentKept of the latest records of each kind in memory
 * for listing. FilePath joins every name to the folder that Open records, so the other calls
 * expect Open to have succeeded. Appends, screenshot saves and the Recent reads share one mutex,
 * so they do not interleave.
 */
#include "devserver/Store.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QRegularExpression>

namespace devserver {

namespace {

constexpr int kRecentKept = 100;
const char kScreens[] = "screens";

// Walks the list from its end, so the result is newest first with at most count records. A count
// of 0 or below gives an empty array.
QJsonArray Newest(const QList<QJsonObject>& list, int count)
{
    QJsonArray out;
    for (int i = list.size() - 1; i >= 0 && out.size() < count; --i) {
        out.append(list.at(i));
    }
    return out;
}

} // namespace

bool Store::Open(const QString& dataDir, QString* error)
{
    QDir dir(dataDir);
    // Screenshots and reports of students: the server's own user alone reads them.
    const QFile::Permissions owner = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    // mkpath(".") creates the folder and any missing parents. The owner-only permissions are
    // applied even to a folder that already existed, and every failure gives the same message.
    if (!dir.mkpath(QStringLiteral(".")) || !dir.mkpath(QLatin1String(kScreens)) ||
        !QFile::setPermissions(dir.absolutePath(), owner) ||
        !QFile::setPermissions(dir.absoluteFilePath(QLatin1String(kScreens)), owner)) {
        *error = QStringLiteral("cannot create the data folder %1").arg(dataDir);
        return false;
    }
    m_dir = dir.absolutePath();
    return true;
}

bool Store::OpenPrivate(QFile* file, QIODevice::OpenMode mode)
{
    // Permissions are set after opening, so a newly created file is limited to read and write by
    // the owner. If setting them fails, the call reports failure.
    return file->open(mode) && file->setPermissions(QFile::ReadOwner | QFile::WriteOwner);
}

QString Store::FilePath(const QString& name) const
{
    return m_dir + QLatin1Char('/') + name;
}

bool Store::AppendReport(const QJsonObject& record, QString* error)
{
    return Append(QStringLiteral("reports.jsonl"), record, &m_reports, error);
}

bool Store::AppendPage(const QJsonObject& record, QString* error)
{
    return Append(QStringLiteral("page.jsonl"), record, &m_page, error);
}

QString Store::SaveScreen(const QByteArray& jpeg, qint64 userId, QString* error)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The counter keeps two uploads of the same millisecond (one per screen) apart; the random
    // part keeps anyone who knows the time and the user from guessing the address.
    const QString name =
        QStringLiteral("%1-u%2-%3-%4.jpg")
            .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz")))
            .arg(userId)
            .arg(++m_screenCount)
            .arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0'));
    QFile file(FilePath(QLatin1String(kScreens) + QLatin1Char('/') + name));
    if (!OpenPrivate(&file, QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(jpeg) != jpeg.size()) {
        *error = QStringLiteral("cannot write %1: %2").arg(file.fileName(), file.errorString());
        // A partly written file is removed, so no truncated image is left for ScreenPath to serve.
        file.remove();
        return QString();
    }
    return name;
}

QString Store::ScreenPath(const QString& name) const
{
    // Only plain names ending in ".jpg" pass, so "../x.jpg" or "a/b.jpg" cannot reach outside the
    // screens folder. A name that does not match, or a file that does not exist, gives an empty
    // string.
    static const QRegularExpression valid(QStringLiteral("^[A-Za-z0-9_-]+\\.jpg$"));
    if (!valid.match(name).hasMatch()) {
        return QString();
    }
    const QString path = FilePath(QLatin1String(kScreens) + QLatin1Char('/') + name);
    return QFileInfo::exists(path) ? path : QString();
}

QJsonArray Store::RecentReports(int count) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return Newest(m_reports, count);
}

QJsonArray Store::RecentPage(int count) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return Newest(m_page, count);
}

bool Store::Append(const QString& name, const QJsonObject& record, QList<QJsonObject>* recent,
                   QString* error)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    QFile file(FilePath(name));
    const QByteArray line = QJsonDocument(record).toJson(QJsonDocument::Compact) + '\n';
    // One write of the whole line, so a reader never sees half an object.
    if (!OpenPrivate(&file, QIODevice::WriteOnly | QIODevice::Append) ||
        file.write(line) != line.size()) {
        *error = QStringLiteral("cannot append to %1: %2").arg(file.fileName(), file.errorString());
        return false;
    }
    // The in-memory copy changes only after the line has reached the file. It is trimmed to
    // kRecentKept by dropping the oldest record, while the file keeps every line.
    recent->append(record);
    if (recent->size() > kRecentKept) {
        recent->removeFirst();
    }
    return true;
}

} // namespace devserver
