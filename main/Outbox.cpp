#include "main/Outbox.h"

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSet>
#include <QTimer>
#include <QtDebug>

#include <sqlite3.h>

#include "api/Api.h"
#include "framework/FileHelper.h"

namespace {

// next_at: when an entry the server refused may go again (0: at once).
// stored_run: the run clock when the entry was stored. The run clock is the time the client
// has been running with this file, summed over its runs: unlike the wall clock, setting the
// date forward does not age an entry.
const char kSchema[] = "CREATE TABLE IF NOT EXISTS entries ("
                       "id INTEGER PRIMARY KEY AUTOINCREMENT, kind INTEGER NOT NULL, "
                       "user_id INTEGER NOT NULL, created INTEGER NOT NULL, "
                       "attempts INTEGER NOT NULL DEFAULT 0, next_at INTEGER NOT NULL DEFAULT 0, "
                       "bytes INTEGER NOT NULL, params BLOB NOT NULL, "
                       "stored_run INTEGER NOT NULL DEFAULT 0)";
const char kRunClockSchema[] =
    "CREATE TABLE IF NOT EXISTS run_clock (id INTEGER PRIMARY KEY CHECK (id = 0), "
    "ms INTEGER NOT NULL); INSERT OR IGNORE INTO run_clock VALUES (0, 0)";
// The run clock is written at most this often: a kill loses less, which only makes entries
// look younger.
constexpr qint64 kRunClockSaveMs = 60000;

// One prepared statement, finalized when it goes out of scope.
class Statement
{
public:
    Statement(sqlite3* db, const char* sql)
    {
        if (sqlite3_prepare_v2(db, sql, -1, &m_statement, nullptr) != SQLITE_OK) {
            qWarning().noquote() << "outbox query failed:" << sqlite3_errmsg(db);
            m_statement = nullptr;
        }
    }
    ~Statement() { sqlite3_finalize(m_statement); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& Bind(int index, qint64 value)
    {
        sqlite3_bind_int64(m_statement, index, value);
        return *this;
    }
    Statement& Bind(int index, const QByteArray& blob)
    {
        sqlite3_bind_blob64(m_statement, index, blob.constData(),
                            static_cast<sqlite3_uint64>(blob.size()), SQLITE_TRANSIENT);
        return *this;
    }
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int Step() { return m_statement ? sqlite3_step(m_statement) : SQLITE_ERROR; }
    qint64 Integer(int column) const { return sqlite3_column_int64(m_statement, column); }
    bool IsNull(int column) const
    {
        return sqlite3_column_type(m_statement, column) == SQLITE_NULL;
    }
    QByteArray Blob(int column) const
    {
        const auto* data = static_cast<const char*>(sqlite3_column_blob(m_statement, column));
        return QByteArray(data, sqlite3_column_bytes(m_statement, column));
    }

private:
    sqlite3_stmt* m_statement = nullptr;
};

const char* KindName(int kind)
{
    return kind == Outbox::Image ? "screenshot" : "report";
}

// The request of an entry, with the current sign-in's token where the server wants it.
gui::HttpTaskPtr Send(Outbox::Kind kind, QVariantMap params)
{
    if (kind == Outbox::Image) {
        params.insert(QStringLiteral("token"), Api::GetToken());
        return Api::Request(Api::ReportImage, params);
    }
    return Api::Request(Api::ReportInfo, params);
}

void LogAnswer(Outbox::Kind kind, const QVariantMap& value)
{
    qInfo().noquote() << (kind == Outbox::Image ? "report image return data:"
                                                : "report return data:")
                      << value;
}

QString AgeText(qint64 ms)
{
    const qint64 minutes = qMax<qint64>(0, ms) / 60000;
    if (minutes < 60) {
        return QStringLiteral("%1 min").arg(minutes);
    }
    if (minutes < 24 * 60) {
        return QStringLiteral("%1 h %2 min").arg(minutes / 60).arg(minutes % 60);
    }
    return QStringLiteral("%1 d %2 h").arg(minutes / (24 * 60)).arg(minutes / 60 % 24);
}

const char* const kJournals[] = {"-wal", "-shm"};

// Creates the file owner-only before SQLite sees it (its journal files copy the mode), and
// refuses anything but plain files of ours under those names: a link planted there must not
// lead the writes elsewhere.
bool PrepareFile(const QString& path, QString* error)
{
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = QString::fromLocal8Bit(::strerror(errno));
        return false;
    }
    struct stat info = {};
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::getuid() &&
              ::fchmod(fd, 0600) == 0;
    ::close(fd);
    for (const char* suffix : kJournals) {
        const QByteArray journal = native + suffix;
        if (ok && ::lstat(journal.constData(), &info) == 0) {
            ok = S_ISREG(info.st_mode) && info.st_uid == ::getuid() &&
                 ::chmod(journal.constData(), 0600) == 0;
        }
    }
    if (!ok) {
        *error = QStringLiteral("not a private file of this user");
    }
    return ok;
}

// Puts an unusable file (and its journals) aside under a new name, for a person to look at.
QString MoveAside(const QString& path, qint64 now)
{
    const QString aside = QStringLiteral("%1.broken-%2").arg(path).arg(now);
    const QByteArray from = QFile::encodeName(path);
    const QByteArray to = QFile::encodeName(aside);
    if (::rename(from.constData(), to.constData()) != 0) {
        return QString();
    }
    for (const char* suffix : kJournals) {
        ::rename((from + suffix).constData(), (to + suffix).constData());
    }
    return aside;
}

// Every value as text, as the request sends it: a number read back from JSON would otherwise
// come back as a double and be written differently.
QByteArray ToJson(const QVariantMap& params)
{
    QJsonObject object;
    for (auto it = params.cbegin(); it != params.cend(); ++it) {
        object.insert(it.key(), it.value().toString());
    }
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

struct Outbox::Impl
{
    sqlite3* db = nullptr;
    bool persistent = false;
    qint64 user = 0;
    // The entry on its way and its task; 0 when none.
    qint64 sending = 0;
    quint64 task = 0;
    // Sends in a row that did not reach the server; the whole outbox waits after each.
    int failures = 0;
    // Entries the server took whose removal failed: never sent again, removed when possible.
    QSet<qint64> delivered;
    QTimer retry;
    // Wakes the outbox when an entry the server refused is due again.
    QTimer wake;
    qint64 maxBytes = kMaxBytes;
    qint64 maxAgeMs = kMaxAgeMs;
    qint64 firstRetryMs = kFirstRetryMs;
    qint64 longestRetryMs = kLongestRetryMs;
    std::function<qint64()> now = [] { return QDateTime::currentMSecsSinceEpoch(); };
    // The run clock: the time run before this process opened the file, plus this run's.
    qint64 runBefore = 0;
    qint64 runSaved = 0;
    QElapsedTimer running;
    std::function<qint64()> runningMs = [this] { return running.elapsed(); };

    bool Open(const QString& path, QString* error);
    bool Exec(const char* sql);
    // Brings a file of an earlier version up to the current schema and reads its run clock.
    bool PrepareRunClock();
    qint64 RunNow() const { return runBefore + runningMs(); }
    void SaveRunClock(bool always);
    qint64 Delay(int failures) const;
    bool Remove(qint64 id);
    void Drop(qint64 id, int kind, qint64 storedRun, const char* reason);
};

bool Outbox::Impl::Open(const QString& path, QString* error)
{
    if (!PrepareFile(path, error)) {
        return false;
    }
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr) != SQLITE_OK) {
        *error = QString::fromUtf8(sqlite3_errmsg(db));
        sqlite3_close(db);
        db = nullptr;
        return false;
    }
    sqlite3_busy_timeout(db, 2000);
    // auto_vacuum only takes effect before the first table: a new file shrinks as entries go.
    // WAL: a writer killed at any point leaves a file that opens with every committed entry.
    const bool ok = Exec("PRAGMA auto_vacuum = FULL") && Exec("PRAGMA journal_mode = WAL") &&
                    Exec("PRAGMA synchronous = FULL") &&
                    Exec("PRAGMA journal_size_limit = 4194304") && Exec(kSchema) &&
                    PrepareRunClock();
    if (!ok) {
        *error = QString::fromUtf8(sqlite3_errmsg(db));
        sqlite3_close(db);
        db = nullptr;
    }
    return ok;
}

