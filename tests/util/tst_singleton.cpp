#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <QtTest>

#include "util/Singleton.h"

namespace {

std::atomic<int> s_constructions{0};

// A slow constructor keeps the first caller busy while the others arrive, so a
// check-then-create race or a caller that does not wait would show.
class Probe : public util::Singleton<Probe>
{
public:
    int value = 0;

private:
    friend class util::Singleton<Probe>;
    Probe()
    {
        ++s_constructions;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        value = 42;
    }
};

} // namespace

class TestSingleton : public QObject
{
    Q_OBJECT

private slots:
    void oneObjectUnderConcurrentFirstUse();
};

void TestSingleton::oneObjectUnderConcurrentFirstUse()
{
    constexpr int kThreads = 8;
    std::atomic<bool> go{false};
    std::vector<Probe*> seen(kThreads, nullptr);
    std::vector<int> values(kThreads, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            while (!go.load()) {
                std::this_thread::yield();
            }
            seen[i] = Probe::Instance();
            values[i] = seen[i] ? seen[i]->value : -1;
        });
    }
    go.store(true);
    for (std::thread& thread : threads) {
        thread.join();
    }

    QCOMPARE(s_constructions.load(), 1);
    QVERIFY(seen[0] != nullptr);
    for (int i = 0; i < kThreads; ++i) {
        QCOMPARE(seen[i], seen[0]);
        // Every caller returns only once the object is fully built.
        QCOMPARE(values[i], 42);
    }
    QCOMPARE(Probe::Instance(), seen[0]);
    QCOMPARE(s_constructions.load(), 1);
}

QTEST_GUILESS_MAIN(TestSingleton)
#include "tst_singleton.moc"
