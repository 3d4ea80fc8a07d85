/*
 * Data-driven tests that pin down the sync status line's helpers: byte formatting, state names,
 * the two-line status text and the progress bar value. Each `_data` slot fills a table whose rows
 * QtTest runs one at a time through the matching slot. That slot fetches the columns by name and
 * compares the helper's result. Names and types in `QFETCH` must match the `addColumn` calls, or
 * the run aborts.
 */
#include <QtTest>

#include "formatbytes.h"
#include "syncstatus.h"

// The status line's pieces: byte counts, state names, the text's form and the progress value.
class tst_SyncStatus : public QObject
{
    Q_OBJECT

private slots:
    void formatBytes_data();
    void formatBytes();
    void stateName_data();
    void stateName();
    void statusText_data();
    void statusText();
    void progressValue_data();
    void progressValue();
};

void tst_SyncStatus::formatBytes_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    // The rows expect a unit step only while the value exceeds 1024, with truncation. For example,
    // 1024 stays "1024B", and 2047 / 1024 = 1.999 gives "1KiB".
    const qint64 kib = 1024, mib = kib * kib, gib = mib * kib, tib = gib * kib;
    QTest::newRow("zero") << qint64(0) << "0B";
    QTest::newRow("1024 stays in bytes") << kib << "1024B";
    QTest::newRow("1025") << kib + 1 << "1KiB";
    QTest::newRow("2047 truncates") << 2 * kib - 1 << "1KiB";
    QTest::newRow("1 MiB") << mib << "1024KiB";
    QTest::newRow("1 MiB + 1 KiB") << mib + kib << "1MiB";
    QTest::newRow("2^31") << 2 * gib << "2GiB";
    QTest::newRow("5 GiB") << 5 * gib << "5GiB";
    // `tib` = 2^40 is 1024 GiB, not above 1024, so it stays in GiB.
    QTest::newRow("1 TiB") << tib << "1024GiB";
    QTest::newRow("3 TiB") << 3 * tib << "3TiB";
    // Division stops at TiB: 2^50 / 2^40 = 1024 and 2^51 / 2^40 = 2048 keep the TiB unit.
    QTest::newRow("2^50: four divisions at most") << 1024 * tib << "1024TiB";
    QTest::newRow("2^51") << 2048 * tib << "2048TiB";
    // (2^63 − 1) / 2^40 = 8388607.99…, truncated to 8388607.
    QTest::newRow("largest") << std::numeric_limits<qint64>::max() << "8388607TiB";
    QTest::newRow("negative stays in bytes") << qint64(-5000) << "-5000B";
}

void tst_SyncStatus::formatBytes()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(::formatBytes(bytes), text);
}

void tst_SyncStatus::stateName_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("name");
    QTest::newRow("0") << 0 << "queued";
    QTest::newRow("1") << 1 << "checking local files";
    QTest::newRow("2") << 2 << "fetching meta";
    QTest::newRow("3") << 3 << "downloading";
    QTest::newRow("4") << 4 << "finished";
    QTest::newRow("5") << 5 << "seeding";
    QTest::newRow("6") << 6 << "allocating";
    QTest::newRow("7") << 7 << "checking resume";
    // Any state outside 0..7, above or below, expects the same fallback name.
    QTest::newRow("8") << 8 << "ololo";
    QTest::newRow("-1") << -1 << "ololo";
}

void tst_SyncStatus::stateName()
{
    QFETCH(int, state);
    QFETCH(QString, name);
    QCOMPARE(syncStateName(state), name);
}

void tst_SyncStatus::statusText_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<qint64>("done");
    QTest::addColumn<qint64>("wanted");
    QTest::addColumn<qint64>("rate");
    QTest::addColumn<QString>("text");
    // 2^29 is 512 MiB and 2^31 is 2 GiB. The rate 2^20 is exactly 1024 KiB, so it stays in KiB.
    QTest::newRow("half a GiB of 2 GiB at 1 MiB/s")
        << 3 << (qint64(1) << 29) << (qint64(1) << 31) << (qint64(1) << 20)
        << "Syncing game: downloading\n512MiB of 2GiB speed: 1024KiB/s";
    // 4300000 / 1048576 = 4.1, truncated to "4MiB".
    QTest::newRow("nothing yet") << 7 << qint64(0) << qint64(4300000) << qint64(0)
                                 << "Syncing game: checking resume\n0B of 4MiB speed: 0B/s";
    QTest::newRow("unknown state") << 42 << qint64(1) << qint64(1) << qint64(1)
                                   << "Syncing game: ololo\n1B of 1B speed: 1B/s";
}

void tst_SyncStatus::statusText()
{
    QFETCH(int, state);
    QFETCH(qint64, done);
    QFETCH(qint64, wanted);
    QFETCH(qint64, rate);
    QFETCH(QString, text);
    QCOMPARE(syncStatusText(state, done, wanted, rate), text);
}

void tst_SyncStatus::progressValue_data()
{
    QTest::addColumn<float>("progress");
    QTest::addColumn<int>("value");
    QTest::newRow("0") << 0.0f << 0;
    QTest::newRow("0.5") << 0.5f << 5000;
    QTest::newRow("1") << 1.0f << 10000;
    QTest::newRow("0.12345 truncates") << 0.12345f << 1234;
    // 0.7f is stored slightly below 0.7, so times 10000 it gives 6999.99…, which truncates to
    // 6999.
    QTest::newRow("0.7 truncates, not rounds") << 0.7f << 6999;
    // The largest float below 1 scales to 9999.99…, so it expects 9999 rather than 10000.
    QTest::newRow("just below 1") << std::nextafter(1.0f, 0.0f) << 9999;
}

void tst_SyncStatus::progressValue()
{
    QFETCH(float, progress);
    QFETCH(int, value);
    QCOMPARE(::progressValue(progress), value);
}

QTEST_GUILESS_MAIN(tst_SyncStatus)
#include "tst_syncstatus.moc"