bool Outbox::Impl::Exec(const char* sql)
{
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK) {
        return true;
    }
    qWarning().noquote() << "outbox query failed:" << message;
    sqlite3_free(message);
    return false;
}

bool Outbox::Impl::PrepareRunClock()
{
    bool hasColumn = false;
    {
        Statement columns(db, "SELECT 1 FROM pragma_table_info('entries') "
                              "WHERE name = 'stored_run'");
        hasColumn = columns.Step() == SQLITE_ROW;
    }
    // Entries of an earlier version start ageing now.
    if (!hasColumn &&
        !Exec("ALTER TABLE entries ADD COLUMN stored_run INTEGER NOT NULL DEFAULT 0")) {
        return false;
    }
    if (!Exec(kRunClockSchema)) {
        return false;
    }
    Statement clock(db, "SELECT ms FROM run_clock WHERE id = 0");
    if (clock.Step() != SQLITE_ROW) {
        return false;
    }
    // Bounded, so that a value written into the file cannot make the clock overflow.
    runBefore = qBound<qint64>(0, clock.Integer(0), qint64(1) << 52);
    runSaved = runBefore;
    running.start();
    return true;
}

void Outbox::Impl::SaveRunClock(bool always)
{
    const qint64 run = RunNow();
    if (!always && run - runSaved < kRunClockSaveMs) {
        return;
    }
    Statement save(db, "UPDATE run_clock SET ms = ?1 WHERE id = 0");
    if (save.Bind(1, run).Step() == SQLITE_DONE) {
        runSaved = run;
    }
}

