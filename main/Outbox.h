#pragma once

#include <functional>
#include <memory>

#include <QObject>
#include <QString>
#include <QVariantMap>

// Reports and screenshots on their way to the server. Each is written to an SQLite file in
// the data folder before it is sent and leaves it only when the server answers code 200, so
// a network outage, a restart, a logout or a crash loses none of them. Entries are sent
// oldest first, one at a time, with the current sign-in's token, and only those of the
// signed-in user. Delivery is at least once: an answer lost on the way back means a repeat.
// Main thread only.
class Outbox final : public QObject
{
    Q_OBJECT

public:
    enum Kind
    {
        Report = 0,
        Image = 1,
    };

    static constexpr qint64 kMaxBytes = 200LL * 1024 * 1024;
    static constexpr qint64 kMaxAgeMs = 7LL * 24 * 3600 * 1000;
    static constexpr qint64 kFirstRetryMs = 5000;
    static constexpr qint64 kLongestRetryMs = 300000;

    // Opens (or creates, owner-only) the file; when that fails the entries are kept in memory
    // for the life of the process, with a warning.
    explicit Outbox(const QString& path, QObject* parent = nullptr);
    ~Outbox() override;

    // "outbox.db" in the data folder.
    static QString DefaultPath();
    // The wait before retry number `failures` (1, 2, ...): 5 s doubling up to 5 min, shortened
    // by up to a fifth as `jitter` (0 to 1) says, so that many clients do not retry in step.
    static qint64 RetryDelay(int failures, double jitter, qint64 firstMs = kFirstRetryMs,
                             qint64 longestMs = kLongestRetryMs);

    bool IsPersistent() const;
    // Stores the request parameters of a report (Api::ReportInfo) or a screenshot
    // (Api::ReportImage, whose "token" is added when it is sent) for `userId`, then sends what
    // is due. An entry without a user (below 1) goes out with whoever is signed in. False when
    // it could not be stored; it is then sent once, without retry.
    bool Add(Kind kind, qint64 userId, const QVariantMap& params);
    // The signed-in user, whose entries go out from now on; 0 sends nothing.
    void SetUser(qint64 userId);

    // Entries waiting, of every user, and the bytes they hold.
    int Count() const;
    qint64 Bytes() const;

    // For tests: smaller bounds, a quicker retry schedule, another clock (ms since the epoch),
    // another measure of how long this run has lasted (ms since the file was opened).
    void SetLimits(qint64 maxBytes, qint64 maxAgeMs);
    void SetRetryDelays(qint64 firstMs, qint64 longestMs);
    void SetClock(const std::function<qint64()>& nowMs);
    void SetRunningClock(const std::function<qint64()>& runningMs);

signals:
    // An entry reached the server and left the outbox.
    void Delivered(qint64 id);

private:
    // Sends the oldest due entry of the signed-in user, unless one is on its way or the
    // outbox waits before a retry.
    void Pump();
    // `result` 0: the server answered in the common format.
    void OnAnswer(qint64 id, Kind kind, int result, const QVariantMap& value);
    // The old way, for what cannot be stored: one try, the answer only logged.
    void SendOnce(Kind kind, const QVariantMap& params);
    // Drops what is too old, then the oldest screenshots and reports while over the size.
    // Age is running time (summed over runs), and only entries that have had a try age out.
    void Prune();

    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