qint64 Outbox::Impl::Delay(int count) const
{
    return RetryDelay(count, QRandomGenerator::global()->generateDouble(), firstRetryMs,
                      longestRetryMs);
}

bool Outbox::Impl::Remove(qint64 id)
{
    Statement remove(db, "DELETE FROM entries WHERE id = ?1");
    if (remove.Bind(1, id).Step() != SQLITE_DONE) {
        qWarning().noquote() << "outbox unwritable:" << sqlite3_errmsg(db);
        return false;
    }
    return true;
}

void Outbox::Impl::Drop(qint64 id, int kind, qint64 storedRun, const char* reason)
{
    if (Remove(id)) {
        qWarning().noquote() << "outbox dropped:" << KindName(kind) << AgeText(RunNow() - storedRun)
                             << "old," << reason;
    }
}

Outbox::Outbox(const QString& path, QObject* parent)
    : QObject(parent), m_impl(std::make_unique<Impl>())
{
    m_impl->retry.setSingleShot(true);
    m_impl->wake.setSingleShot(true);
    connect(&m_impl->retry, &QTimer::timeout, this, &Outbox::Pump);
    connect(&m_impl->wake, &QTimer::timeout, this, &Outbox::Pump);
    QString error;
    m_impl->persistent = m_impl->Open(path, &error);
    if (!m_impl->persistent) {
        // A file that is no outbox (damaged, or something else under its name) must not
        // leave every later run without one.
        const QString aside = MoveAside(path, m_impl->now());
        if (!aside.isEmpty()) {
            qWarning().noquote() << "outbox" << path << "unusable:" << error << "- moved to"
                                 << aside;
            m_impl->persistent = m_impl->Open(path, &error);
        }
    }
    if (!m_impl->persistent) {
        // Kept going in memory: the evidence of this run still gets out.
        qWarning().noquote() << "outbox" << path << "unusable:" << error
                             << "- entries are kept in memory until the program ends";
        sqlite3_open(":memory:", &m_impl->db);
        m_impl->Exec(kSchema);
        m_impl->PrepareRunClock();
    }
    Prune();
    if (const int waiting = Count(); waiting > 0) {
        qInfo().noquote() << "outbox holds" << waiting << "entries," << Bytes() << "bytes";
    }
}

Outbox::~Outbox()
{
    if (m_impl->task != 0) {
        Api::Cancel(m_impl->task);
    }
    m_impl->SaveRunClock(true);
    sqlite3_close(m_impl->db);
}

QString Outbox::DefaultPath()
{
    return gui::PathHelper::GenerateFile(QStringLiteral("outbox.db"));
}

qint64 Outbox::RetryDelay(int failures, double jitter, qint64 firstMs, qint64 longestMs)
{
    qint64 delay = firstMs;
    for (int n = 1; n < failures && delay < longestMs; ++n) {
        delay *= 2;
    }
    delay = std::min(delay, longestMs);
    return delay -
           static_cast<qint64>(static_cast<double>(delay) / 5 * std::clamp(jitter, 0.0, 1.0));
}

bool Outbox::IsPersistent() const
{
    return m_impl->persistent;
}

bool Outbox::Add(Kind kind, qint64 userId, const QVariantMap& params)
{
    const QByteArray json = ToJson(params);
    if (userId < 1) {
        // Evidence all the same: it goes out with whoever is signed in next.
        qWarning().noquote() << "outbox: a" << KindName(kind)
                             << "without a signed-in user - kept for the next sign-in";
        userId = 0;
    }
    Statement insert(m_impl->db,
                     "INSERT INTO entries (kind, user_id, created, bytes, params, stored_run) "
                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    const bool stored = insert.Bind(1, kind)
                            .Bind(2, userId)
                            .Bind(3, m_impl->now())
                            .Bind(4, json.size())
                            .Bind(5, json)
                            .Bind(6, m_impl->RunNow())
                            .Step() == SQLITE_DONE;
    if (!stored) {
        qWarning().noquote() << "outbox could not store a" << KindName(kind) << "-"
                             << sqlite3_errmsg(m_impl->db) << "- sent once without retry";
        SendOnce(kind, params);
        return false;
    }
    qInfo().noquote() << "outbox stored:" << KindName(kind)
                      << sqlite3_last_insert_rowid(m_impl->db);
    Prune();
    Pump();
    return true;
}

void Outbox::SendOnce(Kind kind, const QVariantMap& params)
{
    if (const gui::HttpTaskPtr task = Send(kind, params)) {
        connect(task.get(), &gui::HttpTask::Finished, this,
                [kind](int, const QVariantMap& value) { LogAnswer(kind, value); });
    }
}

void Outbox::SetUser(qint64 userId)
{
    m_impl->user = userId;
    m_impl->failures = 0;
    m_impl->retry.stop();
    Pump();
}

int Outbox::Count() const
{
    Statement count(m_impl->db, "SELECT COUNT(*) FROM entries");
    return count.Step() == SQLITE_ROW ? static_cast<int>(count.Integer(0)) : 0;
}

qint64 Outbox::Bytes() const
{
    Statement sum(m_impl->db, "SELECT TOTAL(bytes) FROM entries");
    return sum.Step() == SQLITE_ROW ? sum.Integer(0) : 0;
}

void Outbox::SetLimits(qint64 maxBytes, qint64 maxAgeMs)
{
    m_impl->maxBytes = maxBytes;
    m_impl->maxAgeMs = maxAgeMs;
}

void Outbox::SetRetryDelays(qint64 firstMs, qint64 longestMs)
{
    m_impl->firstRetryMs = firstMs;
    m_impl->longestRetryMs = longestMs;
}

void Outbox::SetClock(const std::function<qint64()>& nowMs)
{
    m_impl->now = nowMs;
}

void Outbox::SetRunningClock(const std::function<qint64()>& runningMs)
{
    m_impl->runningMs = runningMs;
}

void Outbox::Pump()
{
    if (m_impl->task != 0 || m_impl->user < 1 || m_impl->retry.isActive()) {
        return;
    }
    Prune();
    const qint64 now = m_impl->now();
    qint64 id = 0;
    Kind kind = Report;
    QByteArray json;
    int step = SQLITE_ERROR;
    {
        Statement next(m_impl->db, "SELECT id, kind, params FROM entries WHERE user_id IN "
                                   "(?1, 0) AND next_at <= ?2 ORDER BY id LIMIT 1");
        step = next.Bind(1, m_impl->user).Bind(2, now).Step();
        if (step == SQLITE_ROW) {
            id = next.Integer(0);
            kind = static_cast<Kind>(next.Integer(1));
            json = next.Blob(2);
        }
    }
    if (step == SQLITE_DONE) {
        // Only entries the server refused are left, each waiting for its own time; a clock
        // set back must not make that wait endless.
        Statement later(m_impl->db,
                        "SELECT MIN(next_at) FROM entries WHERE user_id IN (?1, 0)");
        if (later.Bind(1, m_impl->user).Step() == SQLITE_ROW && !later.IsNull(0)) {
            m_impl->wake.start(static_cast<int>(
                qBound<qint64>(0, later.Integer(0) - now, m_impl->longestRetryMs)));
        }
        return;
    }
    if (step != SQLITE_ROW || m_impl->delivered.contains(id)) {
        // The file cannot be read or changed right now: try again later, never in a loop.
        qWarning().noquote() << "outbox unreadable:" << sqlite3_errmsg(m_impl->db);
        m_impl->retry.start(static_cast<int>(m_impl->Delay(++m_impl->failures)));
        return;
    }
    QJsonParseError error{};
    const QJsonObject params = QJsonDocument::fromJson(json, &error).object();
    if (error.error != QJsonParseError::NoError) {
        m_impl->Drop(id, kind, m_impl->RunNow(), "its content is damaged");
        QMetaObject::invokeMethod(this, &Outbox::Pump, Qt::QueuedConnection);
        return;
    }
    const gui::HttpTaskPtr task = Send(kind, params.toVariantMap());
    if (!task) {
        return;
    }
    m_impl->sending = id;
    m_impl->task = task->GetId();
    auto answered = std::make_shared<bool>(false);
    gui::HttpTask* sent = task.get();
    connect(sent, &gui::HttpTask::Finished, this,
            [this, id, kind, answered, sent](int result, const QVariantMap& value) {
                *answered = true;
                // A body that reads well counts only when the transfer itself succeeded.
                OnAnswer(id, kind, sent->GetResult() == gui::HttpTask::Success ? result : -1,
                         value);
            });
    // A task cancelled at exit has no answer: its entry simply waits for the next run.
    connect(sent, &gui::Task::Exited, this, [this, answered] {
        m_impl->task = 0;
        m_impl->sending = 0;
        if (*answered) {
            QMetaObject::invokeMethod(this, &Outbox::Pump, Qt::QueuedConnection);
        }
    });
}

void Outbox::OnAnswer(qint64 id, Kind kind, int result, const QVariantMap& value)
{
    LogAnswer(kind, value);
    const int code = value.value(QStringLiteral("code")).toInt();
    if (result == 0 && code == 200) {
        m_impl->failures = 0;
        if (!m_impl->Remove(id)) {
            m_impl->delivered.insert(id);
        }
        emit Delivered(id);
        return;
    }
    int count = 1;
    {
        Statement attempts(m_impl->db, "SELECT attempts FROM entries WHERE id = ?1");
        if (attempts.Bind(1, id).Step() == SQLITE_ROW) {
            count = static_cast<int>(attempts.Integer(0)) + 1;
        }
    }
    const bool refused = result == 0 && code != 70002 && code != 70003;
    const qint64 delay = m_impl->Delay(refused ? count : ++m_impl->failures);
    Statement attempt(m_impl->db, "UPDATE entries SET attempts = ?2, next_at = ?3 WHERE id = ?1");
    attempt.Bind(1, id).Bind(2, count).Bind(3, refused ? m_impl->now() + delay : 0);
    if (attempt.Step() != SQLITE_DONE) {
        qWarning().noquote() << "outbox unwritable:" << sqlite3_errmsg(m_impl->db);
    }
    if (refused) {
        // The server heard this one and turned it down: it waits on its own, so that one
        // entry the server keeps refusing does not hold back the rest.
        m_impl->failures = 0;
        qWarning().noquote() << "outbox:" << KindName(kind) << "refused with code" << code
                             << "- next try in" << delay / 1000 << "s";
        return;
    }
    // Not reached, or the sign-in is no longer valid: everything waits.
    m_impl->retry.start(static_cast<int>(delay));
    qInfo().noquote() << "outbox:" << KindName(kind) << "not delivered - next try in"
                      << delay / 1000 << "s";
}

void Outbox::Prune()
{
    for (auto it = m_impl->delivered.begin(); it != m_impl->delivered.end();) {
        it = m_impl->Remove(*it) ? m_impl->delivered.erase(it) : std::next(it);
    }
    m_impl->SaveRunClock(false);
    QList<std::tuple<qint64, int, qint64>> expired;
    {
        // Only what has had a try: an entry is never old before the server could have it.
        Statement old(m_impl->db, "SELECT id, kind, stored_run FROM entries WHERE "
                                  "stored_run < ?1 AND attempts > 0 AND id != ?2 ORDER BY id");
        old.Bind(1, m_impl->RunNow() - m_impl->maxAgeMs).Bind(2, m_impl->sending);
        while (old.Step() == SQLITE_ROW) {
            expired.append({old.Integer(0), static_cast<int>(old.Integer(1)), old.Integer(2)});
        }
    }
    for (const auto& [id, kind, storedRun] : expired) {
        m_impl->Drop(id, kind, storedRun, "older than the outbox keeps");
    }
    for (qint64 excess = Bytes() - m_impl->maxBytes; excess > 0;) {
        qint64 id = 0;
        int kind = 0;
        qint64 storedRun = 0;
        {
            // Screenshots first: a report says more in far fewer bytes.
            Statement oldest(m_impl->db, "SELECT id, kind, stored_run, bytes FROM entries "
                                         "WHERE id != ?1 ORDER BY kind = 0, id LIMIT 1");
            if (oldest.Bind(1, m_impl->sending).Step() != SQLITE_ROW) {
                break;
            }
            id = oldest.Integer(0);
            kind = static_cast<int>(oldest.Integer(1));
            storedRun = oldest.Integer(2);
            excess -= oldest.Integer(3);
        }
        m_impl->Drop(id, kind, storedRun, "the outbox is full");
    }
}
